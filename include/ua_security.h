/* Security of the secure channel: the security policies as data, their
 * cryptographic primitives, the padding and sizes of secured chunks,
 * certificates and private keys, and the certificate store. Plain C
 * declarations.
 *
 * OpenSSL 3 does all the cryptography. A build without it (UA_SECURITY off)
 * knows the policy None alone: UA_Security_available() is false and every
 * function that needs cryptography answers UA_STATUSCODE_BADNOTSUPPORTED.
 *
 * Buffers are the caller's: a function writes only into the room it is
 * given and says how much it used. Records that hold something (a parsed
 * certificate, a key, a loaded store) are released by their clear
 * function, which leaves them empty, so that a second clear is harmless; a
 * function that fails leaves its output record empty. */
#ifndef UA_SECURITY_H
#define UA_SECURITY_H

#include <stddef.h>

#include "ua_statuscodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Two codes of certificate checks that the status-code table lacks. */
#ifndef UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE
#define UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE ((UA_StatusCode)0x810D0000u)
#endif
#ifndef UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED
#define UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED ((UA_StatusCode)0x81140000u)
#endif

/* The message security modes, as MessageSecurityMode encodes them. */
#define UA_MESSAGESECURITYMODE_INVALID 0u
#define UA_MESSAGESECURITYMODE_NONE 1u
#define UA_MESSAGESECURITYMODE_SIGN 2u
#define UA_MESSAGESECURITYMODE_SIGNANDENCRYPT 3u

/* True when the build has OpenSSL and so more policies than None. */
UA_EXPORT UA_Boolean UA_Security_available(void);

/* ---- The policies ---- */

typedef enum UA_SecurityPolicyId {
    UA_SECURITYPOLICY_NONE = 0,
    UA_SECURITYPOLICY_BASIC128RSA15 = 1, /* deprecated: only with UA_SECURITY_DEPRECATED */
    UA_SECURITYPOLICY_BASIC256 = 2,      /* deprecated: only with UA_SECURITY_DEPRECATED */
    UA_SECURITYPOLICY_BASIC256SHA256 = 3,
    UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP = 4,
    UA_SECURITYPOLICY_AES256_SHA256_RSAPSS = 5
} UA_SecurityPolicyId;

typedef enum UA_AsymmetricSignature {
    UA_ASYMMETRICSIGNATURE_NONE = 0,
    UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA1 = 1,
    UA_ASYMMETRICSIGNATURE_RSA_PKCS1_SHA256 = 2,
    UA_ASYMMETRICSIGNATURE_RSA_PSS_SHA256 = 3 /* MGF1 with SHA-256, salt of 32 bytes */
} UA_AsymmetricSignature;

typedef enum UA_AsymmetricEncryption {
    UA_ASYMMETRICENCRYPTION_NONE = 0,
    UA_ASYMMETRICENCRYPTION_RSA_PKCS1 = 1,      /* PKCS #1 v1.5 */
    UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA1 = 2,  /* OAEP, SHA-1 and MGF1 with SHA-1 */
    UA_ASYMMETRICENCRYPTION_RSA_OAEP_SHA256 = 3 /* OAEP, SHA-256 and MGF1 with SHA-256 */
} UA_AsymmetricEncryption;

typedef enum UA_SymmetricSignature {
    UA_SYMMETRICSIGNATURE_NONE = 0,
    UA_SYMMETRICSIGNATURE_HMAC_SHA1 = 1,
    UA_SYMMETRICSIGNATURE_HMAC_SHA256 = 2
} UA_SymmetricSignature;

typedef enum UA_SymmetricEncryption {
    UA_SYMMETRICENCRYPTION_NONE = 0,
    UA_SYMMETRICENCRYPTION_AES128_CBC = 1,
    UA_SYMMETRICENCRYPTION_AES256_CBC = 2
} UA_SymmetricEncryption;

typedef enum UA_KeyDerivation {
    UA_KEYDERIVATION_NONE = 0,
    UA_KEYDERIVATION_P_SHA1 = 1,
    UA_KEYDERIVATION_P_SHA256 = 2
} UA_KeyDerivation;

/* A security policy: its URI, the algorithms it names (each with its URI)
 * and its lengths. Lengths are in bytes, key lengths of the asymmetric keys
 * in bits. The policy None has only its URI and zeros. */
typedef struct UA_SecurityPolicy {
    UA_SecurityPolicyId id;
    const char* uri;
    UA_Boolean deprecated;
    UA_AsymmetricSignature asymmetricSignature;
    const char* asymmetricSignatureUri;
    UA_AsymmetricEncryption asymmetricEncryption;
    const char* asymmetricEncryptionUri;
    UA_SymmetricSignature symmetricSignature;
    const char* symmetricSignatureUri;
    UA_SymmetricEncryption symmetricEncryption;
    const char* symmetricEncryptionUri;
    UA_KeyDerivation keyDerivation;
    const char* keyDerivationUri;
    const char* certificateSignatureUri; /* what the certificates are to be signed with */
    UA_UInt32 signingKeyLength;          /* the derived key of the symmetric signature */
    UA_UInt32 encryptingKeyLength;       /* the derived key of the symmetric encryption */
    UA_UInt32 encryptingBlockSize;       /* of the symmetric encryption, and the initialization vector */
    UA_UInt32 symmetricSignatureLength;
    UA_UInt32 nonceLength; /* of the client's and the server's nonce */
    UA_UInt32 minAsymmetricKeyBits;
    UA_UInt32 maxAsymmetricKeyBits;
} UA_SecurityPolicy;

/* The policies of this build, None first; *count gets their number. */
UA_EXPORT const UA_SecurityPolicy* UA_SecurityPolicy_list(size_t* count);
/* The policy of this build with that id or URI; null when it has none. */
UA_EXPORT const UA_SecurityPolicy* UA_SecurityPolicy_byId(UA_SecurityPolicyId id);
UA_EXPORT const UA_SecurityPolicy* UA_SecurityPolicy_byUri(const UA_String* uri);

/* What an asymmetric key of keyBits gives under a policy: the length of a
 * signature and of a ciphertext block, the length of the plaintext block
 * that encrypts into one, and whether the chunk padding takes a second size
 * byte (keys of more than 2048 bits). All zero for None. */
typedef struct UA_AsymmetricSizes {
    size_t signatureLength;
    size_t cipherBlockSize;
    size_t plainBlockSize;
    UA_Boolean extraPaddingByte;
} UA_AsymmetricSizes;
UA_EXPORT UA_AsymmetricSizes UA_SecurityPolicy_asymmetricSizes(const UA_SecurityPolicy* policy, UA_UInt32 keyBits);

/* ---- Certificates and private keys ---- */

/* A certificate: its DER encoding and OpenSSL's parsed form. */
typedef struct UA_Certificate {
    UA_ByteString der;
    void* handle;
} UA_Certificate;

/* A private key (RSA), held by OpenSSL. */
typedef struct UA_PrivateKey {
    void* handle;
} UA_PrivateKey;

UA_EXPORT void UA_Certificate_init(UA_Certificate* certificate);
/* From DER or PEM bytes; of several DER certificates in a row (a chain as
 * the asymmetric header carries it) the first. BadCertificateInvalid when
 * the bytes hold none. */
UA_EXPORT UA_StatusCode UA_Certificate_fromBytes(const UA_Byte* data, size_t length, UA_Certificate* certificate);
/* From a DER or PEM file: BadNotFound when it cannot be read,
 * BadCertificateInvalid when it holds no certificate. */
UA_EXPORT UA_StatusCode UA_Certificate_load(const char* path, UA_Certificate* certificate);
UA_EXPORT void UA_Certificate_clear(UA_Certificate* certificate);
/* Bits of the certificate's RSA key; 0 for an empty record or another kind of key. */
UA_EXPORT UA_UInt32 UA_Certificate_keyBits(const UA_Certificate* certificate);
/* The URI of its subjectAltName, copied into *uri (which the caller
 * releases); BadCertificateUriInvalid when it has none. */
UA_EXPORT UA_StatusCode UA_Certificate_applicationUri(const UA_Certificate* certificate, UA_String* uri);

UA_EXPORT void UA_PrivateKey_init(UA_PrivateKey* key);
/* From DER or PEM bytes, or a file, of an unencrypted RSA key.
 * BadSecurityChecksFailed when they hold no such key, BadNotFound when the
 * file cannot be read. */
UA_EXPORT UA_StatusCode UA_PrivateKey_fromBytes(const UA_Byte* data, size_t length, UA_PrivateKey* key);
UA_EXPORT UA_StatusCode UA_PrivateKey_load(const char* path, UA_PrivateKey* key);
/* Releases the key; OpenSSL clears its memory. */
UA_EXPORT void UA_PrivateKey_clear(UA_PrivateKey* key);
UA_EXPORT UA_UInt32 UA_PrivateKey_keyBits(const UA_PrivateKey* key);
/* True when the key is the private half of the certificate's public key. */
UA_EXPORT UA_Boolean UA_PrivateKey_matches(const UA_PrivateKey* key, const UA_Certificate* certificate);

#define UA_THUMBPRINT_LENGTH 20
/* The thumbprint of a certificate: SHA-1 of its DER encoding. */
UA_EXPORT UA_StatusCode UA_Security_thumbprint(const UA_Byte* der, size_t length,
                                               UA_Byte thumbprint[UA_THUMBPRINT_LENGTH]);

/* length random bytes from OpenSSL's generator (nonces). */
UA_EXPORT UA_StatusCode UA_Security_random(UA_Byte* out, size_t length);

/* ---- Asymmetric primitives ----
 * Each takes the algorithm its policy names; under None they fail with
 * BadSecurityPolicyRejected. Failures of a check answer
 * BadSecurityChecksFailed; a buffer too small BadInternalError. */

/* Signs data with the private key: *signatureLength bytes (the key's length). */
UA_EXPORT UA_StatusCode UA_Security_asymmetricSign(const UA_SecurityPolicy* policy, const UA_PrivateKey* key,
                                                   const UA_Byte* data, size_t length, UA_Byte* signature,
                                                   size_t capacity, size_t* signatureLength);
UA_EXPORT UA_StatusCode UA_Security_asymmetricVerify(const UA_SecurityPolicy* policy, const UA_Certificate* certificate,
                                                     const UA_Byte* data, size_t length, const UA_Byte* signature,
                                                     size_t signatureLength);
/* Encrypts length bytes with the certificate's public key, block by block
 * (the last one may be shorter than a plaintext block): the output is a
 * whole number of ciphertext blocks. out may be data itself. */
UA_EXPORT UA_StatusCode UA_Security_asymmetricEncrypt(const UA_SecurityPolicy* policy,
                                                      const UA_Certificate* certificate, const UA_Byte* data,
                                                      size_t length, UA_Byte* out, size_t capacity, size_t* outLength);
/* Decrypts whole ciphertext blocks with the private key; out may be data
 * itself. Every block is decrypted even when one fails, and every failure
 * answers BadSecurityChecksFailed. */
UA_EXPORT UA_StatusCode UA_Security_asymmetricDecrypt(const UA_SecurityPolicy* policy, const UA_PrivateKey* key,
                                                      const UA_Byte* data, size_t length, UA_Byte* out, size_t capacity,
                                                      size_t* outLength);

/* ---- Key derivation ---- */

/* P_SHA1 or P_SHA256 of the TLS pseudo-random function (no label): length
 * bytes from the secret and the seed. */
UA_EXPORT UA_StatusCode UA_Security_pHash(UA_KeyDerivation kdf, const UA_Byte* secret, size_t secretLength,
                                          const UA_Byte* seed, size_t seedLength, UA_Byte* out, size_t length);

#define UA_SECURITY_MAX_SYMMETRIC_KEY 32
#define UA_SECURITY_MAX_BLOCK 16
/* The keys that secure the symmetric chunks one side sends. */
typedef struct UA_SymmetricKeys {
    UA_Byte signingKey[UA_SECURITY_MAX_SYMMETRIC_KEY];
    UA_Byte encryptingKey[UA_SECURITY_MAX_SYMMETRIC_KEY];
    UA_Byte iv[UA_SECURITY_MAX_BLOCK];
    UA_UInt32 signingKeyLength;
    UA_UInt32 encryptingKeyLength;
    UA_UInt32 ivLength;
} UA_SymmetricKeys;

/* The signing key, the encrypting key and the initialization vector, in
 * that order, from the policy's pseudo-random function of secret and seed. */
UA_EXPORT UA_StatusCode UA_Security_deriveKeys(const UA_SecurityPolicy* policy, const UA_ByteString* secret,
                                               const UA_ByteString* seed, UA_SymmetricKeys* keys);
/* Both sides' keys from the nonces of an OpenSecureChannel exchange: the
 * client's (secret the server's nonce, seed the client's) and the server's
 * (secret the client's nonce, seed the server's). Nonces not of the
 * policy's length are refused with BadNonceInvalid. */
UA_EXPORT UA_StatusCode UA_Security_deriveChannelKeys(const UA_SecurityPolicy* policy, const UA_ByteString* clientNonce,
                                                      const UA_ByteString* serverNonce, UA_SymmetricKeys* clientKeys,
                                                      UA_SymmetricKeys* serverKeys);
/* Overwrites the keys with zeros. */
UA_EXPORT void UA_SymmetricKeys_clear(UA_SymmetricKeys* keys);

/* ---- Symmetric primitives ---- */

/* The policy's HMAC of data: symmetricSignatureLength bytes into signature. */
UA_EXPORT UA_StatusCode UA_Security_symmetricSign(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                                                  const UA_Byte* data, size_t length, UA_Byte* signature);
/* Compares in constant time: BadSecurityChecksFailed when it differs. */
UA_EXPORT UA_StatusCode UA_Security_symmetricVerify(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                                                    const UA_Byte* data, size_t length, const UA_Byte* signature);
/* AES-CBC in place, with the keys' initialization vector and without
 * OpenSSL's padding: length must be a multiple of the block size
 * (BadSecurityChecksFailed otherwise). */
UA_EXPORT UA_StatusCode UA_Security_symmetricEncrypt(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                                                     UA_Byte* data, size_t length);
UA_EXPORT UA_StatusCode UA_Security_symmetricDecrypt(const UA_SecurityPolicy* policy, const UA_SymmetricKeys* keys,
                                                     UA_Byte* data, size_t length);

/* ---- Secured chunks ----
 * A chunk is a header (message header and security header: signed, never
 * encrypted) of headerLength bytes, then the plaintext (sequence header and
 * body) of plainLength bytes, then, when encrypted, the padding (a size
 * byte, that many bytes of the same value and, for asymmetric keys of more
 * than 2048 bits, a second size byte with the high eight bits), then the
 * signature. Encryption covers everything after the header.
 *
 * Sealing writes padding and signature after the plaintext and encrypts in
 * place; it first sets the message size (bytes 4 to 7 of the header, little
 * endian) to the length of the sealed chunk, since the signature covers it.
 * Opening decrypts in place, checks the signature and the padding and gives
 * the plaintext's length. Every failure of an open takes the same path and
 * answers BadSecurityChecksFailed: nothing tells a bad signature from bad
 * padding. Lengths that cannot be a sealed chunk's are refused before
 * anything is decrypted, with the same code.
 *
 * Symmetric chunks (MSG, CLO) use the keys of the side that sends them;
 * mode None, or the policy None, leaves the chunk as it is. Asymmetric
 * chunks (OPN) are signed with the sender's private key and encrypted with
 * the receiver's certificate whenever the policy is not None. */

UA_EXPORT UA_StatusCode UA_Security_symmetricChunkLength(const UA_SecurityPolicy* policy, UA_UInt32 mode,
                                                         size_t headerLength, size_t plainLength, size_t* chunkLength);
/* The longest plaintext that a chunk of at most chunkSize bytes holds. */
UA_EXPORT UA_StatusCode UA_Security_symmetricMaxPlain(const UA_SecurityPolicy* policy, UA_UInt32 mode, size_t chunkSize,
                                                      size_t headerLength, size_t* maxPlain);
UA_EXPORT UA_StatusCode UA_Security_symmetricSeal(const UA_SecurityPolicy* policy, UA_UInt32 mode,
                                                  const UA_SymmetricKeys* keys, UA_Byte* chunk, size_t capacity,
                                                  size_t headerLength, size_t plainLength, size_t* chunkLength);
UA_EXPORT UA_StatusCode UA_Security_symmetricOpen(const UA_SecurityPolicy* policy, UA_UInt32 mode,
                                                  const UA_SymmetricKeys* keys, UA_Byte* chunk, size_t chunkLength,
                                                  size_t headerLength, size_t* plainLength);

/* senderKeyBits: the signing key's; receiverKeyBits: the encrypting key's. */
UA_EXPORT UA_StatusCode UA_Security_asymmetricChunkLength(const UA_SecurityPolicy* policy, UA_UInt32 senderKeyBits,
                                                          UA_UInt32 receiverKeyBits, size_t headerLength,
                                                          size_t plainLength, size_t* chunkLength);
UA_EXPORT UA_StatusCode UA_Security_asymmetricMaxPlain(const UA_SecurityPolicy* policy, UA_UInt32 senderKeyBits,
                                                       UA_UInt32 receiverKeyBits, size_t chunkSize, size_t headerLength,
                                                       size_t* maxPlain);
/* Signs with the sender's own key, encrypts for the receiver's certificate. */
UA_EXPORT UA_StatusCode UA_Security_asymmetricSeal(const UA_SecurityPolicy* policy, const UA_PrivateKey* ownKey,
                                                   const UA_Certificate* receiver, UA_Byte* chunk, size_t capacity,
                                                   size_t headerLength, size_t plainLength, size_t* chunkLength);
/* Decrypts with the receiver's own key, checks the sender's signature. */
UA_EXPORT UA_StatusCode UA_Security_asymmetricOpen(const UA_SecurityPolicy* policy, const UA_PrivateKey* ownKey,
                                                   const UA_Certificate* sender, UA_Byte* chunk, size_t chunkLength,
                                                   size_t headerLength, size_t* plainLength);

/* ---- The certificate store ----
 * A directory in the layout OPC UA applications share:
 *   own/             the application's own certificate and key (not read here)
 *   trusted/certs    certificates trusted, and CAs whose certificates are
 *   trusted/crl      revocation lists of the trusted CAs
 *   issuers/certs    CAs that complete chains without being trusted
 *   issuers/crl      their revocation lists
 *   rejected/certs   certificates that failed as untrusted, for an
 *                    administrator to move into trusted/certs
 * Its path comes from the caller; nothing is executed. Each file holds one
 * DER certificate or CRL, or PEM ones. */

#define UA_CERTIFICATESTORE_DEFAULT_MAX_FILES 1024u
#define UA_CERTIFICATESTORE_DEFAULT_MAX_REJECTED 128u
#define UA_CERTIFICATESTORE_MAX_FILE_SIZE (1024u * 1024u)

typedef struct UA_CertificateStore {
    const char* path;      /* the store's directory; the caller's string */
    UA_UInt32 maxFiles;    /* files read from each directory at most */
    UA_UInt32 maxRejected; /* certificates kept in rejected/certs at most; 0: none kept */
    UA_UInt32 skipped;     /* files the last load passed over: neither a certificate nor a CRL */
    void* trusted;         /* what the last load read, OpenSSL's */
    void* issuers;
    void* crls;
} UA_CertificateStore;

/* The role the peer's certificate is checked for (its extended key usage). */
typedef enum UA_CertificateRole {
    UA_CERTIFICATEROLE_ANY = 0,
    UA_CERTIFICATEROLE_CLIENT = 1, /* clientAuth */
    UA_CERTIFICATEROLE_SERVER = 2  /* serverAuth */
} UA_CertificateRole;

/* What a peer's certificate is checked against besides the store; a null
 * member is not checked. */
typedef struct UA_CertificateCheck {
    const UA_SecurityPolicy* policy; /* key length and signature algorithm */
    const UA_String* applicationUri; /* as the peer describes itself */
    const char* hostName;            /* a DNS name or address the certificate must name */
    UA_CertificateRole role;
} UA_CertificateCheck;

/* Empty, with the default bounds, for the directory path. */
UA_EXPORT void UA_CertificateStore_init(UA_CertificateStore* store, const char* path);
/* Makes the directories of the layout that are missing (mode 0700). */
UA_EXPORT UA_StatusCode UA_CertificateStore_makeLayout(const UA_CertificateStore* store);
/* Reads trusted/ and issuers/ afresh; what an earlier load read is released
 * once the new one succeeded. BadNotFound when the store's directory is
 * missing (a missing subdirectory reads as empty), BadResourceUnavailable
 * when a directory has more than maxFiles files. */
UA_EXPORT UA_StatusCode UA_CertificateStore_load(UA_CertificateStore* store);
/* Checks a peer's certificate (DER, possibly followed by the DER
 * certificates of its chain) in the standard's order: structure
 * (BadCertificateInvalid), chain (BadCertificateChainIncomplete), signatures
 * (BadCertificateInvalid), the policy (BadCertificatePolicyCheckFailed),
 * trust (BadCertificateUntrusted: then a copy goes to rejected/certs, named
 * after its thumbprint), validity times (BadCertificateTimeInvalid,
 * BadCertificateIssuerTimeInvalid), host name
 * (BadCertificateHostNameInvalid), application URI
 * (BadCertificateUriInvalid), key usage (BadCertificateUseNotAllowed,
 * BadCertificateIssuerUseNotAllowed), revocation lists present for every
 * CA (BadCertificateRevocationUnknown, BadCertificateIssuerRevocationUnknown)
 * and revocation (BadCertificateRevoked, BadCertificateIssuerRevoked). */
UA_EXPORT UA_StatusCode UA_CertificateStore_verify(const UA_CertificateStore* store, const UA_Byte* certificate,
                                                   size_t length, const UA_CertificateCheck* check);
/* The same checks with the certificate taken as if it were in
 * trusted/certs: the one the user accepted for this run. Its chain ends at
 * itself (self-signed) or at a CA of the store, and every check after the
 * trust list is made: validity times, host name, application URI, key
 * usage, revocation. Nothing goes to rejected/certs. */
UA_EXPORT UA_StatusCode UA_CertificateStore_verifyAsTrusted(const UA_CertificateStore* store,
                                                            const UA_Byte* certificate, size_t length,
                                                            const UA_CertificateCheck* check);
UA_EXPORT void UA_CertificateStore_clear(UA_CertificateStore* store);

#ifdef __cplusplus
}
#endif

#endif
