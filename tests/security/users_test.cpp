// The user file: a round trip through a real file (add, save, load, check),
// the checks that must refuse, malformed lines each refused with the line
// and the reason, and the bounds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "pki.h"
#include "ua_users.h"

namespace {

// The lowest count the file allows, to keep the tests quick.
constexpr UA_UInt32 kIterations = UA_USERS_MIN_ITERATIONS;

// Owns one UA_UserFile for the scope of a test: the destructor clears it, also when a failed
// ASSERT leaves the test early. The helpers turn strings into the pointer and length the calls
// take, so a password may hold a NUL.
struct Users {
    UA_UserFile file;
    // A max of 0 still leaves room: the round trip adds three users with it.
    explicit Users(size_t max = 0) { UA_UserFile_init(&file, max); }
    ~Users() { UA_UserFile_clear(&file); }
    UA_StatusCode set(const char* name, const std::string& password, const char* roles = "") {
        return UA_UserFile_set(&file, name, reinterpret_cast<const UA_Byte*>(password.data()), password.size(), roles,
                               kIterations);
    }
    // found starts as null and is copied out whatever the status, so a record the caller got from
    // an earlier check is replaced after a refusal too.
    UA_StatusCode check(const std::string& name, const std::string& password, const UA_User** user = nullptr) {
        const UA_User* found = nullptr;
        const UA_StatusCode status =
            UA_UserFile_check(&file, reinterpret_cast<const UA_Byte*>(name.data()), name.size(),
                              reinterpret_cast<const UA_Byte*>(password.data()), password.size(), &found);
        if (user != nullptr) *user = found;
        return status;
    }
    UA_StatusCode parse(const std::string& text) { return UA_UserFile_parse(&file, text.data(), text.size()); }
};

TEST(UserFile, RoundTripThroughAFile) {
    pki::TempDir dir;
    const std::string path = dir / "users";
    {
        // The writer has its own scope and is cleared before the load, so what the later checks
        // see came from the disk.
        Users users;
        ASSERT_EQ(users.set("alice", "correct horse", "operator,engineer"), UA_STATUSCODE_GOOD);
        ASSERT_EQ(users.set("bob", "hunter2"), UA_STATUSCODE_GOOD);
        ASSERT_EQ(users.set("carol", "x"), UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_UserFile_remove(&users.file, "carol"), UA_STATUSCODE_GOOD);
        EXPECT_EQ(UA_UserFile_remove(&users.file, "carol"), UA_STATUSCODE_BADNOTFOUND);
        ASSERT_EQ(users.set("bob", "new password"), UA_STATUSCODE_GOOD);  // replaced, not added
        // Three names were added and one removed; had the second set for bob appended an entry,
        // this would be 3.
        EXPECT_EQ(users.file.count, 2u);
        ASSERT_EQ(UA_UserFile_save(&users.file, path.c_str()), UA_STATUSCODE_GOOD);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const pki::Bytes text = pki::read_file(path);
    const std::string content(text.begin(), text.end());
    // The replaced password is searched for as well. The "x" of carol is left out, since a single
    // letter may turn up in the base64 fields.
    for (const char* secret : {"correct horse", "hunter2", "new password"})
        EXPECT_EQ(content.find(secret), std::string::npos) << "a password is in the file";

    Users loaded;
    ASSERT_EQ(UA_UserFile_load(&loaded.file, path.c_str()), UA_STATUSCODE_GOOD);
    const UA_User* user = nullptr;
    EXPECT_EQ(loaded.check("alice", "correct horse", &user), UA_STATUSCODE_GOOD);
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user->roles, "operator,engineer");
    EXPECT_EQ(loaded.check("bob", "new password"), UA_STATUSCODE_GOOD);
    // The NUL row gives its length, 13 characters plus the NUL, because a string built from the
    // bare literal would stop at the NUL and equal the right password.
    struct Refused {
        const char* name;
        std::string password;
    } refused[] = {
        {"bob", "hunter2"},                             // the replaced password
        {"alice", "correct hors"},                      // one byte short
        {"alice", "correct horsf"},                     // one byte wrong
        {"alice", ""},                                  // empty
        {"carol", "x"},                                 // removed
        {"mallory", "correct horse"},                   // unknown
        {"alic", "correct horse"},                      // a prefix of a name
        {"alice", std::string("correct horse\0", 14)},  // a NUL after it
    };
    // An unknown name and a wrong password must give the same code, so the answer does not tell
    // which names exist. When the loop starts, user still points at the record of alice.
    for (const Refused& r : refused) {
        EXPECT_EQ(loaded.check(r.name, r.password, &user), UA_STATUSCODE_BADUSERACCESSDENIED) << r.name;
        EXPECT_EQ(user, nullptr);
    }
    // The same password with another salt hashes differently.
    Users again;
    // Password and iteration count are those of the loaded alice, which leaves the salt to make
    // the hashes differ. She was the first user set in both files, hence entry 0.
    ASSERT_EQ(again.set("alice", "correct horse"), UA_STATUSCODE_GOOD);
    EXPECT_NE(std::memcmp(again.file.users[0].salt, loaded.file.users[0].salt, UA_USER_SALT_LENGTH), 0);
    EXPECT_NE(std::memcmp(again.file.users[0].hash, loaded.file.users[0].hash, UA_USER_HASH_LENGTH), 0);
}

TEST(UserFile, MalformedLinesAreRefusedWithLineAndReason) {
    // A line this build wrote, to take apart.
    Users source;
    // Set without roles, so the saved line ends with the hash; the split below counts on that.
    ASSERT_EQ(source.set("alice", "pw"), UA_STATUSCODE_GOOD);
    pki::TempDir dir;
    const std::string path = dir / "users";
    ASSERT_EQ(UA_UserFile_save(&source.file, path.c_str()), UA_STATUSCODE_GOOD);
    const pki::Bytes bytes = pki::read_file(path);
    std::string good(bytes.begin(), bytes.end());
    good.pop_back();  // the newline
    // The fields are cut from the end. In "a:b:c:S:H" the last colon is at 7, so hash_at is 8; the
    // next search starts at 6, the end of the salt, finds the colon at 5 and gives salt_at 6. The
    // salt is then 8 - 1 - 6 = 1 character long.
    const size_t hash_at = good.rfind(':') + 1;
    const size_t salt_at = good.rfind(':', hash_at - 2) + 1;
    const std::string head = good.substr(0, salt_at);  // name:algorithm:iterations:
    const std::string salt = good.substr(salt_at, hash_at - 1 - salt_at);
    const std::string hash = good.substr(hash_at);
    const std::string tail = salt + ":" + hash;

    // A row spoils one thing and keeps the rest of the line valid, so the reason can be tied to
    // it. Cutting four characters off the salt or hash keeps the base64 groups whole and makes
    // just the length wrong.
    struct Case {
        const char* what;
        std::string line;
        const char* reason;  // a word the reason must hold
    } cases[] = {
        {"too few fields", "alice:pbkdf2-sha256:10000:" + salt, "name:algorithm"},
        {"too many fields", good + ":roles:more", "name:algorithm"},
        {"empty name", ":pbkdf2-sha256:10000:" + tail, "name"},
        {"name with a space", "al ice:pbkdf2-sha256:10000:" + tail, "name"},
        {"name too long", std::string(UA_USER_MAX_NAME + 1, 'a') + ":pbkdf2-sha256:10000:" + tail, "name"},
        {"another algorithm", "alice:md5:10000:" + tail, "algorithm"},
        {"too few iterations", "alice:pbkdf2-sha256:9999:" + tail, "iteration"},
        {"iterations not a number", "alice:pbkdf2-sha256:1e5:" + tail, "iteration"},
        {"salt too short", head + salt.substr(4) + ":" + hash, "salt"},
        {"salt not base64", head + "!" + salt.substr(1) + ":" + hash, "salt"},
        {"hash too short", head + salt + ":" + hash.substr(4), "hash"},
        {"a clear password", "alice:pbkdf2-sha256:10000:secret:secret", "salt"},
        {"roles with a space", good + ":op erator", "roles"},
        {"a name twice", good + "\n" + good, "twice"},
        {"a line too long", good + ":" + std::string(UA_USER_MAX_ROLES + 200, 'r'), "long"},
    };
    for (const Case& c : cases) {
        Users users;
        // substr(5) drops the five letters of "alice", so bob gets a valid line with her salt and
        // hash ahead of the bad one.
        const std::string text = "# users\n\nbob" + good.substr(5) + "\n" + c.line + "\n";
        EXPECT_EQ(users.parse(text), UA_STATUSCODE_BADDECODINGERROR) << c.what;
        // The valid bob line was read first, yet no user may remain: a refused text leaves nothing
        // half loaded.
        EXPECT_EQ(users.file.count, 0u) << c.what;
        // Line 1 is the comment, 2 empty, 3 bob; a repeated name is on line 5.
        EXPECT_EQ(users.file.errorLine, std::string(c.what) == "a name twice" ? 5u : 4u) << c.what;
        // Fatal, because the next check builds a std::string from the pointer, which must not be
        // null.
        ASSERT_NE(users.file.errorText, nullptr) << c.what;
        EXPECT_NE(std::string(users.file.errorText).find(c.reason), std::string::npos)
            << c.what << ": " << users.file.errorText;
    }
    // The same text with the good line parses, CRLF line ends too.
    Users users;
    EXPECT_EQ(users.parse("# users\r\n" + good + "\r\n"), UA_STATUSCODE_GOOD);
    // A carriage return kept as part of the last field would spoil the hash, so the login is tried
    // too.
    EXPECT_EQ(users.check("alice", "pw"), UA_STATUSCODE_GOOD);
}

TEST(UserFile, BoundsAndArguments) {
    Users two(2);
    ASSERT_EQ(two.set("a", "1"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(two.set("b", "2"), UA_STATUSCODE_GOOD);
    EXPECT_EQ(two.set("c", "3"), UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
    EXPECT_EQ(two.set("a", "4"), UA_STATUSCODE_GOOD);  // replacing needs no room

    Users users;
    const std::string long_password(UA_USER_MAX_PASSWORD + 1, 'p');
    // A row has one bad argument. A colon separates the fields of a saved line and a newline ends
    // it, so neither may be part of a name.
    struct Case {
        const char* name;
        std::string password;
        const char* roles;
        UA_UInt32 iterations;
    } cases[] = {
        {"", "pw", "", kIterations},
        {"a:b", "pw", "", kIterations},
        {"a\nb", "pw", "", kIterations},
        {"alice", "", "", kIterations},
        {"alice", long_password, "", kIterations},
        {"alice", "pw", "a:b", kIterations},
        {"alice", std::string("p\0w", 3), "", kIterations},
        {"alice", "pw", "", UA_USERS_MIN_ITERATIONS - 1},
        {"alice", "pw", "", UA_USERS_MAX_ITERATIONS + 1},
    };
    // Calls UA_UserFile_set directly, as the helper fixes the iteration count that two of the rows
    // vary.
    for (const Case& c : cases)
        EXPECT_EQ(UA_UserFile_set(&users.file, c.name, reinterpret_cast<const UA_Byte*>(c.password.data()),
                                  c.password.size(), c.roles, c.iterations),
                  UA_STATUSCODE_BADINVALIDARGUMENT)
            << c.name << "/" << c.password.size() << "/" << c.roles << "/" << c.iterations;
    EXPECT_EQ(users.file.count, 0u);
    // A password beyond the bound never matches, not even its own prefix.
    ASSERT_EQ(users.set("alice", long_password.substr(0, UA_USER_MAX_PASSWORD)), UA_STATUSCODE_GOOD);
    // The stored password has the greatest length allowed. Were the longer one cut to that length
    // before hashing, it would match.
    EXPECT_EQ(users.check("alice", long_password), UA_STATUSCODE_BADUSERACCESSDENIED);
    EXPECT_EQ(users.check("alice", long_password.substr(0, UA_USER_MAX_PASSWORD)), UA_STATUSCODE_GOOD);

    Users three(1);
    EXPECT_EQ(three.parse("a:x\n"), UA_STATUSCODE_BADDECODINGERROR);
    pki::TempDir dir;
    // The object that just refused a text is used again; a file that does not exist has its own
    // code, apart from the one for malformed content.
    EXPECT_EQ(UA_UserFile_load(&three.file, (dir / "missing").c_str()), UA_STATUSCODE_BADNOTFOUND);
}

}  // namespace
