// The user file: parsing and writing its lines, and the PBKDF2 hashes of
// the passwords (OpenSSL's EVP_KDF), compared in constant time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/heap.h"
#include "security/security_internal.h"
#include "ua_users.h"

namespace ua {
namespace {

// Keeps a table of users in memory, reads and writes it as text lines of name, algorithm,
// iterations, salt, hash and optional roles, and checks passwords against it. Parsing replaces the
// whole table and leaves it empty when a line is refused, with the line number and reason kept in
// the file record. Setting and checking a password share derive, so both hash in the same way. The
// table is allocated once for maxUsers entries; that field must not change while the table exists,
// because release wipes the memory by it.
constexpr char kAlgorithm[] = "pbkdf2-sha256";
// The 128 covers what surrounds name and roles: 13 characters of algorithm, up to 8 digits, 24 and
// 44 characters of base64 and 5 colons make 94.
constexpr std::size_t kMaxLine = UA_USER_MAX_NAME + UA_USER_MAX_ROLES + 128;

// The colon separates fields and '#' starts a comment line, so neither may stand in a name. Bytes
// from 0x80 up pass, which lets UTF-8 names through.
bool name_byte(unsigned char c) {
    return c > 0x20 && c != 0x7F && c != ':' && c != '#';
}

bool valid_name(const char* name, std::size_t length) {
    if (length == 0 || length > UA_USER_MAX_NAME) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (!name_byte(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Roles: names of the same bytes as user names, and commas.
bool valid_roles(const char* roles, std::size_t length) {
    if (length > UA_USER_MAX_ROLES) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(roles[i]);
        if (c != ',' && !name_byte(c)) return false;
    }
    return true;
}

UA_StatusCode derive(const UA_Byte* password, std::size_t length, const UA_Byte* salt, UA_UInt32 iterations,
                     UA_Byte out[UA_USER_HASH_LENGTH]) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so this one can go at once; freeing
    // null is allowed when the fetch failed.
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    char digest[] = "SHA256";
    unsigned int iter = iterations;
    // A password of no bytes still needs a valid pointer.
    static const UA_Byte empty = 0;
    // The parameters hold pointers and not copies, so digest, iter, password and salt have to stay
    // alive until EVP_KDF_derive returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<UA_Byte*>(length > 0 ? password : &empty),
                                          length),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<UA_Byte*>(salt), UA_USER_SALT_LENGTH),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, out, UA_USER_HASH_LENGTH, params);
    EVP_KDF_CTX_free(ctx);
    return ok == 1 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

// Base64 of exactly `expected` bytes.
bool decode64(const char* text, std::size_t length, UA_Byte* out, std::size_t expected) {
    // Only the exact padded length passes: 16 bytes need 24 characters and 32 bytes need 44. The
    // limit of 64 characters keeps the decoded output within the 48 bytes of buffer.
    if (length != 4 * ((expected + 2) / 3) || length > 64) return false;
    unsigned char buffer[48];
    const int n = EVP_DecodeBlock(buffer, reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    std::size_t padding = 0;
    while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
    // EVP_DecodeBlock counts padding as zero bytes: 24 characters ending in "==" give 18, less 2
    // is 16, and 44 ending in one '=' give 33, less 1 is 32.
    if (n < 0 || static_cast<std::size_t>(n) - padding != expected) return false;
    std::memcpy(out, buffer, expected);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return true;
}

bool parse_iterations(const char* text, std::size_t length, UA_UInt32* out) {
    // Eight digits give at most 99999999, so value cannot overflow 32 bits before the bounds are
    // checked.
    if (length == 0 || length > 8) return false;
    UA_UInt32 value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<UA_UInt32>(text[i] - '0');
    }
    if (value < UA_USERS_MIN_ITERATIONS || value > UA_USERS_MAX_ITERATIONS) return false;
    *out = value;
    return true;
}

struct Field {
    const char* text;
    std::size_t length;
};

// Splits a line at ':' into at most 6 fields; the count, or 7 for more.
std::size_t split(const char* line, std::size_t length, Field fields[6]) {
    std::size_t count = 0, start = 0;
    // i runs up to length itself, so the end of the line closes the last field as a colon would.
    // "a:b" gives two fields, "a:" gives "a" and an empty one, and an empty line gives one empty
    // field.
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && line[i] != ':') continue;
        if (count == 6) return 7;
        fields[count++] = Field{line + start, i - start};
        start = i + 1;
    }
    return count;
}

// Returns null on success, otherwise a fixed text with the reason. On failure *user may be partly
// filled, so the caller must not count the entry.
const char* parse_line(const char* line, std::size_t length, UA_User* user) {
    Field f[6];
    const std::size_t n = split(line, length, f);
    if (n < 5 || n > 6) return "a line needs name:algorithm:iterations:salt:hash[:roles]";
    if (!valid_name(f[0].text, f[0].length)) return "the user name is empty, too long or has a byte not allowed";
    if (f[1].length != sizeof kAlgorithm - 1 || std::memcmp(f[1].text, kAlgorithm, f[1].length) != 0)
        return "the algorithm is not pbkdf2-sha256";
    if (!parse_iterations(f[2].text, f[2].length, &user->iterations)) return "the iteration count is out of bounds";
    if (!decode64(f[3].text, f[3].length, user->salt, UA_USER_SALT_LENGTH)) return "the salt is not 16 bytes of base64";
    if (!decode64(f[4].text, f[4].length, user->hash, UA_USER_HASH_LENGTH)) return "the hash is not 32 bytes of base64";
    if (n == 6 && !valid_roles(f[5].text, f[5].length)) return "the roles are too long or have a byte not allowed";
    std::memcpy(user->name, f[0].text, f[0].length);
    user->name[f[0].length] = '\0';
    const std::size_t roles = n == 6 ? f[5].length : 0;
    if (roles > 0) std::memcpy(user->roles, f[5].text, roles);
    user->roles[roles] = '\0';
    return nullptr;
}

// HMAC pads its key with zeros, so "pw" and "pw\0" would hash alike: a
// password holds no NUL byte.
bool has_nul(const UA_Byte* password, std::size_t length) {
    // The length is tested first because UA_UserFile_check may pass a null password with length 0.
    return length > 0 && std::memchr(password, 0, length) != nullptr;
}

// The lengths have to agree before the bytes are compared, so "ann" does not find "anna". The
// result points into the table and lets the caller change the entry even though file is const.
UA_User* find(const UA_UserFile* file, const char* name, std::size_t length) {
    for (std::size_t i = 0; i < file->count; ++i) {
        UA_User& u = file->users[i];
        if (std::strlen(u.name) == length && std::memcmp(u.name, name, length) == 0) return &u;
    }
    return nullptr;
}

void release(UA_UserFile* file) {
    if (file->users != nullptr) {
        // Wipes the full capacity and not just the counted entries, since a line refused halfway
        // may have left a salt or hash in the slot after the last user.
        OPENSSL_cleanse(file->users, file->maxUsers * sizeof(UA_User));
        heap_free(file->users);
    }
    file->users = nullptr;
    file->count = 0;
}

// Allocates room for maxUsers entries at once, so adding a user does not move the others.
bool ensure_table(UA_UserFile* file) {
    if (file->users != nullptr) return true;
    file->users = static_cast<UA_User*>(heap_alloc(file->maxUsers * sizeof(UA_User)));
    return file->users != nullptr;
}

// Drops the users read so far as well: one bad line leaves an empty table, not half a file.
UA_StatusCode refuse(UA_UserFile* file, UA_UInt32 line, const char* why, UA_StatusCode status) {
    release(file);
    file->errorLine = line;
    file->errorText = why;
    return status;
}

UA_StatusCode parse_text(UA_UserFile* file, const char* text, std::size_t length) {
    UA_UInt32 number = 0;
    std::size_t start = 0;
    while (start < length) {
        const void* nl = std::memchr(text + start, '\n', length - start);
        const std::size_t end = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : length;
        std::size_t line_length = end - start;
        const char* line = text + start;
        // Moved on before the continue statements below, so skipped lines still advance; number is
        // raised for them too, and error lines match what an editor shows.
        start = end + 1;
        ++number;
        if (line_length > 0 && line[line_length - 1] == '\r') --line_length;
        if (line_length == 0 || line[0] == '#') continue;
        // Tested after blank and comment lines were skipped, so a comment may be longer than
        // kMaxLine.
        if (line_length > kMaxLine) return refuse(file, number, "the line is too long", UA_STATUSCODE_BADDECODINGERROR);
        if (file->count == file->maxUsers)
            return refuse(file, number, "more users than allowed", UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
        if (!ensure_table(file)) return refuse(file, 0, "out of memory", UA_STATUSCODE_BADOUTOFMEMORY);
        UA_User& user = file->users[file->count];
        const char* why = parse_line(line, line_length, &user);
        // The new entry is not counted yet, so find compares its name only with earlier lines.
        if (why == nullptr && find(file, user.name, std::strlen(user.name)) != nullptr)
            why = "the user name is given twice";
        if (why != nullptr) return refuse(file, number, why, UA_STATUSCODE_BADDECODINGERROR);
        ++file->count;
    }
    return UA_STATUSCODE_GOOD;
}

// write may take only part of the data or be interrupted by a signal, so the loop goes on with the
// rest; a result of 0 counts as a failure and cannot loop forever.
bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One user's line, NUL-terminated, into line (kMaxLine + 2 bytes).
std::size_t format_line(const UA_User& u, char* line) {
    // EVP_EncodeBlock adds a NUL: 16 bytes take 24 + 1 characters and 32 bytes take 44 + 1, which
    // fit.
    char salt[32], hash[48];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salt), u.salt, UA_USER_SALT_LENGTH);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(hash), u.hash, UA_USER_HASH_LENGTH);
    // The colon before the roles is written only when there are any, so a user without roles gets
    // five fields, which parse_line accepts.
    const int n =
        std::snprintf(line, kMaxLine + 2, "%s:%s:%u:%s:%s%s%s\n", u.name, kAlgorithm,
                      static_cast<unsigned>(u.iterations), salt, hash, u.roles[0] != '\0' ? ":" : "", u.roles);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace
}  // namespace ua

using namespace ua;

void UA_UserFile_init(UA_UserFile* file, size_t maxUsers) {
    if (file == nullptr) return;
    *file = UA_UserFile{};
    file->maxUsers = maxUsers != 0 ? maxUsers : UA_USERS_DEFAULT_MAX_USERS;
}

// A maxUsers of 0 is refused, as in a record that was only zeroed and not initialised. The old
// users are released before the text is read, so they are gone even when parsing fails.
UA_StatusCode UA_UserFile_parse(UA_UserFile* file, const char* text, size_t length) {
    if (file == nullptr || (text == nullptr && length > 0) || file->maxUsers == 0)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    release(file);
    file->errorLine = 0;
    file->errorText = nullptr;
    return parse_text(file, text, length);
}

UA_StatusCode UA_UserFile_load(UA_UserFile* file, const char* path) {
    if (file == nullptr || path == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ByteString bytes;
    UA_StatusCode status = read_file(path, UA_USERS_MAX_FILE_SIZE, &bytes);
    if (status != UA_STATUSCODE_GOOD) {
        release(file);
        file->errorLine = 0;
        file->errorText = status == UA_STATUSCODE_BADNOTFOUND ? "the file cannot be read" : "the file is too large";
        return status;
    }
    status = UA_UserFile_parse(file, reinterpret_cast<const char*>(bytes.data),
                               bytes.length > 0 ? static_cast<std::size_t>(bytes.length) : 0);
    // Wipes the raw text, which held the salts and hashes, whether or not parsing succeeded.
    release_secret(&bytes);
    return status;
}

// Writes a temporary file beside the target and renames it, so a reader of path sees the old file
// or the complete new one. Only the users are written; comments of a file parsed earlier are lost.
UA_StatusCode UA_UserFile_save(const UA_UserFile* file, const char* path) {
    if (file == nullptr || path == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    char temporary[4096];
    if (std::snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, static_cast<long>(getpid())) >=
        static_cast<int>(sizeof temporary))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return UA_STATUSCODE_BADINTERNALERROR;
    bool ok = true;
    char line[kMaxLine + 2];
    for (std::size_t i = 0; i < file->count && ok; ++i) ok = write_all(fd, line, format_line(file->users[i], line));
    OPENSSL_cleanse(line, sizeof line);
    // fsync stands before && ok, so it runs even after a failed write, as close does on the next
    // line. Syncing before the rename keeps the new name from pointing at data not yet on disk.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temporary, path) == 0) return UA_STATUSCODE_GOOD;
    unlink(temporary);
    return UA_STATUSCODE_BADINTERNALERROR;
}

UA_StatusCode UA_UserFile_set(UA_UserFile* file, const char* name, const UA_Byte* password, size_t passwordLength,
                              const char* roles, UA_UInt32 iterations) {
    if (file == nullptr || name == nullptr || password == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (roles == nullptr) roles = "";
    if (iterations == 0) iterations = UA_USERS_DEFAULT_ITERATIONS;
    const std::size_t name_length = std::strlen(name);
    if (!valid_name(name, name_length) || !valid_roles(roles, std::strlen(roles)) || passwordLength == 0 ||
        passwordLength > UA_USER_MAX_PASSWORD || has_nul(password, passwordLength) ||
        iterations < UA_USERS_MIN_ITERATIONS || iterations > UA_USERS_MAX_ITERATIONS)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Zeroed because the copies below leave out the terminating NUL of name and roles.
    UA_User fresh{};
    std::memcpy(fresh.name, name, name_length);
    std::memcpy(fresh.roles, roles, std::strlen(roles));
    fresh.iterations = iterations;
    UA_StatusCode status = UA_Security_random(fresh.salt, sizeof fresh.salt);
    if (status == UA_STATUSCODE_GOOD) status = derive(password, passwordLength, fresh.salt, iterations, fresh.hash);
    // Looked up after hashing, so a failed derivation leaves the table as it was. An existing user
    // is overwritten in place and needs no free slot, even in a full table.
    UA_User* slot = find(file, name, name_length);
    if (status == UA_STATUSCODE_GOOD && slot == nullptr) {
        if (file->count == file->maxUsers)
            status = UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
        else if (!ensure_table(file))
            status = UA_STATUSCODE_BADOUTOFMEMORY;
        else
            slot = &file->users[file->count++];
    }
    if (status == UA_STATUSCODE_GOOD) *slot = fresh;
    OPENSSL_cleanse(&fresh, sizeof fresh);
    return status;
}

UA_StatusCode UA_UserFile_remove(UA_UserFile* file, const char* name) {
    if (file == nullptr || name == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_User* user = find(file, name, std::strlen(name));
    if (user == nullptr) return UA_STATUSCODE_BADNOTFOUND;
    UA_User* last = &file->users[file->count - 1];
    // Moves the later entries down by one and keeps their order: removing index 1 of 5 moves 3.
    // Pointers that UA_UserFile_check gave out earlier may then show another user.
    std::memmove(user, user + 1, static_cast<std::size_t>(last - user) * sizeof(UA_User));
    // After the move the last slot still holds a copy of the final user, or the removed one itself
    // if it was last.
    OPENSSL_cleanse(last, sizeof *last);
    --file->count;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_UserFile_check(const UA_UserFile* file, const UA_Byte* name, size_t nameLength,
                                const UA_Byte* password, size_t passwordLength, const UA_User** user) {
    if (user != nullptr) *user = nullptr;
    if (file == nullptr || user == nullptr || (name == nullptr && nameLength > 0) ||
        (password == nullptr && passwordLength > 0))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_User* entry =
        nameLength <= UA_USER_MAX_NAME ? find(file, reinterpret_cast<const char*>(name), nameLength) : nullptr;
    // An unknown name costs as much as a known one: a hash with a salt of
    // zeros and the iterations the file's first user takes.
    static const UA_Byte no_salt[UA_USER_SALT_LENGTH] = {};
    const UA_UInt32 iterations = entry != nullptr  ? entry->iterations
                                 : file->count > 0 ? file->users[0].iterations
                                                   : UA_USERS_DEFAULT_ITERATIONS;
    UA_Byte hash[UA_USER_HASH_LENGTH];
    // Such a password is still hashed, as an empty one, so the refusal comes after the same
    // derivation as for a wrong password.
    const bool too_long = passwordLength > UA_USER_MAX_PASSWORD || has_nul(password, passwordLength);
    const UA_StatusCode status =
        derive(password, too_long ? 0 : passwordLength, entry != nullptr ? entry->salt : no_salt, iterations, hash);
    // An unknown name, an empty password and a wrong password all end in BadUserAccessDenied, so
    // the caller cannot tell them apart by the status.
    const bool same = status == UA_STATUSCODE_GOOD && entry != nullptr && !too_long && passwordLength > 0 &&
                      CRYPTO_memcmp(hash, entry->hash, sizeof hash) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!same) return UA_STATUSCODE_BADUSERACCESSDENIED;
    *user = entry;
    return UA_STATUSCODE_GOOD;
}

// maxUsers is kept, so the record can be parsed into again without another init.
void UA_UserFile_clear(UA_UserFile* file) {
    if (file == nullptr) return;
    release(file);
    file->errorLine = 0;
    file->errorText = nullptr;
}
