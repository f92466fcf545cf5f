// Certificates and private keys from DER or PEM bytes and files, and what
// the channel asks of them: key length, application URI, whether a key
// belongs to a certificate.
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

#include "security/openssl_util.h"

namespace ua {
namespace {

// Refuses every passphrase: an encrypted key is not loaded, and OpenSSL
// never prompts on a terminal.
int no_passphrase(char*, int, int, void*) {
    return 0;
}

// The BIO reads the caller's bytes in place, so data must outlive it. BIO_new_mem_buf takes an int
// and treats a negative length as a request for strlen, hence the empty pointer for anything above
// INT_MAX.
BioPtr memory_bio(const UA_Byte* data, std::size_t length) {
    if (length > INT_MAX) return BioPtr();
    return BioPtr(BIO_new_mem_buf(data, static_cast<int>(length)));
}

// The DER of a certificate into the record's own bytes.
UA_StatusCode keep_der(X509Ptr x509, const UA_Byte* der, std::size_t length, UA_Certificate* out) {
    if (length > INT32_MAX) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (UA_ByteString_newMembers(&out->der, static_cast<UA_Int32>(length)) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(out->der.data, der, length);
    // The record takes over the X509 only after its bytes are stored. On the earlier returns x509
    // still owns the object and frees it, and handle stays null.
    out->handle = x509.release();
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode certificate_from_pem(const UA_Byte* data, std::size_t length, UA_Certificate* out) {
    BioPtr bio = memory_bio(data, length);
    X509Ptr x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
    if (!x509) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the output itself. That block belongs to OpenSSL's
    // allocator, so it goes back through OPENSSL_free once keep_der has made its copy, whether or
    // not that worked.
    const int der_length = i2d_X509(x509.get(), &der);
    if (der_length <= 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    const UA_StatusCode status = keep_der(std::move(x509), der, static_cast<std::size_t>(der_length), out);
    OPENSSL_free(der);
    return status;
}

UA_StatusCode certificate_from_der(const UA_Byte* data, std::size_t length, UA_Certificate* out) {
    if (length > LONG_MAX) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    const unsigned char* p = data;
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(length)));
    if (!x509) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // d2i_X509 moves p past the certificate it parsed, so p - data is the certificate's own
    // length. From 1800 bytes that begin with a 1000-byte certificate, 1000 are kept and the rest
    // is ignored.
    return keep_der(std::move(x509), data, static_cast<std::size_t>(p - data), out);
}

}  // namespace

bool is_pem(const UA_Byte* data, std::size_t length) {
    static const char kBegin[] = "-----BEGIN";
    std::size_t i = 0;
    while (i < length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    // The loop stops at length at the latest, so the subtraction cannot wrap; input of blanks
    // alone leaves 0, less than the 10 characters needed. Text other than blanks before the marker
    // makes the input count as DER.
    return length - i >= sizeof kBegin - 1 && std::memcmp(data + i, kBegin, sizeof kBegin - 1) == 0;
}

}  // namespace ua

void UA_Certificate_init(UA_Certificate* certificate) {
    // Nothing is freed here, so a filled record must go through UA_Certificate_clear first. The
    // same holds for the loading functions, which begin with this reset.
    if (certificate == nullptr) return;
    certificate->der = UA_String_null;
    certificate->handle = nullptr;
}

UA_StatusCode UA_Certificate_fromBytes(const UA_Byte* data, size_t length, UA_Certificate* certificate) {
    if (certificate == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_Certificate_init(certificate);
    if (data == nullptr || length == 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    return ua::is_pem(data, length) ? ua::certificate_from_pem(data, length, certificate)
                                    : ua::certificate_from_der(data, length, certificate);
}

UA_StatusCode UA_Certificate_load(const char* path, UA_Certificate* certificate) {
    if (certificate == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_Certificate_init(certificate);
    UA_ByteString bytes = UA_String_null;
    UA_StatusCode status = ua::read_file(path, UA_CERTIFICATESTORE_MAX_FILE_SIZE, &bytes);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = UA_Certificate_fromBytes(bytes.data, static_cast<std::size_t>(bytes.length), certificate);
    // The record has its own copy of the DER, so the file's bytes can go on success and failure
    // alike. A certificate is public, so they are not wiped.
    UA_ByteString_deleteMembers(&bytes);
    return status;
}

void UA_Certificate_clear(UA_Certificate* certificate) {
    if (certificate == nullptr) return;
    X509_free(ua::x509_of(certificate));
    UA_ByteString_deleteMembers(&certificate->der);
    // The reset leaves no dangling pointers, so clearing the same record twice is harmless.
    UA_Certificate_init(certificate);
}

UA_UInt32 UA_Certificate_keyBits(const UA_Certificate* certificate) {
    return ua::rsa_bits(ua::rsa_public_key(certificate));
}

UA_StatusCode UA_Certificate_applicationUri(const UA_Certificate* certificate, UA_String* uri) {
    if (uri == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *uri = UA_String_null;
    X509* x509 = ua::x509_of(certificate);
    if (x509 == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The names are a decoded copy that this function must free. A certificate without the
    // extension gives null; the loop is then skipped and BADCERTIFICATEURIINVALID is returned.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
    UA_StatusCode status = UA_STATUSCODE_BADCERTIFICATEURIINVALID;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The first URI entry wins: for a DNS name followed by two URIs, the second entry is
        // copied and the third is not looked at.
        if (name->type != GEN_URI) continue;
        const int length = ASN1_STRING_length(name->d.uniformResourceIdentifier);
        if (UA_ByteString_newMembers(uri, length) != UA_RETVAL_OK) {
            status = UA_STATUSCODE_BADOUTOFMEMORY;
            break;
        }
        std::memcpy(uri->data, ASN1_STRING_get0_data(name->d.uniformResourceIdentifier),
                    static_cast<std::size_t>(length));
        status = UA_STATUSCODE_GOOD;
        break;
    }
    GENERAL_NAMES_free(names);
    return status;
}

void UA_PrivateKey_init(UA_PrivateKey* key) {
    if (key != nullptr) key->handle = nullptr;
}

UA_StatusCode UA_PrivateKey_fromBytes(const UA_Byte* data, size_t length, UA_PrivateKey* key) {
    if (key == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_PrivateKey_init(key);
    // The INT_MAX limit covers both branches: the memory BIO takes an int and d2i_AutoPrivateKey a
    // long.
    if (data == nullptr || length == 0 || length > INT_MAX) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    ua::PkeyPtr pkey;
    if (ua::is_pem(data, length)) {
        ua::BioPtr bio = ua::memory_bio(data, length);
        if (bio) pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, ua::no_passphrase, nullptr));
    } else {
        const unsigned char* p = data;
        pkey.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(length)));
    }
    // pkey is still empty when decoding failed, so this one test refuses both unreadable input and
    // keys that are not RSA. A refused key is freed by pkey on return.
    if (ua::rsa_bits(pkey.get()) == 0) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    key->handle = pkey.release();
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_PrivateKey_load(const char* path, UA_PrivateKey* key) {
    if (key == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_PrivateKey_init(key);
    UA_ByteString bytes = UA_String_null;
    UA_StatusCode status = ua::read_file(path, UA_CERTIFICATESTORE_MAX_FILE_SIZE, &bytes);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = UA_PrivateKey_fromBytes(bytes.data, static_cast<std::size_t>(bytes.length), key);
    // The file's bytes contain the private key, so they are wiped before being freed, even if
    // parsing failed.
    ua::release_secret(&bytes);
    return status;
}

void UA_PrivateKey_clear(UA_PrivateKey* key) {
    if (key == nullptr) return;
    EVP_PKEY_free(ua::pkey_of(key));
    // Without this, a second clear would free the same key again.
    key->handle = nullptr;
}

UA_UInt32 UA_PrivateKey_keyBits(const UA_PrivateKey* key) {
    return ua::rsa_bits(ua::pkey_of(key));
}

UA_Boolean UA_PrivateKey_matches(const UA_PrivateKey* key, const UA_Certificate* certificate) {
    EVP_PKEY* pkey = ua::pkey_of(key);
    EVP_PKEY* pub = ua::rsa_public_key(certificate);
    // EVP_PKEY_eq compares the public parts. It returns 0 for different keys and negative values
    // for keys it cannot compare, which would count as true without the explicit comparison with
    // 1.
    return pkey != nullptr && pub != nullptr && EVP_PKEY_eq(pkey, pub) == 1;
}
