// The client and ua-client against node-opcua servers that this test starts
// on free loopback ports with certificates it makes: the server's
// certificate expired, revoked by a list of the client's store, or naming
// another application URI, each refused with its code (also when the client
// was told to accept the server's certificate); and user names and user
// certificates on every secured policy and mode, a wrong password refused
// with BadUserAccessDenied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "pki.h"
#include "ua_client.h"
#include "ua_security.h"

extern char** environ;

namespace {

using pki::CertFields;

// The application URI node_server.js gives its server.
const char* const kNodeUri = "urn:uatypes:test:node-server";
constexpr long kRevokedSerial = 9;
constexpr int kLifetimeSeconds = 120;  // a server left behind stops on its own

// node_server.js in a folder of its own with the certificate and key given
// (and users, when any), stopped with SIGTERM when the object goes.
class NodeServer {
  public:
    NodeServer(const pki::Bytes& certificate, EVP_PKEY* key, const std::string& users = "") {
        pki::write_file(dir_ / "server_cert.pem", pki::pem(pki::Cert(d2i(certificate)).get()));
        pki::write_file(dir_ / "server_key.pem", pki::pem_private(key));
        if (!users.empty()) pki::write_file(dir_ / "users.json", users);
        const std::string lifetime = std::to_string(kLifetimeSeconds);
        const std::string log = dir_ / "server.log";
        std::vector<std::string> args{UA_TEST_NODE, UA_TEST_NODE_SERVER_SCRIPT, dir_.path(), lifetime, "-"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, UA_TEST_NODE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~NodeServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int waited = 0; waited < 100; ++waited) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // The endpoint URL once the server listens (60 s at most); empty when
    // it did not start.
    const std::string& url() {
        for (int waited = 0; url_.empty() && pid_ > 0 && waited < 600; ++waited) {
            std::ifstream in(dir_ / "url");
            std::getline(in, url_);
            if (url_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // ended early
        }
        return url_;
    }
    std::string log() const {
        const pki::Bytes b = pki::read_file(dir_ / "server.log");
        return std::string(b.begin(), b.end());
    }

  private:
    static X509* d2i(const pki::Bytes& der) {
        const unsigned char* p = der.data();
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    pki::TempDir dir_;
    pid_t pid_ = -1;
    std::string url_;
};

// The client's certificate, key and store in a scratch folder.
struct ClientFiles {
    pki::TempDir dir;
    std::string certificate = dir / "client.der", key = dir / "client.key", store = dir / "pki";
    ClientFiles() {
        CertFields f;
        f.uri = "urn:uatypes:test:pki-client";
        EVP_PKEY* k = pki::shared_key(2048, 0);
        pki::write_file(certificate, pki::der(pki::make_cert(f, k).get()));
        pki::write_file(key, pki::pem_private(k));
        std::filesystem::create_directories(store + "/trusted/certs");
    }
    void trust(const std::string& name, const pki::Bytes& der) const {
        pki::write_file(store + "/trusted/certs/" + name, der);
    }
    // The client's own options of ua-client, then the rest.
    std::vector<std::string> args(const std::vector<std::string>& rest) const {
        std::vector<std::string> a{"--certificate", certificate, "--private-key", key, "--pki", store};
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }
};

// The library's client: connect, session, read of the server's state; the
// first code that is not good.
UA_StatusCode session(const ClientFiles& f, const std::string& url, bool accept) {
    UA_Client c;
    UA_Client_init(&c);
    c.config.timeout = 10000;
    c.config.certificateFile = f.certificate.c_str();
    c.config.privateKeyFile = f.key.c_str();
    c.config.pkiDirectory = f.store.c_str();
    c.config.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    c.config.acceptServerCertificate = accept;
    UA_StatusCode status = UA_Client_connect(&c, url.c_str());
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_createSession(&c);
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_activateSession(&c);
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_closeSession(&c);
    if (c.socket >= 0) UA_Client_disconnect(&c);
    UA_Client_deleteMembers(&c);
    return status;
}

CertFields node_fields(const char* uri = kNodeUri, long serial = 2) {
    CertFields f;
    f.uri = uri;
    f.serial = serial;
    f.dns = {"localhost"};
    f.ips = {"127.0.0.1"};
    return f;
}

TEST(ClientNodePki, TheServersCertificateIsRefusedWithItsCode) {
    EVP_PKEY* server_key = pki::shared_key(2048, 1);
    EVP_PKEY* ca_key = pki::shared_key(2048, 2);
    const pki::Cert ca = pki::make_ca("test ca", ca_key);
    const pki::Crl crl = pki::make_crl(ca.get(), ca_key, {kRevokedSerial});
    CertFields old = node_fields();
    old.not_before_days = -30;
    old.not_after_days = -1;
    const pki::Bytes expired = pki::der(pki::make_cert(old, server_key).get());
    const pki::Bytes revoked =
        pki::der(pki::make_cert(node_fields(kNodeUri, kRevokedSerial), server_key, ca.get(), ca_key).get());
    const pki::Bytes other_uri =
        pki::der(pki::make_cert(node_fields("urn:uatypes:test:someone-else"), server_key).get());
    struct Row {
        const char* name;
        const pki::Bytes& certificate;
        bool trusted;  // the client's store trusts the certificate itself (else the CA and its list)
        bool accept;
        UA_StatusCode expected;
    } const table[] = {
        {"expired", expired, true, false, UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"expired, accepted", expired, false, true, UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"revoked by the CA's list", revoked, false, false, UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"another application URI", other_uri, true, false, UA_STATUSCODE_BADCERTIFICATEURIINVALID},
    };
    // The servers start side by side: node-opcua takes seconds to.
    std::vector<std::unique_ptr<NodeServer>> servers;
    for (const Row& row : table) servers.push_back(std::make_unique<NodeServer>(row.certificate, server_key));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Row& row = table[i];
        NodeServer& server = *servers[i];
        ASSERT_FALSE(server.url().empty()) << row.name << ": node-opcua did not start\n" << server.log();
        const ClientFiles f;
        if (row.trusted) {
            f.trust("server.der", row.certificate);
        } else {
            f.trust("ca.der", pki::der(ca.get()));
            pki::write_file(f.store + "/trusted/crl/ca.crl", pki::der(crl.get()));
        }
        const UA_StatusCode status = session(f, server.url(), row.accept);
        EXPECT_EQ(status, row.expected) << row.name << ": " << UA_StatusCode_name(status);
        // ua-client the same, saying which check failed.
        std::vector<std::string> rest{server.url(), "read", "i=2259", "--value"};
        if (row.accept) rest.insert(rest.begin(), "--accept-server-certificate");
        std::ostringstream out, err;
        EXPECT_NE(uaclient::run(f.args(rest), out, err), 0) << row.name;
        EXPECT_NE(err.str().find(UA_StatusCode_name(row.expected)), std::string::npos) << row.name << ": " << err.str();
    }
}

// One server with a user and any user certificate; ua-client with each
// secured policy and mode it offers, as the user with the right and a wrong
// password and with a user certificate.
TEST(ClientNodePki, UsersOnEveryPolicyAndMode) {
    EVP_PKEY* server_key = pki::shared_key(2048, 1);
    const pki::Bytes certificate = pki::der(pki::make_cert(node_fields(), server_key).get());
    NodeServer server(certificate, server_key, R"({"alice": "alice's password"})");
    const ClientFiles f;
    f.trust("server.der", certificate);
    pki::write_file(f.dir / "right", std::string("alice's password"));
    pki::write_file(f.dir / "wrong", std::string("bob's password"));
    CertFields user;
    user.uri = "urn:uatypes:test:operator";
    user.common_name = "operator";
    EVP_PKEY* user_key = pki::shared_key(2048, 3);
    pki::write_file(f.dir / "user.der", pki::der(pki::make_cert(user, user_key).get()));
    pki::write_file(f.dir / "user.key", pki::pem_private(user_key));
    struct Identity {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;
    } const identities[] = {
        {"right password", {"--user", "alice", "--password-file", f.dir / "right"}, 0, ""},
        {"wrong password", {"--user", "alice", "--password-file", f.dir / "wrong"}, 3, "BadUserAccessDenied"},
        {"user certificate", {"--user-certificate", f.dir / "user.der", "--user-key", f.dir / "user.key"}, 0, ""},
    };
    ASSERT_FALSE(server.url().empty()) << "node-opcua did not start\n" << server.log();
    for (const char* policy : {"Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"})
        for (const char* mode : {"sign", "signandencrypt"})
            for (const Identity& id : identities) {
                std::vector<std::string> rest{"--security-policy", policy, "--security-mode", mode};
                rest.insert(rest.end(), id.args.begin(), id.args.end());
                rest.insert(rest.end(), {server.url(), "read", "i=2259", "--value"});
                std::ostringstream out, err;
                const int status = uaclient::run(f.args(rest), out, err);
                EXPECT_EQ(status, id.status) << policy << " " << mode << " " << id.name << ": " << err.str();
                EXPECT_NE(err.str().find(id.err), std::string::npos)
                    << policy << " " << mode << " " << id.name << ": " << err.str();
                if (id.status == 0) {
                    EXPECT_NE(out.str().find("Running"), std::string::npos) << out.str();
                }
            }
    if (HasFailure()) std::cout << "node-opcua's log:\n" << server.log();
}

}  // namespace
