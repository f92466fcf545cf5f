// ua-client's user (identity.h).
#include "identity.h"

#include <string.h>

#include "secret_input.h"

namespace uaclient {

// Both members are initialized so that the destructor can clear them even when set_up did not run
// or stopped halfway.
UserIdentity::UserIdentity() : password_{} {
    UA_Certificate_init(&certificate_);
    UA_PrivateKey_init(&key_);
}

UserIdentity::~UserIdentity() {
    // A plain memset just before the object's end could be optimized away; explicit_bzero is not.
    explicit_bzero(password_, sizeof password_);
    UA_Certificate_clear(&certificate_);
    UA_PrivateKey_clear(&key_);
}

// A user name takes precedence over a certificate. config->user is changed only once everything
// has been read, so false leaves it as it was.
bool UserIdentity::set_up(const UserSettings& s, UA_ClientConfig* config, std::ostream& err) {
    if (!UA_Security_available()) {
        err << "ua-client: this build has no security (no OpenSSL): no users but anonymous\n";
        return false;
    }
    UA_ClientUser& user = config->user;
    if (!s.name.empty()) {
        const long n = s.password_file.empty()
                           ? uatools::read_secret("Password: ", false, password_, UA_USER_MAX_PASSWORD)
                           : uatools::read_secret_file(s.password_file.c_str(), password_, UA_USER_MAX_PASSWORD);
        // An empty password is refused just like a failed read.
        if (n <= 0) {
            err << "ua-client: no password read for --user"
                << (s.password_file.empty() ? "" : " from " + s.password_file) << "\n";
            return false;
        }
        user.kind = UA_CLIENTUSER_USERNAME;
        // Borrowed from the settings, which must outlive the client's use of it.
        user.userName = s.name.c_str();
        user.password = UA_ByteString{static_cast<UA_Int32>(n), reinterpret_cast<UA_Byte*>(password_)};
        user.encryptPassword = UA_Identity_encryptPassword;
        return true;
    }
    if (UA_Certificate_load(s.certificate.c_str(), &certificate_) != UA_STATUSCODE_GOOD) {
        err << "ua-client: cannot read the user certificate " << s.certificate << "\n";
        return false;
    }
    // The match is tested only after the key has loaded; both failures share one message.
    if (UA_PrivateKey_load(s.key.c_str(), &key_) != UA_STATUSCODE_GOOD ||
        !UA_PrivateKey_matches(&key_, &certificate_)) {
        err << "ua-client: " << s.key << " is no private key of the user certificate\n";
        return false;
    }
    user.kind = UA_CLIENTUSER_CERTIFICATE;
    // Shares the bytes of certificate_, so this object must outlive the client's use of config.
    user.certificate = certificate_.der;
    user.sign = UA_Identity_sign;
    user.signContext = &key_;
    return true;
}

}  // namespace uaclient
