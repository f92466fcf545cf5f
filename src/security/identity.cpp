// User identity tokens: the server's checks of passwords and user
// certificates, and the client's encryption and signature for them.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstring>

#include "core/heap.h"
#include "core/wire.h"
#include "security/openssl_util.h"
#include "ua_identity.h"

namespace ua {
namespace {

// Checks user identity tokens for the server and builds them for the client. Both sides share one
// password plaintext: a 4-byte little-endian length, the password, then the server nonce, where
// the length counts password and nonce but not itself. UA_IdentityChecker_install registers the
// two server checks with the checker as their context. A password is decrypted, unwrapped and
// looked up in the user file; a certificate is verified by the store, then its signature over
// server certificate and nonce is checked. Plaintext stays in Secret blocks, which wipe it when
// they leave scope.
constexpr std::size_t kLengthBytes = 4;

// A null or empty b matches nothing, so a policy without an algorithm URI cannot be satisfied by
// an empty field. The lengths are compared first, which keeps memcmp inside both strings.
bool same(const UA_String& a, const char* b) {
    const std::size_t n = b != nullptr ? std::strlen(b) : 0;
    return n > 0 && a.length == static_cast<UA_Int32>(n) && std::memcmp(a.data, b, n) == 0;
}

// Null strings carry length -1 here; turning them into 0 keeps the cast to size_t from producing a
// huge count.
std::size_t size_of(const UA_ByteString& b) {
    return b.length > 0 && b.data != nullptr ? static_cast<std::size_t>(b.length) : 0;
}

// A block of the library's heap whose bytes are overwritten when it goes.
struct Secret {
    UA_Byte* data = nullptr;
    std::size_t size = 0;
    // At least one byte is requested, so a null data pointer means that the allocation failed,
    // even for n = 0. size still holds the n asked for.
    explicit Secret(std::size_t n) : data(static_cast<UA_Byte*>(heap_alloc(n > 0 ? n : 1))), size(n) {}
    ~Secret() {
        if (data == nullptr) return;
        OPENSSL_cleanse(data, size);
        heap_free(data);
    }
    // A copy would own the same block, and the two destructors would free it twice.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

// The password inside a decrypted token: its offset is kLengthBytes, its
// length *length; false when the length field or the nonce is off.
bool unwrap(const UA_Byte* plain, std::size_t plain_length, const UA_ByteString& nonce, std::size_t* length) {
    const std::size_t nonce_length = size_of(nonce);
    // The length test protects the subtraction two lines below from wrapping. An empty nonce is
    // refused because comparing zero bytes would succeed and prove nothing about this token.
    if (plain_length < kLengthBytes || nonce_length == 0) return false;
    const std::size_t total = static_cast<std::size_t>(get_le<4>(plain));
    // Both limits keep tail inside the plaintext. With an 8-byte password and a 32-byte nonce,
    // total is 40 and plain_length must be at least 44; tail then starts at 4 + 40 - 32 = 12 and
    // the password length is 8. A total equal to the nonce length passes and yields an empty
    // password.
    if (total > plain_length - kLengthBytes || total < nonce_length) return false;
    const UA_Byte* tail = plain + kLengthBytes + total - nonce_length;
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of the nonce matched.
    if (CRYPTO_memcmp(tail, nonce.data, nonce_length) != 0) return false;
    *length = total - nonce_length;
    return true;
}

UA_StatusCode copy_text(const char* text, std::size_t length, UA_String* out) {
    *out = UA_String{-1, nullptr};
    // Empty text counts as success and leaves the null string with length -1. Otherwise the caller
    // owns the copy, which has no terminating zero.
    if (length == 0) return UA_STATUSCODE_GOOD;
    if (UA_ByteString_newMembers(out, static_cast<UA_Int32>(length)) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(out->data, text, length);
    return UA_STATUSCODE_GOOD;
}

// The subject of a certificate on one line, as RFC 2253 writes it.
UA_StatusCode subject_of(const UA_Certificate& certificate, UA_String* out) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr ||
        X509_NAME_print_ex(bio.get(), X509_get_subject_name(x509_of(&certificate)), 0, XN_FLAG_RFC2253) < 0)
        return UA_STATUSCODE_BADINTERNALERROR;
    char* text = nullptr;
    // text points into the BIO's own buffer and is not zero-terminated, so its length goes along
    // and the copy is made before bio is released on return.
    const long length = BIO_get_mem_data(bio.get(), &text);
    return copy_text(text, length > 0 ? static_cast<std::size_t>(length) : 0, out);
}

// The server certificate followed by the nonce: what a user signs.
bool signed_bytes(const UA_ByteString& certificate, const UA_ByteString& nonce, Secret* out) {
    // A null block means that the Secret could not be allocated. The caller must have sized it to
    // the sum of both lengths, since the two copies below fill exactly that much.
    if (out->data == nullptr) return false;
    const std::size_t a = size_of(certificate), b = size_of(nonce);
    if (a > 0) std::memcpy(out->data, certificate.data, a);
    if (b > 0) std::memcpy(out->data + a, nonce.data, b);
    return true;
}

}  // namespace
}  // namespace ua

using namespace ua;

UA_StatusCode UA_IdentityChecker_install(const UA_IdentityChecker* checker, UA_ServerConfig* config) {
    // All conditions are tested before config is touched, so a refused checker leaves it as it
    // was. The private key must belong to the certificate, and at least one of the user file and
    // the store must be present.
    if (checker == nullptr || config == nullptr || !secured(checker->policy) || checker->certificate == nullptr ||
        !UA_PrivateKey_matches(checker->privateKey, checker->certificate) ||
        (checker->users == nullptr && checker->store == nullptr))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_UserTokenChecker& users = config->users;
    // A token kind with nothing to check it against gets a null callback: a checker with users but
    // no store sets userName and leaves certificate null.
    users.userName = checker->users != nullptr ? UA_IdentityChecker_userName : nullptr;
    users.certificate = checker->store != nullptr ? UA_IdentityChecker_certificate : nullptr;
    // The configuration keeps this address, so the checker must stay alive and in place as long as
    // the checks can be called. The const_cast only suits the void pointer; both callbacks cast it
    // back to const.
    users.context = const_cast<UA_IdentityChecker*>(checker);
    users.securityPolicyUri = checker->policy->uri;
    users.serverCertificate = checker->certificate->der;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_IdentityChecker_userName(void* context, const UA_String* userName, const UA_ByteString* password,
                                          const UA_String* encryptionAlgorithm, const UA_ByteString* serverNonce,
                                          UA_String* roles) {
    const auto* checker = static_cast<const UA_IdentityChecker*>(context);
    if (checker == nullptr || userName == nullptr || password == nullptr || encryptionAlgorithm == nullptr ||
        serverNonce == nullptr || roles == nullptr || checker->users == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    *roles = UA_String{-1, nullptr};
    // The token has to name exactly the policy's encryption algorithm. A password sent without one
    // is refused here, before any decryption.
    if (!same(*encryptionAlgorithm, checker->policy->asymmetricEncryptionUri) || size_of(*password) == 0)
        return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    // RSA decryption gives no more bytes than the ciphertext has, so a block of the ciphertext's
    // size is large enough.
    Secret plain(size_of(*password));
    if (plain.data == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::size_t plain_length = 0, length = 0;
    // A failed decryption, a bad length field and a wrong nonce all return the same status, so the
    // sender cannot learn from it which step refused the token.
    if (UA_Security_asymmetricDecrypt(checker->policy, checker->privateKey, password->data, size_of(*password),
                                      plain.data, plain.size, &plain_length) != UA_STATUSCODE_GOOD ||
        !unwrap(plain.data, plain_length, *serverNonce, &length))
        return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    const UA_User* user = nullptr;
    // The password is checked in place, behind the length field, without a second copy to wipe. It
    // is not zero-terminated, so length marks its end.
    const UA_StatusCode status =
        UA_UserFile_check(checker->users, userName->data, size_of(*userName), plain.data + kLengthBytes, length, &user);
    if (status != UA_STATUSCODE_GOOD) return status;
    return copy_text(user->roles, std::strlen(user->roles), roles);
}

UA_StatusCode UA_IdentityChecker_certificate(void* context, const UA_ByteString* certificate,
                                             const UA_SignatureData* signature, const UA_ByteString* serverNonce,
                                             UA_String* subject) {
    const auto* checker = static_cast<const UA_IdentityChecker*>(context);
    if (checker == nullptr || certificate == nullptr || signature == nullptr || serverNonce == nullptr ||
        subject == nullptr || checker->store == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    *subject = UA_String{-1, nullptr};
    const UA_CertificateCheck check{checker->policy, nullptr, nullptr, UA_CERTIFICATEROLE_ANY};
    // The store decides on the certificate before its signature is looked at. Its own reason for a
    // refusal is replaced by the general token status.
    if (size_of(*certificate) == 0 || UA_CertificateStore_verify(checker->store, certificate->data,
                                                                 size_of(*certificate), &check) != UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    UA_Certificate user;
    UA_Certificate_init(&user);
    if (UA_Certificate_fromBytes(certificate->data, size_of(*certificate), &user) != UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    const UA_ByteString& server = checker->certificate->der;
    // Server certificate first, nonce second: UA_Identity_sign joins them in the same order, and a
    // change on one side alone would make every signature fail.
    Secret data(size_of(server) + size_of(*serverNonce));
    UA_StatusCode status = UA_STATUSCODE_BADUSERSIGNATUREINVALID;
    // The order matters: signed_bytes fills data before the verification reads it. If any
    // condition fails, an allocation failure included, the status set above stands.
    if (same(signature->algorithm, checker->policy->asymmetricSignatureUri) && size_of(signature->signature) > 0 &&
        signed_bytes(server, *serverNonce, &data) &&
        UA_Security_asymmetricVerify(checker->policy, &user, data.data, data.size, signature->signature.data,
                                     size_of(signature->signature)) == UA_STATUSCODE_GOOD)
        status = subject_of(user, subject);
    // Both outcomes pass through here, because user holds an OpenSSL handle and its own DER bytes;
    // an early return above would leak them.
    UA_Certificate_clear(&user);
    return status;
}

UA_StatusCode UA_Identity_encryptPassword(const char* policyUri, const UA_ByteString* serverCertificate,
                                          const UA_ByteString* password, const UA_ByteString* serverNonce,
                                          UA_ByteString* out, const char** algorithmUri) {
    if (policyUri == nullptr || serverCertificate == nullptr || password == nullptr || serverNonce == nullptr ||
        out == nullptr || algorithmUri == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    *out = UA_String{-1, nullptr};
    *algorithmUri = nullptr;
    // This is a view of the caller's characters, not a copy, so it must never be released.
    const UA_String uri{static_cast<UA_Int32>(std::strlen(policyUri)),
                        reinterpret_cast<UA_Byte*>(const_cast<char*>(policyUri))};
    const UA_SecurityPolicy* policy = UA_SecurityPolicy_byUri(&uri);
    if (!secured(policy)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    UA_Certificate server;
    UA_Certificate_init(&server);
    UA_StatusCode status = UA_Certificate_fromBytes(serverCertificate->data, size_of(*serverCertificate), &server);
    if (status != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    const UA_AsymmetricSizes sizes = UA_SecurityPolicy_asymmetricSizes(policy, UA_Certificate_keyBits(&server));
    const std::size_t total = size_of(*password) + size_of(*serverNonce);
    Secret plain(kLengthBytes + total);
    // Rounds up to whole RSA blocks. With a 190-byte password, a 32-byte nonce and plain blocks of
    // 214 bytes, plain.size is 226 and (226 + 213) / 214 gives 2 blocks, so out needs two cipher
    // blocks. A plain block size of 0 gives 0 blocks, which the next statement turns into an
    // error.
    const std::size_t blocks =
        sizes.plainBlockSize > 0 ? (plain.size + sizes.plainBlockSize - 1) / sizes.plainBlockSize : 0;
    status = plain.data != nullptr && blocks > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
    if (status == UA_STATUSCODE_GOOD &&
        UA_ByteString_newMembers(out, static_cast<UA_Int32>(blocks * sizes.cipherBlockSize)) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    std::size_t written = 0;
    if (status == UA_STATUSCODE_GOOD) {
        // total leaves out these four bytes, as unwrap expects when it finds the nonce from the
        // end of the counted part.
        put_le<4>(plain.data, static_cast<std::uint32_t>(total));
        if (size_of(*password) > 0) std::memcpy(plain.data + kLengthBytes, password->data, size_of(*password));
        if (size_of(*serverNonce) > 0)
            std::memcpy(plain.data + kLengthBytes + size_of(*password), serverNonce->data, size_of(*serverNonce));
        status = UA_Security_asymmetricEncrypt(policy, &server, plain.data, plain.size, out->data,
                                               static_cast<std::size_t>(out->length), &written);
    }
    // Once server is loaded, errors travel in status instead of returning, so that the certificate
    // is released on each path.
    UA_Certificate_clear(&server);
    if (status != UA_STATUSCODE_GOOD) {
        // A failed encryption can leave a buffer allocated in out; it is freed and the caller gets
        // the null string.
        UA_ByteString_deleteMembers(out);
        *out = UA_String{-1, nullptr};
        return status;
    }
    // The buffer was sized before encrypting, so the length is now set to what was really written.
    // The algorithm URI handed out is the policy's own string and is not the caller's to free.
    out->length = static_cast<UA_Int32>(written);
    *algorithmUri = policy->asymmetricEncryptionUri;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Identity_sign(void* privateKey, const char* policyUri, const UA_ByteString* serverCertificate,
                               const UA_ByteString* serverNonce, UA_SignatureData* out) {
    const auto* key = static_cast<const UA_PrivateKey*>(privateKey);
    if (key == nullptr || policyUri == nullptr || serverCertificate == nullptr || serverNonce == nullptr ||
        out == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_SignatureData_init(out);
    const UA_String uri{static_cast<UA_Int32>(std::strlen(policyUri)),
                        reinterpret_cast<UA_Byte*>(const_cast<char*>(policyUri))};
    const UA_SecurityPolicy* policy = UA_SecurityPolicy_byUri(&uri);
    if (!secured(policy)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    Secret data(size_of(*serverCertificate) + size_of(*serverNonce));
    // A signature is sent openly, so a plain stack array serves here instead of a Secret. Its full
    // size is passed as the capacity, and length receives the part used.
    UA_Byte signature[kMaxRsaBytes];
    std::size_t length = 0;
    UA_StatusCode status =
        signed_bytes(*serverCertificate, *serverNonce, &data)
            ? UA_Security_asymmetricSign(policy, key, data.data, data.size, signature, sizeof signature, &length)
            : UA_STATUSCODE_BADOUTOFMEMORY;
    if (status == UA_STATUSCODE_GOOD)
        status = copy_text(reinterpret_cast<const char*>(signature), length, &out->signature);
    if (status == UA_STATUSCODE_GOOD &&
        UA_String_copycstring(policy->asymmetricSignatureUri, &out->algorithm) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    // The signature may already be copied when copying the algorithm fails. Releasing and
    // resetting the whole record means that the caller sees both fields or neither.
    if (status != UA_STATUSCODE_GOOD) {
        UA_SignatureData_deleteMembers(out);
        UA_SignatureData_init(out);
    }
    return status;
}
