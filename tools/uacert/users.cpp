// ua-cert user: keeps the user file of a server.
//
//   ua-cert user add FILE NAME [--roles LIST] [--iterations N]
//   ua-cert user remove FILE NAME
//   ua-cert user list FILE
//
// add reads the password from the terminal with echo off (twice), or, when
// standard input is no terminal, its first line; it never takes one as an
// argument and never prints one. FILE is made (mode 0600) when missing.
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "secret_input.h"
#include "ua_users.h"
#include "uacert/users.h"

namespace {

// Edits or prints a server's user file, one verb per run. user_command owns the single
// UA_UserFile, picks the verb by name and argument count, and clears the structure after the verb
// returns. add and remove_user load the file, change it in memory and save it back, so a failure
// before the save leaves the disk untouched; list only loads. Usage errors give status 2, other
// failures 1.
constexpr std::size_t kPasswordRoom = UA_USER_MAX_PASSWORD + 2;

int user_usage(const char* message) {
    std::fprintf(stderr,
                 "ua-cert: %s\n"
                 "usage: ua-cert user add FILE NAME [--roles LIST] [--iterations N]\n"
                 "       ua-cert user remove FILE NAME\n"
                 "       ua-cert user list FILE\n",
                 message);
    return 2;
}

// The password into buffer: its length, or -1 after saying why not.
long read_password(char* buffer) {
    const long n = uatools::read_secret("Password: ", true, buffer, UA_USER_MAX_PASSWORD);
    if (n == -2) std::fprintf(stderr, "ua-cert: the passwords differ\n");
    if (n == -1) std::fprintf(stderr, "ua-cert: no password read (a line of at most %u bytes)\n", UA_USER_MAX_PASSWORD);
    return n < 0 ? -1 : n;
}

// Accepts plain decimal digits within the library's limits and leaves *out alone otherwise.
bool parse_iterations(const char* text, UA_UInt32* out) {
    char* end = nullptr;
    errno = 0;
    // Text that is null or does not start with a digit skips strtoul, so end stays null and the
    // next test refuses it.
    const unsigned long value = text != nullptr && *text >= '0' && *text <= '9' ? std::strtoul(text, &end, 10) : 0;
    if (errno != 0 || end == nullptr || *end != '\0' || value < UA_USERS_MIN_ITERATIONS ||
        value > UA_USERS_MAX_ITERATIONS)
        return false;
    *out = static_cast<UA_UInt32>(value);
    return true;
}

// Loads FILE; a missing file is an empty one when `may_be_new`.
bool load(UA_UserFile* file, const char* path, bool may_be_new) {
    const UA_StatusCode status = UA_UserFile_load(file, path);
    if (status == UA_STATUSCODE_GOOD) return true;
    // Both the library's status and access must say the file is missing before it counts as new;
    // file then goes on as user_command initialised it.
    if (status == UA_STATUSCODE_BADNOTFOUND && may_be_new && access(path, F_OK) != 0) return true;
    // A nonzero errorLine places the fault in the file's text, giving "path:3: reason"; otherwise
    // the message concerns the file as a whole.
    if (file->errorLine != 0)
        std::fprintf(stderr, "ua-cert: %s:%u: %s\n", path, static_cast<unsigned>(file->errorLine), file->errorText);
    else
        std::fprintf(stderr, "ua-cert: %s: %s\n", path,
                     file->errorText != nullptr ? file->errorText : "cannot be read");
    return false;
}

bool save(const UA_UserFile* file, const char* path) {
    if (UA_UserFile_save(file, path) == UA_STATUSCODE_GOOD) return true;
    std::fprintf(stderr, "ua-cert: %s cannot be written\n", path);
    return false;
}

// Checks the options first, then the file, and asks for the password last, so nobody types one
// only to learn that the command or the file was bad.
int add(UA_UserFile* file, const char* path, const char* name, int argc, char** argv) {
    std::string roles;
    UA_UInt32 iterations = UA_USERS_DEFAULT_ITERATIONS;
    // Options come in pairs of name and value: with three arguments, i = 2 finds no value after it
    // and ends in a usage error.
    for (int i = 0; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) return user_usage("an option lacks its value");
        if (std::strcmp(argv[i], "--roles") == 0)
            roles = value;
        else if (std::strcmp(argv[i], "--iterations") != 0)
            return user_usage("unknown option");
        else if (!parse_iterations(value, &iterations))
            return user_usage("--iterations: 10000 to 10000000");
    }
    if (!load(file, path, true)) return 1;
    char password[kPasswordRoom];
    const long length = read_password(password);
    // Starts as an error, so that status cannot read as good when no password came and
    // UA_UserFile_set was skipped.
    UA_StatusCode status = UA_STATUSCODE_BADINVALIDARGUMENT;
    if (length > 0)
        status = UA_UserFile_set(file, name, reinterpret_cast<const UA_Byte*>(password),
                                 static_cast<std::size_t>(length), roles.c_str(), iterations);
    // Wipes the password before any of the returns below; unlike a plain memset, OPENSSL_cleanse
    // is not optimised away.
    OPENSSL_cleanse(password, sizeof password);
    if (length == 0) std::fprintf(stderr, "ua-cert: the password is empty\n");
    // A negative length was already explained by read_password, so only the empty password gets
    // its message here.
    if (length <= 0) return 1;
    if (status != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "ua-cert: %s\n",
                     status == UA_STATUSCODE_BADRESOURCEUNAVAILABLE
                         ? "the user file is full"
                         : "the name or roles have a byte not allowed (':', '#', space, control), or the "
                           "password holds a NUL byte");
        return 1;
    }
    if (!save(file, path)) return 1;
    std::printf("ua-cert: user %s set in %s\n", name, path);
    return 0;
}

// A missing file is an error here, since there is no user in it to remove.
int remove_user(UA_UserFile* file, const char* path, const char* name) {
    if (!load(file, path, false)) return 1;
    if (UA_UserFile_remove(file, name) != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "ua-cert: %s has no user %s\n", path, name);
        return 1;
    }
    if (!save(file, path)) return 1;
    std::printf("ua-cert: user %s removed from %s\n", name, path);
    return 0;
}

int list(UA_UserFile* file, const char* path) {
    if (!load(file, path, false)) return 1;
    for (std::size_t i = 0; i < file->count; ++i)
        std::printf("%s%s%s\n", file->users[i].name, file->users[i].roles[0] != '\0' ? " " : "", file->users[i].roles);
    return 0;
}

}  // namespace

int user_command(int argc, char** argv) {
    if (argc < 2) return user_usage("user: add, remove or list, and the file");
    const std::string verb = argv[0];
    const char* path = argv[1];
    UA_UserFile file;
    UA_UserFile_init(&file, 0);
    int rc = 2;
    // list and remove need an exact count, while add takes three or more and passes the rest on:
    // "add FILE NAME --roles LIST" has argc 5, so add receives 2 arguments from argv + 3.
    if (verb == "list" && argc == 2)
        rc = list(&file, path);
    else if (verb == "remove" && argc == 3)
        rc = remove_user(&file, path, argv[2]);
    else if (verb == "add" && argc >= 3)
        rc = add(&file, path, argv[2], argc - 3, argv + 3);
    else
        rc = user_usage("user: add FILE NAME, remove FILE NAME or list FILE");
    UA_UserFile_clear(&file);
    return rc;
}
