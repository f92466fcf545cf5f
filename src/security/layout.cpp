// The directories of a certificate store, made where they are missing.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "security/security_internal.h"

// Creates the store's root and then its subdirectories one by one, stopping at the first failure
// and leaving in place what was already made; entries that exist are passed over, so a repeated
// call succeeds.
UA_StatusCode UA_CertificateStore_makeLayout(const UA_CertificateStore* store) {
    if (store == nullptr || store->path == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Parents stand before their children because mkdir makes a single level per call.
    static const char* const kDirectories[] = {
        "",        "own",           "trusted",     "trusted/certs", "trusted/crl",
        "issuers", "issuers/certs", "issuers/crl", "rejected",      "rejected/certs"};
    for (const char* sub : kDirectories) {
        char path[PATH_MAX];
        const int n = std::snprintf(path, sizeof path, "%s/%s", store->path, sub);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (mkdir(path, 0700) != 0 && errno != EEXIST) return UA_STATUSCODE_BADNOTWRITABLE;
    }
    return UA_STATUSCODE_GOOD;
}
