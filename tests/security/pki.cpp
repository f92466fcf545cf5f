/*
 * Makes RSA keys, certificates and revocation lists with OpenSSL and turns them into DER, PEM or
 * the library's records, with file and hex helpers beside them. Certificates take one path:
 * new_cert fills the fixed fields, add_ext appends extensions, and the signature comes last
 * because it covers everything set before it. Failures that go through check end the process, so
 * callers test no result. Keys from shared_key stay owned by a static map, while the other keys,
 * certificates and lists come back in owning types or as records that the caller clears.
 */
#include "pki.h"

#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace pki {
namespace {

// Unlike assert, this also stops a build made with NDEBUG.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "pki: %s failed\n", what);
        std::abort();
    }
}

// An empty value leaves the extension out, which make_cert relies on for optional fields.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    if (value.empty()) return;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Without an issuer the certificate is its own, so the authority key identifier is looked up
    // in the certificate itself.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "an extension");
    // X509_add_ext appends a copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void set_name(X509* cert, const std::string& common_name) {
    // This points into the certificate, so the entry is added in place and name must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
}

// Returns an unsigned certificate; extensions and signature are the caller's work. Days count from
// now, so -1 means yesterday.
Cert new_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer, long serial, long not_before_days,
              long not_after_days) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(not_before_days), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(not_after_days), 0, nullptr);
    X509_set_pubkey(cert.get(), key);
    set_name(cert.get(), common_name);
    // Must follow set_name, because a self-signed certificate copies the subject just written.
    X509_set_issuer_name(cert.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()));
    return cert;
}

template <typename T, int (*I2d)(const T*, unsigned char**)>
Bytes to_der(T* object) {
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer, hence the OPENSSL_free after the copy.
    const int n = I2d(object, &out);
    check(n > 0, "a DER encoding");
    Bytes bytes(out, out + n);
    OPENSSL_free(out);
    return bytes;
}

// Takes over the BIO. The text is copied before BIO_free because data points into the BIO's own
// memory.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

}  // namespace

Key new_key(int bits) {
    Key key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    check(key != nullptr, "an RSA key");
    return key;
}

// The pointer is borrowed and must not be freed. Map entries don't move, so it stays valid as more
// keys are added.
EVP_PKEY* shared_key(int bits, int which) {
    static std::map<std::pair<int, int>, Key> keys;
    // The first request inserts an empty entry, which the next line fills through the reference.
    Key& key = keys[{bits, which}];
    if (!key) key = new_key(bits);
    return key.get();
}

// An issuer needs its issuer_key too; without one, the certificate's own key signs.
Cert make_cert(const CertFields& fields, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    Cert cert = new_cert(fields.common_name, key, issuer, fields.serial, fields.not_before_days, fields.not_after_days);
    std::string san;
    if (!fields.uri.empty()) san = "URI:" + fields.uri;
    for (const std::string& d : fields.dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    for (const std::string& ip : fields.ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
    add_ext(cert.get(), issuer, NID_basic_constraints, fields.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // The prefix is added only to a real value, or add_ext would no longer see an empty one and
    // skip it.
    add_ext(cert.get(), issuer, NID_key_usage, fields.key_usage.empty() ? "" : "critical," + fields.key_usage);
    add_ext(cert.get(), issuer, NID_ext_key_usage, fields.extended_key_usage);
    add_ext(cert.get(), issuer, NID_subject_alt_name, san);
    // Must come before the authority key identifier, which a self-signed certificate takes from
    // this extension.
    add_ext(cert.get(), issuer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    const EVP_MD* md = fields.digest != nullptr ? fields.digest : EVP_sha256();
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, md) > 0, "signing a certificate");
    return cert;
}

Cert make_ca(const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial,
             long not_after_days) {
    Cert cert = new_cert(name, key, issuer, serial, -1, not_after_days);
    add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), issuer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing a CA");
    return cert;
}

Crl make_crl(X509* ca, EVP_PKEY* ca_key, const std::vector<long>& revoked, long next_update_days) {
    Crl crl(X509_CRL_new());
    // Counted from zero as well: 1 is a version 2 list.
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca));
    // Dated yesterday, so the list is already in force. A next_update_days below zero makes one
    // that has run out.
    ASN1_TIME* now = X509_time_adj_ex(nullptr, -1, 0, nullptr);
    ASN1_TIME* next = X509_time_adj_ex(nullptr, static_cast<int>(next_update_days), 0, nullptr);
    X509_CRL_set1_lastUpdate(crl.get(), now);
    X509_CRL_set1_nextUpdate(crl.get(), next);
    for (long serial : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, now);
        // The list takes over entry, whereas number and now were copied into it and are freed
        // here.
        X509_CRL_add0_revoked(crl.get(), entry);
        ASN1_INTEGER_free(number);
    }
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    // Sorting changes the encoded order, so it has to precede the signature.
    X509_CRL_sort(crl.get());
    check(X509_CRL_sign(crl.get(), ca_key, EVP_sha256()) > 0, "signing a CRL");
    return crl;
}

Bytes der(X509* cert) {
    return to_der<X509, i2d_X509>(cert);
}
Bytes der(X509_CRL* crl) {
    return to_der<X509_CRL, i2d_X509_CRL>(crl);
}
Bytes der_private(EVP_PKEY* key) {
    return to_der<EVP_PKEY, i2d_PrivateKey>(key);
}

std::string pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return bio_text(bio);
}

std::string pem_private(EVP_PKEY* key, const char* passphrase) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No passphrase means no cipher, and the key is written unencrypted.
    const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
    const auto* pass = reinterpret_cast<const unsigned char*>(passphrase);
    PEM_write_bio_PrivateKey(bio, key, cipher, pass,
                             passphrase != nullptr ? static_cast<int>(std::strlen(passphrase)) : 0, nullptr, nullptr);
    return bio_text(bio);
}

// The caller clears the record with UA_Certificate_clear.
UA_Certificate to_certificate(X509* cert) {
    const Bytes bytes = der(cert);
    UA_Certificate c;
    check(UA_Certificate_fromBytes(bytes.data(), bytes.size(), &c) == UA_STATUSCODE_GOOD, "a certificate record");
    return c;
}

UA_PrivateKey to_private_key(EVP_PKEY* key) {
    const Bytes bytes = der_private(key);
    UA_PrivateKey k;
    check(UA_PrivateKey_fromBytes(bytes.data(), bytes.size(), &k) == UA_STATUSCODE_GOOD, "a key record");
    return k;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ua-security-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    check(mkdtemp(pattern.data()) != nullptr, "a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(out.good(), "writing a file");
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

// A file that can't be opened reads as empty.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives bare names in no fixed order, and none if the directory can't be opened.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    return names;
}

Bytes from_hex(const std::string& hex) {
    Bytes out;
    // Takes whole pairs, so "0a1" gives the single byte 0x0a. Writing i + 1 avoids the wrap that
    // size() - 1 would have on an empty string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace pki
