// ua-cert as a program: what it writes, parsed back with OpenSSL (names,
// key usage, key size, signature, validity, file modes) and taken by the
// certificate store; its usage errors and its refusal to overwrite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pki.h"
#include "ua_security.h"
#include "ua_users.h"

namespace {

// What one run of ua-cert left behind. The status starts at -1, which no exit code can equal, and
// stays so for a program that was ended by a signal.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs ua-cert with the arguments, standard output and error into files,
// `input` on standard input (a file, so no terminal).
Outcome run(const pki::TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    // Both files lie in the test's own directory, so a test that counts the files there has to
    // allow for them.
    const std::string out = dir / "stdout", err = dir / "stderr";
    // Empty input means end of file at the first read, not a wait for someone to type. A stdin
    // file is made only when there is something to put in it.
    const std::string in = input.empty() ? "/dev/null" : dir / "stdin";
    if (!input.empty()) pki::write_file(in, pki::Bytes(input.begin(), input.end()));
    const pid_t pid = fork();
    if (pid == 0) {
        // The files are opened before the chdir and moved onto descriptors 0, 1 and 2, which
        // survive execv, so the program inherits them.
        const int i = open(in.c_str(), O_RDONLY);
        dup2(i, 0);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // The tests pass bare names such as "cert" and "key"; running in the directory makes those
        // land there. _exit rather than exit keeps the forked copy of the test program from
        // running its exit handlers or writing out buffered test output a second time.
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // argv borrows the characters of args, which stay alive until execv replaces the process.
        // execv needs the closing null pointer to find the end.
        std::vector<char*> argv = {const_cast<char*>(UA_CERT_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(UA_CERT_PROGRAM, argv.data());
        // Reached only when execv failed. 127 differs from the 0, 1 and 2 that the tests expect,
        // so a program that could not start is not taken for one that refused.
        _exit(127);
    }
    Outcome r;
    int status = 0;
    // Waiting first means the program has ended and its output files are complete before they are
    // read.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const pki::Bytes o = pki::read_file(out), e = pki::read_file(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// Reads one certificate in either encoding. Bytes that do not parse give an empty Cert, which the
// callers test as a boolean.
pki::Cert parse(const pki::Bytes& bytes, bool pem) {
    if (!pem) {
        // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy of its
        // own.
        const unsigned char* p = bytes.data();
        return pki::Cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    }
    // The BIO only looks at the bytes and does not copy them. The parsed certificate keeps its own
    // data, so the BIO can go before the certificate is returned.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    pki::Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// The subjectAltName entries as "URI:...", "DNS:...", "IP:a.b.c.d" or "IP:16 bytes".
std::vector<std::string> alt_names(X509* cert) {
    std::vector<std::string> out;
    // The decoded list belongs to this function and is freed below. Without the extension it is
    // null; the count of a null stack is -1, so the loop does not run and the result is empty.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_URI || n->type == GEN_DNS) {
            // ASN.1 strings carry a length and need not end in a null byte, so the text is built
            // from pointer and length.
            const ASN1_IA5STRING* s = n->type == GEN_URI ? n->d.uniformResourceIdentifier : n->d.dNSName;
            out.push_back((n->type == GEN_URI ? "URI:" : "DNS:") +
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)));
        } else if (n->type == GEN_IPADD) {
            const unsigned char* ip = ASN1_STRING_get0_data(n->d.iPAddress);
            const int length = ASN1_STRING_length(n->d.iPAddress);
            out.push_back(length == 4 ? "IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                                            std::to_string(ip[2]) + "." + std::to_string(ip[3])
                                      : "IP:" + std::to_string(length) + " bytes");
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

TEST(UaCert, WritesTheCertificateTheStandardAsksFor) {
    struct Case {
        const char* format;
        const char* bits;
        int expected_bits;
    };
    // Two rounds cover both formats and two key sizes. Each has a fresh directory, since ua-cert
    // refuses to write over the files of the round before.
    for (const Case& c : {Case{"der", "2048", 2048}, Case{"pem", "3072", 3072}}) {
        pki::TempDir dir;
        // The three hosts are of three kinds, a DNS name, an IPv4 and an IPv6 address, and each
        // has to end up as the matching kind of alternative name.
        const Outcome r = run(dir, {"--uri",         "urn:plant:line1:server",
                                    "--host",        "plant.example",
                                    "--host",        "10.1.2.3",
                                    "--host",        "::1",
                                    "--name",        "Line 1 server",
                                    "--bits",        c.bits,
                                    "--days",        "30",
                                    "--format",      c.format,
                                    "--certificate", "cert",
                                    "--private-key", "key"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("thumbprint"), std::string::npos);
        EXPECT_EQ(r.out.find("PRIVATE"), std::string::npos);  // nothing of the key is shown

        const bool pem = std::string(c.format) == "pem";
        pki::Cert cert = parse(pki::read_file(dir / "cert"), pem);
        ASSERT_TRUE(cert) << c.format;
        // Compared as a whole list, so the order counts too: the URI first, then the hosts as they
        // were given. An extra name would fail as well.
        EXPECT_EQ(alt_names(cert.get()), (std::vector<std::string>{"URI:urn:plant:line1:server", "DNS:plant.example",
                                                                   "IP:10.1.2.3", "IP:16 bytes"}));
        // Equality, not a test for single bits: a usage too many fails just as one missing does.
        EXPECT_EQ(X509_get_key_usage(cert.get()),
                  static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT |
                                        KU_DATA_ENCIPHERMENT | KU_KEY_CERT_SIGN));
        EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
        EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert.get())), c.expected_bits);
        EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get())), EVP_PKEY_RSA);
        EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
        EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);  // self-signed
        // The key usage above allows signing certificates, so the 0 cannot come from there. It
        // takes basic constraints saying that this is no CA.
        EXPECT_EQ(X509_check_ca(cert.get()), 0);
        int days = 0, seconds = 0;
        // The difference comes as whole days and the seconds left over. From --days 30 the whole
        // days have to be 30.
        ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
        EXPECT_EQ(days, 30);
        // -1 means the start is not later than now, so the certificate can be used at once; 0
        // would be an error in the comparison.
        EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(cert.get())), -1);
        // Zeroed, so that a missing common name compares as empty text instead of whatever was in
        // the buffer.
        char cn[80] = {0};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
        EXPECT_STREQ(cn, "Line 1 server");

        struct stat st {};
        ASSERT_EQ(stat((dir / "key").c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        UA_Certificate loaded;
        UA_PrivateKey key;
        // The library's own loaders have to take both formats, since this runs for the der round
        // and the pem round alike.
        ASSERT_EQ(UA_Certificate_load((dir / "cert").c_str(), &loaded), UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_PrivateKey_load((dir / "key").c_str(), &key), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_PrivateKey_matches(&key, &loaded));

        // The store takes it once it is trusted, for a server at that host.
        UA_CertificateStore store;
        const std::string root = dir / "pki";
        // The order matters: the layout makes the directories the certificate is written into, and
        // the load comes after the write so that it finds the file.
        UA_CertificateStore_init(&store, root.c_str());
        ASSERT_EQ(UA_CertificateStore_makeLayout(&store), UA_STATUSCODE_GOOD);
        // The bytes come from the loaded certificate and not from the file, so the store gets DER
        // even in the round that wrote PEM.
        pki::write_file(root + "/trusted/certs/server.der",
                        pki::Bytes(loaded.der.data, loaded.der.data + loaded.der.length));
        ASSERT_EQ(UA_CertificateStore_load(&store), UA_STATUSCODE_GOOD);
        const char* uri_text = "urn:plant:line1:server";
        // Borrows the literal, so it is not cleared with the library's objects below.
        const UA_String uri{static_cast<UA_Int32>(std::strlen(uri_text)), (UA_Byte*)uri_text};
        // The host is one of the addresses given with --host, and the URI is the one given with
        // --uri. The check therefore covers the names in the certificate as well as the trust in
        // it.
        const UA_CertificateCheck check{UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256), &uri, "10.1.2.3",
                                        UA_CERTIFICATEROLE_SERVER};
        EXPECT_EQ(UA_CertificateStore_verify(&store, loaded.der.data, static_cast<size_t>(loaded.der.length), &check),
                  UA_STATUSCODE_GOOD);
        UA_CertificateStore_clear(&store);
        UA_Certificate_clear(&loaded);
        UA_PrivateKey_clear(&key);
    }
}

TEST(UaCert, UsageErrorsMakeNoFiles) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // From the fourth case on, the file names are left out as well, yet the message has to be
    // about the option at fault. So a bad value is reported before a missing file name. 1024 and
    // 8192 lie on either side of the allowed 2048 to 4096.
    const Case cases[] = {
        {{"--certificate", "cert", "--private-key", "key"}, "--uri takes the application URI"},
        {{"--uri", "urn:a", "--private-key", "key"}, "--certificate and --private-key name the files"},
        {{"--uri", "urn:a", "--certificate", "same", "--private-key", "same"}, "files of their own"},
        {{"--uri", "urn:a b"}, "--uri takes the application URI"},
        {{"--uri", "urn:a", "--bits", "1024"}, "--bits takes a number from 2048 to 4096"},
        {{"--uri", "urn:a", "--bits", "8192"}, "--bits takes a number from 2048 to 4096"},
        {{"--uri", "urn:a", "--days", "0"}, "--days takes a number from 1 to 36500"},
        {{"--uri", "urn:a", "--format", "xml"}, "--format takes der or pem"},
        {{"--uri", "urn:a", "--host", "two words"}, "--host takes a DNS name or an address"},
        {{"--uri", "urn:a", "--colour"}, "unknown argument --colour"},
        {{"--uri"}, "--uri takes a value"},
    };
    for (const Case& c : cases) {
        pki::TempDir dir;
        const Outcome r = run(dir, c.args);
        // 2 is the status for a wrong command line; a command that was understood but could not be
        // done ends with 1, as in the tests below.
        EXPECT_EQ(r.status, 2) << c.message;
        // rfind with position 0 looks only at the start of the text, so this asks whether the
        // message begins with the program's name.
        EXPECT_EQ(r.err.rfind("ua-cert: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: ua-cert"), std::string::npos);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> left = pki::list_dir(dir.path());
        // run had no input to pass on and so made no stdin file. A third entry would be something
        // ua-cert left behind.
        EXPECT_EQ(left.size(), 2u) << c.message;  // stdout and stderr alone
    }
}

TEST(UaCert, ExistingFilesAreReplacedOnlyWithForce) {
    pki::TempDir dir;
    // Only the certificate is there beforehand. The key could be made, so the refusal has to undo
    // that part too.
    pki::write_file(dir / "cert", std::string("keep me"));
    const std::vector<std::string> args = {"--uri", "urn:a", "--certificate", "cert", "--private-key", "key"};
    const Outcome refused = run(dir, args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("ua-cert: cannot make cert: File exists"), std::string::npos) << refused.err;
    EXPECT_EQ(pki::read_file(dir / "cert"), pki::Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    struct stat st {};
    EXPECT_NE(stat((dir / "key").c_str(), &st), 0);  // the key made for it went again

    // The same arguments once more, so that --force is all that differs between the refusal and
    // the success.
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    ASSERT_EQ(run(dir, forced).status, 0);
    // No --format was given, and the file parses as DER, so der is the default. That it parses at
    // all shows the old text was replaced.
    EXPECT_TRUE(parse(pki::read_file(dir / "cert"), false));
}

TEST(UaCert, HelpAndVersion) {
    pki::TempDir dir;
    const Outcome help = run(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // Help that was asked for goes to standard output with status 0, unlike the usage text after
    // an error, which goes to standard error with status 2.
    EXPECT_EQ(help.out.rfind("usage: ua-cert ", 0), 0u);
    EXPECT_EQ(help.err, "");
    const Outcome version = run(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("ua-cert ") + UA_version() + "\n");
}

}  // namespace

namespace {

// ua-cert user: the file it keeps is what the server reads; the password
// comes from standard input and shows nowhere.
TEST(UaCert, KeepsTheUserFile) {
    pki::TempDir dir;
    const std::string file = dir / "users";
    // The password is the line without its end, and the space inside it belongs to it.
    ASSERT_EQ(
        run(dir, {"user", "add", file, "alice", "--roles", "operator", "--iterations", "10000"}, "s3cret pw\n").status,
        0);
    // This line ends in CR LF, and both have to be dropped: the check further down takes bob with
    // plain "other".
    ASSERT_EQ(run(dir, {"user", "add", file, "bob", "--iterations", "10000"}, "other\r\n").status, 0);
    const Outcome listed = run(dir, {"user", "list", file});
    EXPECT_EQ(listed.status, 0);
    // A user without roles is listed by name alone, with no space after it.
    EXPECT_EQ(listed.out, "alice operator\nbob\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read back through the library, so the test covers the passwords stored in the file and not
    // only the listing.
    UA_UserFile users;
    UA_UserFile_init(&users, 0);
    ASSERT_EQ(UA_UserFile_load(&users, file.c_str()), UA_STATUSCODE_GOOD);
    const UA_User* user = nullptr;
    // Lengths are passed separately, so a newline in a password counts as one of its characters.
    auto check = [&](const char* name, const char* password) {
        return UA_UserFile_check(&users, reinterpret_cast<const UA_Byte*>(name), std::strlen(name),
                                 reinterpret_cast<const UA_Byte*>(password), std::strlen(password), &user);
    };
    EXPECT_EQ(check("alice", "s3cret pw"), UA_STATUSCODE_GOOD);
    EXPECT_EQ(check("bob", "other"), UA_STATUSCODE_GOOD);
    // Shows that the line end was taken off before the password was stored, and that the check
    // does not strip it by itself.
    EXPECT_EQ(check("alice", "s3cret pw\n"), UA_STATUSCODE_BADUSERACCESSDENIED);
    UA_UserFile_clear(&users);

    // Refusals: each leaves the file as it was and exits non-zero.
    const pki::Bytes before = pki::read_file(file);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* says;
    } cases[] = {
        {{"user", "add", file, "carol"}, "", 1, "no password"},
        {{"user", "add", file, "carol"}, "\n", 1, "empty"},
        {{"user", "add", file, "carol"}, std::string(UA_USER_MAX_PASSWORD + 1, 'p') + "\n", 1, "no password"},
        {{"user", "add", file, "ca:rol"}, "pw\n", 1, "not allowed"},
        {{"user", "add", file, "carol", "--iterations", "5"}, "pw\n", 2, "iterations"},
        {{"user", "add", file, "carol", "--colour"}, "pw\n", 2, "usage"},
        {{"user", "add", file, "carol", "s3cret"}, "pw\n", 2, "usage"},  // no password as an argument
        {{"user", "remove", file, "carol"}, "", 1, "no user carol"},
        {{"user", "list", dir / "missing"}, "", 1, "cannot be read"},
        {{"user", "frobnicate", file}, "", 2, "usage"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(dir, c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One case passes the password as an argument; the refusal must not repeat it on standard
        // output.
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
        EXPECT_EQ(pki::read_file(file), before);
    }
    // A malformed file is named with its line, and left alone.
    pki::write_file(dir / "bad", pki::Bytes{'x', ':', 'y', '\n'});
    // The password is fine here, so the refusal can only come from the file, whose first line is
    // named in the message.
    const Outcome bad = run(dir, {"user", "add", dir / "bad", "carol"}, "pw\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad:1: a line needs"), std::string::npos) << bad.err;

    // Removing one user keeps the other's line, which the listing then shows alone.
    ASSERT_EQ(run(dir, {"user", "remove", file, "alice"}).status, 0);
    EXPECT_EQ(run(dir, {"user", "list", file}).out, "bob\n");
}

}  // namespace
