// The users of ua-server: the files of --certificate, --private-key,
// --pki and --users loaded into the server's user token checks.
#pragma once

#include <string>

#include "ua_identity.h"

struct IdentityFiles {
    std::string certificate;
    std::string privateKey;
    std::string pki;
    std::string users;
    bool any() const { return !certificate.empty() || !privateKey.empty() || !pki.empty() || !users.empty(); }
};

// What the checks use; it must outlive the server.
struct Identity {
    UA_Certificate certificate;
    UA_PrivateKey key;
    UA_UserFile users;
    UA_CertificateStore store;
    UA_IdentityChecker checker;
};

// Loads the files and sets the server's checks; false after saying why on
// standard error. The identity is released by release_identity either way.
bool setup_identity(const IdentityFiles& files, Identity* identity, UA_ServerConfig* config);
void release_identity(Identity* identity);
