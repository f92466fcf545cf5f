// The policies' primitives through OpenSSL: RSA signatures and encryption
// block by block, the P_SHA pseudo-random function (OpenSSL's TLS1-PRF),
// HMAC, AES-CBC without OpenSSL's padding, thumbprints and random bytes.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>

#include "security/openssl_util.h"
#include "security/symmetric.h"

namespace ua {
namespace {

// Carries out what a policy row names by translating its enumerators into OpenSSL digests,
// paddings and ciphers. The asymmetric calls check their arguments, take block sizes from the key
// and the policy, and work on RSA keys borrowed from the certificate or private key handle.
// Channel keys come from the two nonces through the P_SHA function and are then used by a
// SymmetricContext, which holds a keyed MAC and, if asked for, a keyed cipher. A context must be
// made before it signs, verifies or crypts, and cleared afterwards; the public symmetric calls do
// all of this within one call.
const EVP_MD* signature_digest(UA_AsymmetricSignature algorithm) {
    return algorithm == UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA1 ? EVP_sha1() : EVP_sha256();
}

// Padding, salt and mask generation of the policy's signature.
bool set_signature_padding(EVP_PKEY_CTX* ctx, UA_AsymmetricSignature algorithm) {
    // PKCS#1 v1.5 signatures have neither salt nor mask function, so the padding mode is all they
    // need.
    if (algorithm != UA_ASYMMETRICSIGNATURE_RSA_PSS_SHA256)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    // The padding mode has to be set first, because OpenSSL accepts the salt length and the MGF1
    // digest only for a PSS context. The salt is as long as the digest, 32 bytes for SHA-256, and
    // both peers must use the same settings for a signature to verify.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

// Encryption and decryption share this, so the two directions cannot drift apart. It must run
// after the context's encrypt or decrypt init, as OpenSSL ties these settings to the operation.
bool set_encryption_padding(EVP_PKEY_CTX* ctx, UA_AsymmetricEncryption algorithm) {
    if (algorithm == UA_ASYMMETRICENCRYPTION_RSA_PKCS1)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    // One digest serves both the OAEP label hash and MGF1. MGF1 is set explicitly so that the
    // pairing is visible here and does not hang on a library default.
    const EVP_MD* md = algorithm == UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA256 ? EVP_sha256() : EVP_sha1();
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1;
}

// The sizes of an RSA key under the policy; false for keys the library does
// not take (none, not RSA, larger than kMaxRsaBytes).
bool key_sizes(const UA_SecurityPolicy* policy, const EVP_PKEY* key, UA_AsymmetricSizes* sizes) {
    *sizes = UA_SecurityPolicy_asymmetricSizes(policy, rsa_bits(key));
    // The plain size must not be 0 because callers divide by it, and the upper bound keeps a block
    // within the kMaxRsaBytes stack buffers used below. An 8192-bit key gives exactly 1024 bytes
    // and still passes.
    return sizes->cipherBlockSize != 0 && sizes->plainBlockSize != 0 && sizes->cipherBlockSize <= kMaxRsaBytes;
}

// The cipher and IV calls below take bare pointers without lengths, so this comparison is what
// ties the key record to the policy. A record wiped by UA_SymmetricKeys_clear has lengths of 0 and
// fails here.
bool keys_fit(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys) {
    return keys != nullptr && keys->signingKeyLength == policy->signingKeyLength &&
           keys->encryptingKeyLength == policy->encryptingKeyLength && keys->ivLength == policy->encryptingBlockSize;
}

// The policy is tested first, as keys_fit reads through it. The last argument stands for whichever
// pointer the caller cannot do without: the signature when signing or verifying, the buffer when
// crypting.
UA_StatusCode symmetric_check(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys, const void* data) {
    if (!secured(policy)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (!keys_fit(policy, keys) || data == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return UA_STATUSCODE_GOOD;
}

using MacPtr = std::unique_ptr<EVP_MAC, FreeWith<EVP_MAC_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, FreeWith<EVP_CIPHER_free>>;

// The HMAC of the policy, keyed.
EVP_MAC_CTX* keyed_mac(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys) {
    // The context takes its own reference to the fetched algorithm, so mac may be released on
    // return while the context lives on.
    MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac.get()) : nullptr;
    char digest[8];
    // Eight bytes hold the longer name, "SHA256", with its terminator. The array must outlive
    // EVP_MAC_init, since the parameter only points at it.
    std::strcpy(digest, policy->symmetricSignature == UA_SYMMETRICSIGNATURE_HMAC_SHA1 ? "SHA1" : "SHA256");
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // The size check confirms that the digest matches the policy's signature length, 20 bytes for
    // SHA-1 and 32 for SHA-256. On failure the context is freed here and null returned; otherwise
    // the caller owns it.
    if (ctx != nullptr && (EVP_MAC_init(ctx, keys->signingKey, keys->signingKeyLength, params) != 1 ||
                           EVP_MAC_CTX_get_mac_size(ctx) != policy->symmetricSignatureLength)) {
        EVP_MAC_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

// AES-CBC of the policy one way, keyed, without OpenSSL's padding.
EVP_CIPHER_CTX* keyed_cipher(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys, CipherUse use) {
    const char* name = policy->symmetricEncryption == UA_SYMMETRICENCRYPTION_AES128_CBC ? "AES-128-CBC" : "AES-256-CBC";
    CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
    // EVP_CipherInit_ex2 reads as many key bytes as the cipher needs, 16 or 32, so the key length
    // must have been checked before. Padding is switched off because the callers' data already
    // comes in whole blocks and its length must not change.
    if (ctx != nullptr && (EVP_CipherInit_ex2(ctx, cipher.get(), keys->encryptingKey, keys->iv,
                                              use == CipherUse::kEncrypt ? 1 : 0, nullptr) != 1 ||
                           EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)) {
        EVP_CIPHER_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

// Shared opening checks of the four asymmetric calls. Empty data may be null, but key and out may
// not. Verify and encrypt pass the certificate itself as the key, so a certificate without an RSA
// key gets past this point and is refused later by key_sizes, with a security error instead of an
// argument error.
UA_StatusCode asymmetric_check(const UA_SecurityPolicy* policy, const void* key, const void* data, std::size_t length,
                               const void* out) {
    if (!secured(policy)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (key == nullptr || out == nullptr || (data == nullptr && length > 0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

// The 0 for unsuitable keys travels on through UA_SecurityPolicy_asymmetricSizes as zero sizes,
// which key_sizes refuses. That is how the calls below reject null and non-RSA keys without
// testing for them.
UA_UInt32 rsa_bits(const EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
    const int bits = EVP_PKEY_get_bits(key);
    return bits > 0 ? static_cast<UA_UInt32>(bits) : 0;
}

EVP_PKEY* rsa_public_key(const UA_Certificate* certificate) {
    X509* x509 = x509_of(certificate);
    // get0 lends the key without adding a reference: it lives as long as the certificate and must
    // not be put into a PkeyPtr.
    EVP_PKEY* key = x509 != nullptr ? X509_get0_pubkey(x509) : nullptr;
    return rsa_bits(key) != 0 ? key : nullptr;
}

}  // namespace ua

UA_Boolean UA_Security_available(void) {
    return true;
}

// A request for 0 bytes succeeds even with a null buffer. The INT_MAX limit is there because
// RAND_bytes takes its count as an int. On failure the buffer must not be used as random data.
UA_StatusCode UA_Security_random(UA_Byte* out, size_t length) {
    if (out == nullptr && length > 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (length > INT_MAX) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (length == 0) return UA_STATUSCODE_GOOD;
    return RAND_bytes(out, static_cast<int>(length)) == 1 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

// The thumbprint is the SHA-1 digest of the DER bytes, whatever digest the policy uses, so it has
// a fixed length of 20 bytes.
UA_StatusCode UA_Security_thumbprint(const UA_Byte* der, size_t length, UA_Byte thumbprint[UA_THUMBPRINT_LENGTH]) {
    if (der == nullptr || length == 0 || thumbprint == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    unsigned int out_length = 0;
    if (EVP_Digest(der, length, thumbprint, &out_length, EVP_sha1(), nullptr) != 1 ||
        out_length != UA_THUMBPRINT_LENGTH)
        return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

// Writes one signature as long as the key's modulus, 256 bytes for 2048 bits. signatureLength is
// set only on success.
UA_StatusCode UA_Security_asymmetricSign(const UA_SecurityPolicy* policy, const UA_PrivateKey* key, const UA_Byte* data,
                                         size_t length, UA_Byte* signature, size_t capacity, size_t* signatureLength) {
    UA_StatusCode status = ua::asymmetric_check(policy, ua::pkey_of(key), data, length, signature);
    if (status != UA_STATUSCODE_GOOD || signatureLength == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    EVP_PKEY* pkey = ua::pkey_of(key);
    UA_AsymmetricSizes sizes;
    if (!ua::key_sizes(policy, pkey, &sizes)) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // Checked before signing because the length is known from the key alone.
    if (capacity < sizes.signatureLength) return UA_STATUSCODE_BADINTERNALERROR;
    ua::MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // belongs to ctx
    // In and out: OpenSSL reads the room available here and replaces it with the bytes written.
    std::size_t written = capacity;
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), &pctx, ua::signature_digest(policy->asymmetricSignature), nullptr, pkey) != 1 ||
        !ua::set_signature_padding(pctx, policy->asymmetricSignature) ||
        EVP_DigestSign(ctx.get(), signature, &written, data, length) != 1 || written != sizes.signatureLength)
        return UA_STATUSCODE_BADINTERNALERROR;
    *signatureLength = written;
    return UA_STATUSCODE_GOOD;
}

// A signature that does not match, a key of the wrong kind and a signature of the wrong length all
// give BADSECURITYCHECKSFAILED; BADINTERNALERROR is kept for OpenSSL setup that fails.
UA_StatusCode UA_Security_asymmetricVerify(const UA_SecurityPolicy* policy, const UA_Certificate* certificate,
                                           const UA_Byte* data, size_t length, const UA_Byte* signature,
                                           size_t signatureLength) {
    // Done ahead of the checks, which works for a null certificate too: x509_of gives null and so
    // does this.
    EVP_PKEY* pkey = ua::rsa_public_key(certificate);
    UA_StatusCode status = ua::asymmetric_check(policy, certificate, data, length, signature);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_AsymmetricSizes sizes;
    if (!ua::key_sizes(policy, pkey, &sizes) || signatureLength != sizes.signatureLength)
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    ua::MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx ||
        EVP_DigestVerifyInit(ctx.get(), &pctx, ua::signature_digest(policy->asymmetricSignature), nullptr, pkey) != 1 ||
        !ua::set_signature_padding(pctx, policy->asymmetricSignature))
        return UA_STATUSCODE_BADINTERNALERROR;
    // Only 1 means a match. OpenSSL returns 0 for a mismatch and may return a negative value for
    // other errors, so testing for non-zero would accept those.
    return EVP_DigestVerify(ctx.get(), signature, signatureLength, data, length) == 1
               ? UA_STATUSCODE_GOOD
               : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

// Block by block from the last one, each copied aside first, so that out
// may be data itself: a ciphertext block never reaches a plaintext block
// still to be read.
UA_StatusCode UA_Security_asymmetricEncrypt(const UA_SecurityPolicy* policy, const UA_Certificate* certificate,
                                            const UA_Byte* data, size_t length, UA_Byte* out, size_t capacity,
                                            size_t* outLength) {
    EVP_PKEY* pkey = ua::rsa_public_key(certificate);
    UA_StatusCode status = ua::asymmetric_check(policy, certificate, data, length, out);
    if (status != UA_STATUSCODE_GOOD || outLength == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_AsymmetricSizes sizes;
    if (!ua::key_sizes(policy, pkey, &sizes)) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // Rounded up: 500 bytes at 214 per block give (500 + 213) / 214 = 3 blocks, or 768 bytes of
    // ciphertext at 256 each. Empty input gives no blocks and an output length of 0.
    const std::size_t blocks = (length + sizes.plainBlockSize - 1) / sizes.plainBlockSize;
    // Dividing the capacity avoids a product that could overflow. A capacity of 700 has room for 2
    // blocks of 256, so the 3 blocks above are refused.
    if (blocks > capacity / sizes.cipherBlockSize) return UA_STATUSCODE_BADINTERNALERROR;
    ua::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        !ua::set_encryption_padding(ctx.get(), policy->asymmetricEncryption))
        return UA_STATUSCODE_BADINTERNALERROR;
    UA_Byte block[ua::kMaxRsaBytes];
    // The decrement sits in the condition so that the unsigned index ends after block 0 without
    // wrapping in the body.
    for (std::size_t i = blocks; i-- > 0;) {
        const std::size_t start = i * sizes.plainBlockSize;
        // Only the last block can be short: in the 500-byte example it starts at 428 and takes 72
        // bytes. The padding still fills it to a full cipher block.
        const std::size_t n = length - start < sizes.plainBlockSize ? length - start : sizes.plainBlockSize;
        std::memcpy(block, data + start, n);
        std::size_t written = sizes.cipherBlockSize;
        if (EVP_PKEY_encrypt(ctx.get(), out + i * sizes.cipherBlockSize, &written, block, n) != 1 ||
            written != sizes.cipherBlockSize) {
            // The buffer holds plaintext, so it is wiped on this exit as well as after the loop.
            OPENSSL_cleanse(block, sizeof block);
            return UA_STATUSCODE_BADINTERNALERROR;
        }
    }
    OPENSSL_cleanse(block, sizeof block);
    *outLength = blocks * sizes.cipherBlockSize;
    return UA_STATUSCODE_GOOD;
}

// Each block decrypts into a buffer aside, then moves down to its place;
// a failed block leaves its room unwritten but does not stop the loop.
UA_StatusCode UA_Security_asymmetricDecrypt(const UA_SecurityPolicy* policy, const UA_PrivateKey* key,
                                            const UA_Byte* data, size_t length, UA_Byte* out, size_t capacity,
                                            size_t* outLength) {
    EVP_PKEY* pkey = ua::pkey_of(key);
    UA_StatusCode status = ua::asymmetric_check(policy, pkey, data, length, out);
    if (status != UA_STATUSCODE_GOOD || outLength == nullptr)
        return status != UA_STATUSCODE_GOOD ? status : UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_AsymmetricSizes sizes;
    // Ciphertext has to be whole blocks; with 256-byte blocks, 700 bytes are refused before any
    // key operation.
    if (!ua::key_sizes(policy, pkey, &sizes) || length % sizes.cipherBlockSize != 0)
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    const std::size_t blocks = length / sizes.cipherBlockSize;
    // Room is asked for as if each block were full, since the real lengths are unknown before
    // decryption. One 256-byte block under OAEP with SHA-1 needs a capacity of 214 even if it
    // holds 10 bytes.
    if (blocks > capacity / sizes.plainBlockSize) return UA_STATUSCODE_BADINTERNALERROR;
    ua::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        !ua::set_encryption_padding(ctx.get(), policy->asymmetricEncryption))
        return UA_STATUSCODE_BADINTERNALERROR;
    UA_Byte block[ua::kMaxRsaBytes];
    bool ok = true;
    std::size_t written_total = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Reset on each turn, because the previous call left its plaintext length here.
        std::size_t written = sizeof block;
        const bool block_ok = EVP_PKEY_decrypt(ctx.get(), block, &written, data + i * sizes.cipherBlockSize,
                                               sizes.cipherBlockSize) == 1 &&
                              written <= sizes.plainBlockSize;
        // In-place use works because output grows more slowly than input is read: after two blocks
        // of 256 at most 428 bytes are written, while the third block starts at 512.
        if (block_ok) std::memcpy(out + written_total, block, written);
        written_total += block_ok ? written : 0;
        ok = ok && block_ok;
    }
    OPENSSL_cleanse(block, sizeof block);
    // Reported once, after all blocks have been tried. outLength is left as it was, and callers
    // must ignore out, which may hold the blocks that did decrypt.
    if (!ok) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    *outLength = written_total;
    return UA_STATUSCODE_GOOD;
}

// With a single digest, TLS1-PRF is the plain P_hash expansion of secret and seed, so no label is
// added and the seed goes in as given. The output can be of a length unrelated to the digest's.
UA_StatusCode UA_Security_pHash(UA_KeyDerivation kdf, const UA_Byte* secret, size_t secretLength, const UA_Byte* seed,
                                size_t seedLength, UA_Byte* out, size_t length) {
    if (kdf != UA_KEYDERIVATION_P_SHA1 && kdf != UA_KEYDERIVATION_P_SHA256)
        return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (secret == nullptr || secretLength == 0 || seed == nullptr || seedLength == 0 || out == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::unique_ptr<EVP_KDF, ua::FreeWith<EVP_KDF_free>> prf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_TLS1_PRF, nullptr));
    std::unique_ptr<EVP_KDF_CTX, ua::FreeWith<EVP_KDF_CTX_free>> ctx(prf ? EVP_KDF_CTX_new(prf.get()) : nullptr);
    char digest[8];
    std::strcpy(digest, kdf == UA_KEYDERIVATION_P_SHA1 ? "SHA1" : "SHA256");
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<UA_Byte*>(secret), secretLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<UA_Byte*>(seed), seedLength),
        OSSL_PARAM_construct_end()};
    if (!ctx || EVP_KDF_derive(ctx.get(), out, length, params) != 1) return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

// Derives all three parts in one run and cuts them apart in a fixed order: signing key, encrypting
// key, IV. Both peers must cut alike. Under Basic256Sha256 the 80 bytes split into 0 to 31, 32 to
// 63 and 64 to 79.
UA_StatusCode UA_Security_deriveKeys(const UA_SecurityPolicy* policy, const UA_ByteString* secret,
                                     const UA_ByteString* seed, UA_SymmetricKeys* keys) {
    if (!ua::secured(policy)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (secret == nullptr || seed == nullptr || keys == nullptr || secret->length <= 0 || seed->length <= 0)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Wiped up front so that a failed derivation leaves zero lengths, which keys_fit refuses, and
    // not the previous keys.
    UA_SymmetricKeys_clear(keys);
    // The maxima must cover the lengths of each row in the policy table; the largest there is 32 +
    // 32 + 16.
    UA_Byte material[2 * UA_SECURITY_MAX_SYMMETRIC_KEY + UA_SECURITY_MAX_BLOCK];
    const std::size_t signing = policy->signingKeyLength;
    const std::size_t encrypting = policy->encryptingKeyLength;
    const std::size_t iv = policy->encryptingBlockSize;
    const UA_StatusCode status =
        UA_Security_pHash(policy->keyDerivation, secret->data, static_cast<std::size_t>(secret->length), seed->data,
                          static_cast<std::size_t>(seed->length), material, signing + encrypting + iv);
    if (status == UA_STATUSCODE_GOOD) {
        std::memcpy(keys->signingKey, material, signing);
        std::memcpy(keys->encryptingKey, material + signing, encrypting);
        std::memcpy(keys->iv, material + signing + encrypting, iv);
        keys->signingKeyLength = policy->signingKeyLength;
        keys->encryptingKeyLength = policy->encryptingKeyLength;
        keys->ivLength = policy->encryptingBlockSize;
    }
    OPENSSL_cleanse(material, sizeof material);
    return status;
}

// Each side's keys use the other side's nonce as the secret and its own as the seed. Client and
// server both call this with the same two nonces in the same places and arrive at the same two key
// sets.
UA_StatusCode UA_Security_deriveChannelKeys(const UA_SecurityPolicy* policy, const UA_ByteString* clientNonce,
                                            const UA_ByteString* serverNonce, UA_SymmetricKeys* clientKeys,
                                            UA_SymmetricKeys* serverKeys) {
    if (!ua::secured(policy)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    if (clientNonce == nullptr || serverNonce == nullptr || clientKeys == nullptr || serverKeys == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const auto expected = static_cast<UA_Int32>(policy->nonceLength);
    // Nonces must have exactly the policy's length, 16 bytes under Basic128Rsa15; a longer one is
    // refused too.
    if (clientNonce->length != expected || serverNonce->length != expected) return UA_STATUSCODE_BADNONCEINVALID;
    UA_StatusCode status = UA_Security_deriveKeys(policy, serverNonce, clientNonce, clientKeys);
    if (status == UA_STATUSCODE_GOOD) status = UA_Security_deriveKeys(policy, clientNonce, serverNonce, serverKeys);
    // If the second derivation fails the client keys are already filled, so both sets are wiped
    // and the caller never sees half a pair.
    if (status != UA_STATUSCODE_GOOD) {
        UA_SymmetricKeys_clear(clientKeys);
        UA_SymmetricKeys_clear(serverKeys);
    }
    return status;
}

void UA_SymmetricKeys_clear(UA_SymmetricKeys* keys) {
    if (keys != nullptr) OPENSSL_cleanse(keys, sizeof *keys);
}

namespace ua {

// On success out owns the MAC and cipher contexts and needs clear_context; on failure it is left
// empty. It keeps the policy pointer, so the policy must outlive it. The old contents of out are
// overwritten without being freed.
UA_StatusCode make_context(SymmetricContext* out, const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                           CipherUse use) {
    *out = empty_context();
    // The keys also stand in for the data pointer, as there is no data at this stage.
    UA_StatusCode status = symmetric_check(policy, keys, keys);
    if (status != UA_STATUSCODE_GOOD) return status;
    SymmetricContext made = empty_context();
    made.policy = policy;
    made.mac = keyed_mac(policy, keys);
    // With kNone no cipher is made, and context_crypt then refuses to work with such a context.
    if (made.mac != nullptr && use != CipherUse::kNone) made.cipher = keyed_cipher(policy, keys, use);
    std::memcpy(made.iv, keys->iv, policy->encryptingBlockSize);
    if (made.mac == nullptr || (use != CipherUse::kNone && made.cipher == nullptr)) {
        clear_context(&made);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    *out = made;
    // The handles now belong to out, so the local copy is not cleared with clear_context, which
    // would free them; just its IV is wiped.
    OPENSSL_cleanse(made.iv, sizeof made.iv);
    return UA_STATUSCODE_GOOD;
}

// Works on a partly made or empty context, since both OpenSSL free functions accept null.
// Afterwards it is empty again, so a second call does no harm.
void clear_context(SymmetricContext* context) {
    EVP_MAC_CTX_free(context->mac);
    EVP_CIPHER_CTX_free(context->cipher);
    OPENSSL_cleanse(context->iv, sizeof context->iv);
    *context = empty_context();
}

// Restarts the MAC on each call, so one context can sign many messages. The context is const but
// the MAC state behind its pointer changes, so two threads must not share it without a lock.
// signature needs room for the policy's full symmetricSignatureLength.
UA_StatusCode context_sign(const SymmetricContext& context, const UA_Byte* data, std::size_t length,
                           UA_Byte* signature) {
    std::size_t written = 0;
    const std::size_t expected = context.policy->symmetricSignatureLength;
    // A null key keeps the key the context was made with.
    if (EVP_MAC_init(context.mac, nullptr, 0, nullptr) != 1 || EVP_MAC_update(context.mac, data, length) != 1 ||
        EVP_MAC_final(context.mac, signature, &written, expected) != 1 || written != expected)
        return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

// Recomputes the MAC and compares. No signature length is passed, so the caller must make sure
// that symmetricSignatureLength bytes can be read.
UA_StatusCode context_verify(const SymmetricContext& context, const UA_Byte* data, std::size_t length,
                             const UA_Byte* signature) {
    UA_Byte expected[EVP_MAX_MD_SIZE];
    UA_StatusCode status = context_sign(context, data, length, expected);
    if (status != UA_STATUSCODE_GOOD) return status;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing does not tell how
    // much of a guessed signature was right.
    const bool same = CRYPTO_memcmp(expected, signature, context.policy->symmetricSignatureLength) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    return same ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

// Encrypts or decrypts in place; the direction was fixed when the context was made, and the -1
// below leaves it so. With 16-byte blocks 48 bytes pass and 40 are refused. The INT_MAX limit
// protects the cast for EVP_CipherUpdate.
UA_StatusCode context_crypt(const SymmetricContext& context, UA_Byte* data, std::size_t length) {
    if (length % context.policy->encryptingBlockSize != 0 || length > INT_MAX)
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    int written = 0;
    int final_written = 0;
    // A null cipher and key keep the key schedule; each chunk starts from the token's IV.
    if (context.cipher == nullptr ||
        EVP_CipherInit_ex2(context.cipher, nullptr, nullptr, context.iv, -1, nullptr) != 1 ||
        EVP_CipherUpdate(context.cipher, data, &written, data, static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(context.cipher, data + written, &final_written) != 1 ||
        static_cast<std::size_t>(written + final_written) != length)
        return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua

namespace {

// A primitive under a context made for the call.
template <typename F>
UA_StatusCode with_context(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys, ua::CipherUse use,
                           const F& f) {
    // Needs no initial value, as make_context empties it before anything can fail.
    ua::SymmetricContext context;
    UA_StatusCode status = ua::make_context(&context, policy, keys, use);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = f(context);
    // Runs whether or not f succeeded, so the keyed state is released before its status is
    // returned.
    ua::clear_context(&context);
    return status;
}

}  // namespace

UA_StatusCode UA_Security_symmetricSign(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                                        const UA_Byte* data, size_t length, UA_Byte* signature) {
    // Catches a null signature, which make_context never gets to see.
    UA_StatusCode status = ua::symmetric_check(policy, keys, signature);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (data == nullptr && length > 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return with_context(policy, keys, ua::CipherUse::kNone,
                        [&](const ua::SymmetricContext& c) { return ua::context_sign(c, data, length, signature); });
}

UA_StatusCode UA_Security_symmetricVerify(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                                          const UA_Byte* data, size_t length, const UA_Byte* signature) {
    UA_StatusCode status = ua::symmetric_check(policy, keys, signature);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (data == nullptr && length > 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return with_context(policy, keys, ua::CipherUse::kNone,
                        [&](const ua::SymmetricContext& c) { return ua::context_verify(c, data, length, signature); });
}

// Replaces data with its ciphertext of the same length. The caller adds any padding first, and a
// null buffer is refused even for length 0.
UA_StatusCode UA_Security_symmetricEncrypt(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys, UA_Byte* data,
                                           size_t length) {
    UA_StatusCode status = ua::symmetric_check(policy, keys, data);
    if (status != UA_STATUSCODE_GOOD) return status;
    return with_context(policy, keys, ua::CipherUse::kEncrypt,
                        [&](const ua::SymmetricContext& c) { return ua::context_crypt(c, data, length); });
}

// The reverse of UA_Security_symmetricEncrypt with the same keys. CBC alone does not show
// tampering, so success says nothing about whether the data is genuine; that is for
// UA_Security_symmetricVerify.
UA_StatusCode UA_Security_symmetricDecrypt(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys, UA_Byte* data,
                                           size_t length) {
    UA_StatusCode status = ua::symmetric_check(policy, keys, data);
    if (status != UA_STATUSCODE_GOOD) return status;
    return with_context(policy, keys, ua::CipherUse::kDecrypt,
                        [&](const ua::SymmetricContext& c) { return ua::context_crypt(c, data, length); });
}
