// ua-server's users: UserName tokens checked against --users, X509 tokens
// against the store of --pki, passwords decrypted and signatures checked
// with the key and certificate of --private-key and --certificate under
// the policy Basic256Sha256.
#include "identity.h"

#include <cstdio>

namespace {

// Returns false in every case, so a failed step of setup_identity can report and leave in one
// statement. The status is printed by name, or as "failed" when it has none.
bool fail(const std::string& path, const char* what, UA_StatusCode status) {
    const char* name = UA_StatusCode_name(status);
    std::fprintf(stderr, "ua-server: %s %s: %s\n", what, path.c_str(), name != nullptr ? name : "failed");
    return false;
}

}  // namespace

bool setup_identity(const IdentityFiles& files, Identity* id, UA_ServerConfig* config) {
    // All four members are initialised before the first return, because the caller runs
    // release_identity after a failure too, and that clears each of them however far the loading
    // got.
    UA_Certificate_init(&id->certificate);
    UA_PrivateKey_init(&id->key);
    UA_UserFile_init(&id->users, 0);
    UA_CertificateStore_init(&id->store, files.pki.c_str());
    id->checker = UA_IdentityChecker{};
    if (!UA_Security_available()) {
        std::fprintf(stderr, "ua-server: this build has no security (no OpenSSL): no users but anonymous\n");
        return false;
    }
    UA_StatusCode status = UA_Certificate_load(files.certificate.c_str(), &id->certificate);
    if (status != UA_STATUSCODE_GOOD) return fail(files.certificate, "cannot read the certificate", status);
    status = UA_PrivateKey_load(files.privateKey.c_str(), &id->key);
    if (status != UA_STATUSCODE_GOOD) return fail(files.privateKey, "cannot read the private key", status);
    if (!files.users.empty()) {
        status = UA_UserFile_load(&id->users, files.users.c_str());
        // A nonzero errorLine means a certain line of the file was refused, reported as path:line:
        // text; with zero there is no line to point at, and the status is reported instead.
        if (status != UA_STATUSCODE_GOOD && id->users.errorLine != 0) {
            std::fprintf(stderr, "ua-server: %s:%u: %s\n", files.users.c_str(),
                         static_cast<unsigned>(id->users.errorLine), id->users.errorText);
            return false;
        }
        if (status != UA_STATUSCODE_GOOD) return fail(files.users, "cannot read the user file", status);
        // Set only when a user file was given; otherwise the checker keeps its initial value here,
        // as with the store below.
        id->checker.users = &id->users;
    }
    if (!files.pki.empty()) {
        status = UA_CertificateStore_makeLayout(&id->store);
        if (status == UA_STATUSCODE_GOOD) status = UA_CertificateStore_load(&id->store);
        if (status != UA_STATUSCODE_GOOD) return fail(files.pki, "cannot load the certificate store", status);
        id->checker.store = &id->store;
    }
    id->checker.policy = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256);
    // The checker points into *id, so the Identity must stay at its address while the server uses
    // it.
    id->checker.privateKey = &id->key;
    id->checker.certificate = &id->certificate;
    // config is touched only here, so an earlier failure leaves it as it was.
    if (UA_IdentityChecker_install(&id->checker, config) != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "ua-server: the private key %s does not belong to the certificate %s\n",
                     files.privateKey.c_str(), files.certificate.c_str());
        return false;
    }
    return true;
}

// Call it after the server is deleted, since the installed checker refers to these members.
void release_identity(Identity* id) {
    UA_Certificate_clear(&id->certificate);
    UA_PrivateKey_clear(&id->key);
    UA_UserFile_clear(&id->users);
    UA_CertificateStore_clear(&id->store);
}
