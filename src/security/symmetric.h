// The symmetric keys of one direction of a token made ready for its chunks:
// OpenSSL's HMAC keyed once and AES-CBC with its key schedule, both kept
// and used again for every chunk (the initialization vector set anew each
// time), so that a chunk costs its bytes and not the making of contexts.
// A secure channel keeps one for the chunks it sends and one for those it
// receives, per token; the one-shot primitives of ua_security.h make one
// for the call.
#pragma once

#include <cstddef>

#include "ua_security.h"

struct evp_mac_ctx_st;
struct evp_cipher_ctx_st;

namespace ua {

enum class CipherUse { kNone, kEncrypt, kDecrypt };

struct SymmetricContext {
    const UA_SecurityPolicy* policy;  // null: empty
    evp_mac_ctx_st* mac;
    evp_cipher_ctx_st* cipher;  // null when made for kNone
    UA_Byte iv[UA_SECURITY_MAX_BLOCK];
};

// An empty context, which clear leaves as it is.
inline SymmetricContext empty_context() {
    return SymmetricContext{nullptr, nullptr, nullptr, {}};
}

// Makes *out (empty) from the keys for the HMAC and, unless kNone, the
// cipher one way. BadSecurityPolicyRejected for the policy None,
// BadInvalidArgument for keys that do not fit the policy, BadInternalError
// when OpenSSL fails (BadNotSupported without OpenSSL); *out stays empty
// on failure.
UA_StatusCode make_context(SymmetricContext* out, const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                           CipherUse use);
// Frees what the context holds and leaves it empty.
void clear_context(SymmetricContext* context);

// The HMAC of data into signature (symmetricSignatureLength bytes).
UA_StatusCode context_sign(const SymmetricContext& context, const UA_Byte* data, std::size_t length,
                           UA_Byte* signature);
// In constant time: BadSecurityChecksFailed when the signature differs.
UA_StatusCode context_verify(const SymmetricContext& context, const UA_Byte* data, std::size_t length,
                             const UA_Byte* signature);
// AES-CBC in place the way the context was made for, whole blocks only
// (BadSecurityChecksFailed otherwise).
UA_StatusCode context_crypt(const SymmetricContext& context, UA_Byte* data, std::size_t length);

// UA_Security_symmetricSeal and UA_Security_symmetricOpen under the
// context's policy: sealing with a context made for kEncrypt (or kNone for
// the mode Sign), opening with one made for kDecrypt (or kNone).
UA_StatusCode seal_symmetric(const SymmetricContext& context, UA_UInt32 mode, UA_Byte* chunk, std::size_t capacity,
                             std::size_t header, std::size_t plain, std::size_t* length);
UA_StatusCode open_symmetric(const SymmetricContext& context, UA_UInt32 mode, UA_Byte* chunk, std::size_t length,
                             std::size_t header, std::size_t* plain);

}  // namespace ua
