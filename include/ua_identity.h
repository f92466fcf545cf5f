/* User identity tokens with cryptography: the server's checks of
 * UserNameIdentityTokens (the password decrypted with the server's private
 * key and checked against a user file) and X509IdentityTokens (the
 * certificate checked against a store, its signature verified), and the
 * client's side of both (the password encrypted for the server, the
 * signature made with the user's key). Plain C declarations, over OpenSSL;
 * without it every function answers UA_STATUSCODE_BADNOTSUPPORTED.
 *
 * The encrypted password is the asymmetric encryption, by the security
 * policy's algorithm and with the server's certificate, of
 *   length (4 bytes, little endian) | password | server nonce
 * where length counts the password and the nonce, and the nonce is the
 * latest the server gave the session (CreateSession's or ActivateSession's).
 * The certificate's signature is the policy's asymmetric signature of
 *   server certificate (DER) | server nonce. */
#ifndef UA_IDENTITY_H
#define UA_IDENTITY_H

#include "ua_security.h"
#include "ua_server.h"
#include "ua_users.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the server's checks use; the caller's records, which must outlive
 * the server. */
typedef struct UA_IdentityChecker {
    const UA_SecurityPolicy* policy;   /* encrypts passwords, signs for certificates; not None */
    const UA_PrivateKey* privateKey;   /* the server's */
    const UA_Certificate* certificate; /* the server's */
    const UA_UserFile* users;          /* null: no UserName tokens */
    const UA_CertificateStore* store;  /* loaded; null: no X509 tokens */
} UA_IdentityChecker;

/* Sets the server's user token checks (config->users) to those of the
 * checker. BadInvalidArgument when the policy is None or missing, the key
 * or certificate missing or not a pair, or neither users nor a store
 * given. */
UA_EXPORT UA_StatusCode UA_IdentityChecker_install(const UA_IdentityChecker* checker, UA_ServerConfig* config);

/* The checks themselves, as config->users calls them (context: the
 * checker). A password: BadIdentityTokenInvalid when encryptionAlgorithm is
 * not the policy's, it does not decrypt, its length is off or its nonce is
 * not serverNonce; BadUserAccessDenied for a wrong name or password. A
 * certificate: BadIdentityTokenRejected when the store does not trust it
 * (ua_security.h's checks), BadUserSignatureInvalid when the signature is
 * not the policy's or does not verify. */
UA_EXPORT UA_StatusCode UA_IdentityChecker_userName(void* checker, const UA_String* userName,
                                                    const UA_ByteString* password, const UA_String* encryptionAlgorithm,
                                                    const UA_ByteString* serverNonce, UA_String* roles);
UA_EXPORT UA_StatusCode UA_IdentityChecker_certificate(void* checker, const UA_ByteString* certificate,
                                                       const UA_SignatureData* signature,
                                                       const UA_ByteString* serverNonce, UA_String* subject);

/* The client's side. The password encrypted for the server's certificate
 * by the policy of that URI: *out (the caller releases it) and
 * *algorithmUri (the policy's, a static string). BadSecurityPolicyRejected
 * for an unknown policy or None, BadCertificateInvalid for a certificate
 * that is none. */
UA_EXPORT UA_StatusCode UA_Identity_encryptPassword(const char* policyUri, const UA_ByteString* serverCertificate,
                                                    const UA_ByteString* password, const UA_ByteString* serverNonce,
                                                    UA_ByteString* out, const char** algorithmUri);
/* The user's signature over the server's certificate and nonce, with the
 * user's private key (context), into *out (the caller releases it). */
UA_EXPORT UA_StatusCode UA_Identity_sign(void* privateKey, const char* policyUri,
                                         const UA_ByteString* serverCertificate, const UA_ByteString* serverNonce,
                                         UA_SignatureData* out);

#ifdef __cplusplus
}
#endif

#endif
