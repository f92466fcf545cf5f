// The security policies as data: their URIs, algorithms and lengths, and the
// sizes an asymmetric key gives under each. Built with or without OpenSSL;
// without it the table holds None alone.
#include <cstring>

#include "security/security_internal.h"

namespace ua {
namespace {

// Keeps a fixed table of policies and answers lookups over it, handing out pointers into static
// storage that stay valid for the whole run and are not to be freed. The preprocessor settles
// which rows exist, so a lookup can miss an id that the enumeration knows. The size calculation
// takes a row and a key's bits and derives signature and block lengths from them. The URI
// constants are marked maybe_unused because a build that drops rows leaves some of them
// unreferenced.
[[maybe_unused]] constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
[[maybe_unused]] constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
[[maybe_unused]] constexpr const char* kRsaPssSha256 = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
[[maybe_unused]] constexpr const char* kRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
[[maybe_unused]] constexpr const char* kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
[[maybe_unused]] constexpr const char* kRsaOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
[[maybe_unused]] constexpr const char* kHmacSha1 = "http://www.w3.org/2000/09/xmldsig#hmac-sha1";
[[maybe_unused]] constexpr const char* kHmacSha256 = "http://www.w3.org/2000/09/xmldsig#hmac-sha256";
[[maybe_unused]] constexpr const char* kAes128Cbc = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
[[maybe_unused]] constexpr const char* kAes256Cbc = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
[[maybe_unused]] constexpr const char* kPSha1 = "http://docs.oasis-open.org/ws-sx/ws-secureconversation/200512/dk/p_sha1";
[[maybe_unused]] constexpr const char* kPSha256 = "http://docs.oasis-open.org/ws-sx/ws-secureconversation/200512/dk/p_sha256";

// Rows are filled by position, so the values must keep the order of the fields in
// UA_SecurityPolicy; two neighbouring lengths put in the wrong order would still compile.
constexpr UA_SecurityPolicy kPolicies[] = {
    {UA_SECURITYPOLICY_NONE,
     "http://opcfoundation.org/UA/SecurityPolicy#None",
     false,
     UA_ASYMMETRICSIGNATURE_NONE,
     nullptr,
     UA_ASYMMETRICENCRYPTION_NONE,
     nullptr,
     UA_SYMMETRICSIGNATURE_NONE,
     nullptr,
     UA_SYMMETRICENCRYPTION_NONE,
     nullptr,
     UA_KEYDERIVATION_NONE,
     nullptr,
     nullptr,
     0,
     0,
     0,
     0,
     0,
     0,
     0},
#if UA_SECURITY_OPENSSL
#if UA_SECURITY_WITH_DEPRECATED
    {UA_SECURITYPOLICY_BASIC128RSA15,
     "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
     true,
     UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA1,
     kRsaSha1,
     UA_ASYMMETRICENCRYPTION_RSA_PKCS1,
     kRsa15,
     UA_SYMMETRICSIGNATURE_HMAC_SHA1,
     kHmacSha1,
     UA_SYMMETRICENCRYPTION_AES128_CBC,
     kAes128Cbc,
     UA_KEYDERIVATION_P_SHA1,
     kPSha1,
     kRsaSha1,
     16,
     16,
     16,
     20,
     16,
     1024,
     2048},
    {UA_SECURITYPOLICY_BASIC256,
     "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
     true,
     UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA1,
     kRsaSha1,
     UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA1,
     kRsaOaep,
     UA_SYMMETRICSIGNATURE_HMAC_SHA1,
     kHmacSha1,
     UA_SYMMETRICENCRYPTION_AES256_CBC,
     kAes256Cbc,
     UA_KEYDERIVATION_P_SHA1,
     kPSha1,
     kRsaSha1,
     24,
     32,
     16,
     20,
     32,
     1024,
     2048},
#endif
    {UA_SECURITYPOLICY_BASIC256SHA256,
     "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
     false,
     UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA256,
     kRsaSha256,
     UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA1,
     kRsaOaep,
     UA_SYMMETRICSIGNATURE_HMAC_SHA256,
     kHmacSha256,
     UA_SYMMETRICENCRYPTION_AES256_CBC,
     kAes256Cbc,
     UA_KEYDERIVATION_P_SHA256,
     kPSha256,
     kRsaSha256,
     32,
     32,
     16,
     32,
     32,
     2048,
     4096},
    {UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP,
     "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
     false,
     UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA256,
     kRsaSha256,
     UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA1,
     kRsaOaep,
     UA_SYMMETRICSIGNATURE_HMAC_SHA256,
     kHmacSha256,
     UA_SYMMETRICENCRYPTION_AES128_CBC,
     kAes128Cbc,
     UA_KEYDERIVATION_P_SHA256,
     kPSha256,
     kRsaSha256,
     32,
     16,
     16,
     32,
     32,
     2048,
     4096},
    {UA_SECURITYPOLICY_AES256_SHA256_RSAPSS,
     "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
     false,
     UA_ASYMMETRICSIGNATURE_RSA_PSS_SHA256,
     kRsaPssSha256,
     UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA256,
     kRsaOaepSha256,
     UA_SYMMETRICSIGNATURE_HMAC_SHA256,
     kHmacSha256,
     UA_SYMMETRICENCRYPTION_AES256_CBC,
     kAes256Cbc,
     UA_KEYDERIVATION_P_SHA256,
     kPSha256,
     kRsaSha256,
     32,
     32,
     16,
     32,
     32,
     2048,
     4096},
#endif
};
// Taken from the array, so it follows whichever rows the build keeps.
constexpr std::size_t kPolicyCount = sizeof kPolicies / sizeof kPolicies[0];

// The bytes an encryption padding scheme takes from each block.
std::size_t block_overhead(UA_AsymmetricEncryption algorithm) {
    // Without a default case the compiler can warn when a new enumerator has no overhead here.
    switch (algorithm) {
        case UA_ASYMMETRICENCRYPTION_RSA_PKCS1:
            // Three fixed bytes and at least eight of random padding: a 1024-bit key has 128-byte
            // blocks, which carry 117.
            return 11;
        case UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA1:
            // OAEP costs two digest lengths and two bytes. With SHA-1 that is 42, so a 256-byte
            // block carries 214.
            return 2 * 20 + 2;
        case UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA256:
            // The same formula with a 32-byte digest gives 66, and a 256-byte block carries 190.
            return 2 * 32 + 2;
        case UA_ASYMMETRICENCRYPTION_NONE:
            break;
    }
    return 0;
}

}  // namespace

// Null counts as unsecured, so callers need no separate null check before they read the policy.
bool secured(const UA_SecurityPolicy* policy) {
    return policy != nullptr && policy->id != UA_SECURITYPOLICY_NONE;
}

}  // namespace ua

const UA_SecurityPolicy* UA_SecurityPolicy_list(size_t* count) {
    if (count != nullptr) *count = ua::kPolicyCount;
    return ua::kPolicies;
}

// Null means that this build has no such row, for instance Basic256 without
// UA_SECURITY_WITH_DEPRECATED.
const UA_SecurityPolicy* UA_SecurityPolicy_byId(UA_SecurityPolicyId id) {
    for (const UA_SecurityPolicy& p : ua::kPolicies)
        if (p.id == id) return &p;
    return nullptr;
}

// An exact, case-sensitive match. Zero and negative lengths are turned away before the cast, which
// would make a negative one huge.
const UA_SecurityPolicy* UA_SecurityPolicy_byUri(const UA_String* uri) {
    if (uri == nullptr || uri->length <= 0 || uri->data == nullptr) return nullptr;
    const auto length = static_cast<std::size_t>(uri->length);
    // Lengths are compared first, as the incoming string need not end in a zero byte; this also
    // keeps the Basic256 URI from matching as a prefix of Basic256Sha256.
    for (const UA_SecurityPolicy& p : ua::kPolicies)
        if (std::strlen(p.uri) == length && std::memcmp(p.uri, uri->data, length) == 0) return &p;
    return nullptr;
}

// For an unsecured policy or a key of 0 bits all sizes stay 0, which callers can take as "no
// usable key". With 2048 bits and OAEP over SHA-1 the result is 256 signature bytes, 256 cipher
// bytes, 214 plain bytes and no extra padding byte.
UA_AsymmetricSizes UA_SecurityPolicy_asymmetricSizes(const UA_SecurityPolicy* policy, UA_UInt32 keyBits) {
    UA_AsymmetricSizes sizes{0, 0, 0, false};
    if (!ua::secured(policy) || keyBits == 0) return sizes;
    // Rounded up to whole bytes: 2047 bits still need 256.
    const std::size_t bytes = (keyBits + 7) / 8;
    const std::size_t overhead = ua::block_overhead(policy->asymmetricEncryption);
    sizes.signatureLength = bytes;
    sizes.cipherBlockSize = bytes;
    // The comparison keeps the unsigned subtraction from wrapping: a 512-bit key has 64 bytes,
    // fewer than the 66 of OAEP with SHA-256, and gets 0.
    sizes.plainBlockSize = bytes > overhead ? bytes - overhead : 0;
    // Above 256 bytes per block a padding count can outgrow a single byte, so a 3072-bit key needs
    // the second one.
    sizes.extraPaddingByte = keyBits > 2048;
    return sizes;
}
