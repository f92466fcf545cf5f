/* The user file: the names and passwords that a server accepts in
 * UserNameIdentityTokens, as salted hashes. Plain C declarations.
 *
 * One line per user:
 *
 *   name:pbkdf2-sha256:iterations:salt:hash[:roles]
 *
 * salt and hash in base64 (16 and 32 bytes), iterations at least
 * UA_USERS_MIN_ITERATIONS, roles an optional comma-separated list for the
 * application's access control. A name is 1 to UA_USER_MAX_NAME bytes
 * without ':', '#', white space or control characters. Empty lines and
 * lines that start with '#' are passed over. The hash is PBKDF2 with
 * HMAC-SHA-256 (OpenSSL's) of the password with the user's random salt; no
 * password is ever kept in clear.
 *
 * Without OpenSSL (UA_SECURITY off) every function answers
 * UA_STATUSCODE_BADNOTSUPPORTED. */
#ifndef UA_USERS_H
#define UA_USERS_H

#include <stddef.h>

#include "ua_statuscodes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UA_USER_MAX_NAME 64u
#define UA_USER_MAX_ROLES 255u
#define UA_USER_SALT_LENGTH 16u
#define UA_USER_HASH_LENGTH 32u
#define UA_USERS_MIN_ITERATIONS 10000u
#define UA_USERS_MAX_ITERATIONS 10000000u
#define UA_USERS_DEFAULT_ITERATIONS 210000u
#define UA_USERS_DEFAULT_MAX_USERS 1024u
#define UA_USERS_MAX_FILE_SIZE (1024u * 1024u)
#define UA_USER_MAX_PASSWORD 1024u

typedef struct UA_User {
    char name[UA_USER_MAX_NAME + 1];   /* NUL-terminated */
    char roles[UA_USER_MAX_ROLES + 1]; /* NUL-terminated, may be empty */
    UA_UInt32 iterations;
    UA_Byte salt[UA_USER_SALT_LENGTH];
    UA_Byte hash[UA_USER_HASH_LENGTH];
} UA_User;

typedef struct UA_UserFile {
    UA_User* users; /* the library's heap */
    size_t count;
    size_t maxUsers;       /* a line more: BadResourceUnavailable */
    UA_UInt32 errorLine;   /* the line the last parse or load refused, 1 first; 0: none */
    const char* errorText; /* what was wrong with it (a static string); null: nothing */
} UA_UserFile;

/* Empty, for at most maxUsers users (0: UA_USERS_DEFAULT_MAX_USERS). */
UA_EXPORT void UA_UserFile_init(UA_UserFile* file, size_t maxUsers);
/* Reads the lines of text into the file, in place of what it held.
 * BadDecodingError for a line that is not a user (errorLine and errorText
 * say which and why; the file is then empty), BadResourceUnavailable for
 * more than maxUsers users, BadOutOfMemory. A name given twice is refused. */
UA_EXPORT UA_StatusCode UA_UserFile_parse(UA_UserFile* file, const char* text, size_t length);
/* The same from the file at path: BadNotFound when it cannot be read,
 * BadEncodingLimitsExceeded when it is larger than UA_USERS_MAX_FILE_SIZE. */
UA_EXPORT UA_StatusCode UA_UserFile_load(UA_UserFile* file, const char* path);
/* Writes the users to path through a temporary file beside it (mode
 * 0600), renamed over it. BadInternalError when it cannot be written. */
UA_EXPORT UA_StatusCode UA_UserFile_save(const UA_UserFile* file, const char* path);
/* Adds the user, or replaces the password (and roles) of the user of that
 * name, with a new random salt; iterations 0: the default. BadInvalidArgument
 * for a name or roles not allowed, an empty password, one longer than
 * UA_USER_MAX_PASSWORD or with a NUL byte (HMAC would take "pw" and "pw\0"
 * for the same), iterations out of bounds; BadResourceUnavailable
 * when the file is full. */
UA_EXPORT UA_StatusCode UA_UserFile_set(UA_UserFile* file, const char* name, const UA_Byte* password,
                                        size_t passwordLength, const char* roles, UA_UInt32 iterations);
/* BadNotFound when there is no such user. */
UA_EXPORT UA_StatusCode UA_UserFile_remove(UA_UserFile* file, const char* name);
/* Checks a name and password: GOOD and *user the entry when they match,
 * else BadUserAccessDenied (and *user null), whether the name is unknown or
 * the password wrong; an unknown name costs a hash as well. The hashes are
 * compared in constant time. */
UA_EXPORT UA_StatusCode UA_UserFile_check(const UA_UserFile* file, const UA_Byte* name, size_t nameLength,
                                          const UA_Byte* password, size_t passwordLength, const UA_User** user);
/* Releases the users, their hashes overwritten first. */
UA_EXPORT void UA_UserFile_clear(UA_UserFile* file);

#ifdef __cplusplus
}
#endif

#endif
