// A build without OpenSSL: the policy None alone. Everything that needs
// cryptography answers BadNotSupported; the records still initialise and
// clear.
#include <cstring>

#include "security/security_internal.h"
#include "security/symmetric.h"

namespace {
// Gives the security functions bodies that do no cryptography, so that callers link and get a
// status they can handle. Operations return kNo without reading their input. Where a record or
// result pointer is handed out, it is mostly put into its empty state first, so that the matching
// clear function can be called after the failure. The init and clear functions do real work on the
// plain fields, while queries without a status answer false or 0.
constexpr UA_StatusCode kNo = UA_STATUSCODE_BADNOTSUPPORTED;
}

namespace ua {

// Overwrites *out without freeing anything, which fits the rule that it comes in empty. Both
// pointers are null afterwards, so clear_context may follow.
UA_StatusCode make_context(SymmetricContext* out, const UA_SecurityPolicy*, const UA_SymmetricKeys*, CipherUse) {
    *out = empty_context();
    return kNo;
}
// No context made here holds an OpenSSL object, so resetting the fields is enough.
void clear_context(SymmetricContext* context) {
    *context = empty_context();
}
UA_StatusCode context_sign(const SymmetricContext&, const UA_Byte*, std::size_t, UA_Byte*) {
    return kNo;
}
// Returns the same code for each input and does not compare anything; a caller that tests for Good
// treats the signature as not verified.
UA_StatusCode context_verify(const SymmetricContext&, const UA_Byte*, std::size_t, const UA_Byte*) {
    return kNo;
}
// The data stays as it was, neither encrypted nor decrypted, so the caller must not go on with it
// after this status.
UA_StatusCode context_crypt(const SymmetricContext&, UA_Byte*, std::size_t) {
    return kNo;
}

}  // namespace ua

// Lets a caller find out beforehand that the operations below will answer BadNotSupported.
UA_Boolean UA_Security_available(void) {
    return false;
}

// The buffer is not written. A caller that ignores the status would use whatever bytes were there
// before as if they were random.
UA_StatusCode UA_Security_random(UA_Byte*, size_t) {
    return kNo;
}
UA_StatusCode UA_Security_thumbprint(const UA_Byte*, size_t, UA_Byte*) {
    return kNo;
}

// Neither the signature buffer nor the length behind the last pointer is written, so both hold no
// result after the call.
UA_StatusCode UA_Security_asymmetricSign(const UA_SecurityPolicy*, const UA_PrivateKey*, const UA_Byte*, size_t,
                                         UA_Byte*, size_t, size_t*) {
    return kNo;
}
UA_StatusCode UA_Security_asymmetricVerify(const UA_SecurityPolicy*, const UA_Certificate*, const UA_Byte*, size_t,
                                           const UA_Byte*, size_t) {
    return kNo;
}
UA_StatusCode UA_Security_asymmetricEncrypt(const UA_SecurityPolicy*, const UA_Certificate*, const UA_Byte*, size_t,
                                            UA_Byte*, size_t, size_t*) {
    return kNo;
}
UA_StatusCode UA_Security_asymmetricDecrypt(const UA_SecurityPolicy*, const UA_PrivateKey*, const UA_Byte*, size_t,
                                            UA_Byte*, size_t, size_t*) {
    return kNo;
}

UA_StatusCode UA_Security_pHash(UA_KeyDerivation, const UA_Byte*, size_t, const UA_Byte*, size_t, UA_Byte*, size_t) {
    return kNo;
}
UA_StatusCode UA_Security_deriveKeys(const UA_SecurityPolicy*, const UA_ByteString*, const UA_ByteString*,
                                     UA_SymmetricKeys*) {
    return kNo;
}
UA_StatusCode UA_Security_deriveChannelKeys(const UA_SecurityPolicy*, const UA_ByteString*, const UA_ByteString*,
                                            UA_SymmetricKeys*, UA_SymmetricKeys*) {
    return kNo;
}
// Clears the whole structure, whatever it held, and accepts null.
void UA_SymmetricKeys_clear(UA_SymmetricKeys* keys) {
    if (keys != nullptr) std::memset(keys, 0, sizeof *keys);
}

UA_StatusCode UA_Security_symmetricSign(const UA_SecurityPolicy*, const UA_SymmetricKeys*, const UA_Byte*, size_t,
                                        UA_Byte*) {
    return kNo;
}
UA_StatusCode UA_Security_symmetricVerify(const UA_SecurityPolicy*, const UA_SymmetricKeys*, const UA_Byte*, size_t,
                                          const UA_Byte*) {
    return kNo;
}
UA_StatusCode UA_Security_symmetricEncrypt(const UA_SecurityPolicy*, const UA_SymmetricKeys*, UA_Byte*, size_t) {
    return kNo;
}
UA_StatusCode UA_Security_symmetricDecrypt(const UA_SecurityPolicy*, const UA_SymmetricKeys*, UA_Byte*, size_t) {
    return kNo;
}

void UA_Certificate_init(UA_Certificate* certificate) {
    if (certificate == nullptr) return;
    certificate->der = UA_String_null;
    certificate->handle = nullptr;
}
// The certificate is emptied although the call fails, so it can be passed to UA_Certificate_clear
// or read as empty. What it held before is not freed.
UA_StatusCode UA_Certificate_fromBytes(const UA_Byte*, size_t, UA_Certificate* certificate) {
    UA_Certificate_init(certificate);
    return kNo;
}
UA_StatusCode UA_Certificate_load(const char*, UA_Certificate* certificate) {
    UA_Certificate_init(certificate);
    return kNo;
}
// Frees the bytes first and then resets the record, so a second call finds an empty string and a
// null handle.
void UA_Certificate_clear(UA_Certificate* certificate) {
    if (certificate == nullptr) return;
    UA_ByteString_deleteMembers(&certificate->der);
    UA_Certificate_init(certificate);
}
UA_UInt32 UA_Certificate_keyBits(const UA_Certificate*) {
    return 0;
}
// *uri is set to the null string, so the caller can release it whatever the status; a null uri is
// accepted.
UA_StatusCode UA_Certificate_applicationUri(const UA_Certificate*, UA_String* uri) {
    if (uri != nullptr) *uri = UA_String_null;
    return kNo;
}

void UA_PrivateKey_init(UA_PrivateKey* key) {
    if (key != nullptr) key->handle = nullptr;
}
// The handle becomes null even though no key was read, which leaves the record as
// UA_PrivateKey_init does.
UA_StatusCode UA_PrivateKey_fromBytes(const UA_Byte*, size_t, UA_PrivateKey* key) {
    UA_PrivateKey_init(key);
    return kNo;
}
UA_StatusCode UA_PrivateKey_load(const char*, UA_PrivateKey* key) {
    UA_PrivateKey_init(key);
    return kNo;
}
void UA_PrivateKey_clear(UA_PrivateKey* key) {
    UA_PrivateKey_init(key);
}
UA_UInt32 UA_PrivateKey_keyBits(const UA_PrivateKey*) {
    return 0;
}
UA_Boolean UA_PrivateKey_matches(const UA_PrivateKey*, const UA_Certificate*) {
    return false;
}

// Only the path pointer is kept, so the string has to live as long as the store.
void UA_CertificateStore_init(UA_CertificateStore* store, const char* path) {
    if (store == nullptr) return;
    store->path = path;
    store->maxFiles = UA_CERTIFICATESTORE_DEFAULT_MAX_FILES;
    store->maxRejected = UA_CERTIFICATESTORE_DEFAULT_MAX_REJECTED;
    store->skipped = 0;
    store->trusted = store->issuers = store->crls = nullptr;
}
// The store is not touched: its lists stay null after init, and skipped stays 0.
UA_StatusCode UA_CertificateStore_load(UA_CertificateStore*) {
    return kNo;
}
UA_StatusCode UA_CertificateStore_verify(const UA_CertificateStore*, const UA_Byte*, size_t,
                                         const UA_CertificateCheck*) {
    return kNo;
}
UA_StatusCode UA_CertificateStore_verifyAsTrusted(const UA_CertificateStore*, const UA_Byte*, size_t,
                                                  const UA_CertificateCheck*) {
    return kNo;
}
// Nothing to do, since no function here puts a list into a store.
void UA_CertificateStore_clear(UA_CertificateStore*) {}

// The user file: no hashes without OpenSSL.
#include "ua_users.h"

// A maxUsers of 0 selects the default, so the field is non-zero after init.
void UA_UserFile_init(UA_UserFile* file, size_t maxUsers) {
    if (file == nullptr) return;
    *file = UA_UserFile{};
    file->maxUsers = maxUsers != 0 ? maxUsers : UA_USERS_DEFAULT_MAX_USERS;
}
UA_StatusCode UA_UserFile_parse(UA_UserFile*, const char*, size_t) {
    return kNo;
}
UA_StatusCode UA_UserFile_load(UA_UserFile*, const char*) {
    return kNo;
}
UA_StatusCode UA_UserFile_save(const UA_UserFile*, const char*) {
    return kNo;
}
UA_StatusCode UA_UserFile_set(UA_UserFile*, const char*, const UA_Byte*, size_t, const char*, UA_UInt32) {
    return kNo;
}
UA_StatusCode UA_UserFile_remove(UA_UserFile*, const char*) {
    return kNo;
}
// *user is set to null before the failure is returned, so no caller is left with an old entry as
// the user found.
UA_StatusCode UA_UserFile_check(const UA_UserFile*, const UA_Byte*, size_t, const UA_Byte*, size_t,
                                const UA_User** user) {
    if (user != nullptr) *user = nullptr;
    return kNo;
}
// Resets the count and the error fields but carries users and maxUsers over, so the limit chosen
// at init survives.
void UA_UserFile_clear(UA_UserFile* file) {
    if (file != nullptr) *file = UA_UserFile{file->users, 0, file->maxUsers, 0, nullptr};
}

// User identity tokens: none but anonymous without OpenSSL.
#include "ua_identity.h"

UA_StatusCode UA_IdentityChecker_install(const UA_IdentityChecker*, UA_ServerConfig*) {
    return kNo;
}
// The string behind the last pointer is not written, so it has to be initialised by the caller
// before it is read or released.
UA_StatusCode UA_IdentityChecker_userName(void*, const UA_String*, const UA_ByteString*, const UA_String*,
                                          const UA_ByteString*, UA_String*) {
    return kNo;
}
UA_StatusCode UA_IdentityChecker_certificate(void*, const UA_ByteString*, const UA_SignatureData*, const UA_ByteString*,
                                             UA_String*) {
    return kNo;
}
UA_StatusCode UA_Identity_encryptPassword(const char*, const UA_ByteString*, const UA_ByteString*, const UA_ByteString*,
                                          UA_ByteString*, const char**) {
    return kNo;
}
UA_StatusCode UA_Identity_sign(void*, const char*, const UA_ByteString*, const UA_ByteString*, UA_SignatureData*) {
    return kNo;
}
