// ua-client's user: --user NAME with the password from --password-file or
// the terminal (echo off) or standard input, or --user-certificate and
// --user-key; anonymous without them.
#pragma once

#include <ostream>
#include <string>

#include "ua_client.h"
#include "ua_identity.h"

namespace uaclient {

struct UserSettings {
    std::string name;
    std::string password_file;
    std::string certificate;
    std::string key;
    bool any() const { return !name.empty() || !password_file.empty() || !certificate.empty() || !key.empty(); }
};

// What config.user points into while the client runs; cleared (the
// password overwritten) when it goes.
class UserIdentity {
  public:
    UserIdentity();
    ~UserIdentity();
    UserIdentity(const UserIdentity&) = delete;
    UserIdentity& operator=(const UserIdentity&) = delete;
    // Reads what the settings name and sets config->user; false after a
    // message on err.
    bool set_up(const UserSettings& settings, UA_ClientConfig* config, std::ostream& err);

  private:
    char password_[UA_USER_MAX_PASSWORD + 2];
    UA_Certificate certificate_;
    UA_PrivateKey key_;
};

}  // namespace uaclient
