// OpenSSL's objects held by owners that free them on every path, and the
// conversions between the public records and OpenSSL's types.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "security/security_internal.h"

namespace ua {

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, FreeWith<X509_CRL_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;

// The largest RSA key the library works with, in bytes (8192 bits).
constexpr std::size_t kMaxRsaBytes = 1024;

inline X509* x509_of(const UA_Certificate* c) {
    return c != nullptr ? static_cast<X509*>(c->handle) : nullptr;
}
inline EVP_PKEY* pkey_of(const UA_PrivateKey* k) {
    return k != nullptr ? static_cast<EVP_PKEY*>(k->handle) : nullptr;
}
// The certificate's public key when it is RSA, else null.
EVP_PKEY* rsa_public_key(const UA_Certificate* certificate);
// The bits of an RSA key; 0 for another kind of key or null.
UA_UInt32 rsa_bits(const EVP_PKEY* key);

// Whether bytes look like PEM text rather than DER.
bool is_pem(const UA_Byte* data, std::size_t length);

}  // namespace ua
