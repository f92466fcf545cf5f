// Keys, certificates and revocation lists that the security tests make at
// run time with OpenSSL's API, and the temporary directories they go to.
// Nothing of it is kept between runs.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "ua_security.h"

namespace pki {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct CrlFree {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Crl = std::unique_ptr<X509_CRL, CrlFree>;
using Bytes = std::vector<unsigned char>;

// RSA keys made once per process, size and number (several tests share them).
EVP_PKEY* shared_key(int bits, int which = 0);
Key new_key(int bits);

// What a certificate says. The defaults make a valid application
// certificate, self-signed unless an issuer is given.
struct CertFields {
    std::string common_name = "test application";
    std::string uri = "urn:test:application";
    std::vector<std::string> dns = {"localhost"};
    std::vector<std::string> ips = {"127.0.0.1"};
    std::string key_usage = "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
    std::string extended_key_usage = "serverAuth,clientAuth";
    bool ca = false;
    long serial = 1;
    long not_before_days = -1;  // from now
    long not_after_days = 365;
    const EVP_MD* digest = nullptr;  // SHA-256 when null
};

// A certificate for key, signed by issuer_key as issuer (self-signed when
// issuer is null).
Cert make_cert(const CertFields& fields, EVP_PKEY* key, X509* issuer = nullptr, EVP_PKEY* issuer_key = nullptr);
// A CA's certificate (CA:TRUE, keyCertSign and cRLSign).
Cert make_ca(const std::string& name, EVP_PKEY* key, X509* issuer = nullptr, EVP_PKEY* issuer_key = nullptr,
             long serial = 100, long not_after_days = 3650);
// A revocation list of the CA revoking the serial numbers given.
Crl make_crl(X509* ca, EVP_PKEY* ca_key, const std::vector<long>& revoked, long next_update_days = 30);

Bytes der(X509* cert);
Bytes der(X509_CRL* crl);
Bytes der_private(EVP_PKEY* key);
std::string pem(X509* cert);
std::string pem_private(EVP_PKEY* key, const char* passphrase = nullptr);

// The library's records of them.
UA_Certificate to_certificate(X509* cert);
UA_PrivateKey to_private_key(EVP_PKEY* key);

// A directory under the system's temporary directory, removed with all it
// holds when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

Bytes from_hex(const std::string& hex);
std::string to_hex(const unsigned char* data, std::size_t length);

}  // namespace pki
