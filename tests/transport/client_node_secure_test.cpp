// The client with security against node-opcua's server, which the CTest
// fixture started with its secured endpoints on a free port of 127.0.0.1
// (its URL and certificate in UA_TEST_SERVER_DIR): every policy and mode,
// the server's certificate untrusted, accepted on request and trusted.
// The client's key and certificate are made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sstream>

#include "cli.h"
#include "pki.h"
#include "ua_client.h"
#include "ua_security.h"

namespace {

std::string server_url() {
    std::ifstream in(UA_TEST_SERVER_DIR "/url");
    std::string url;
    std::getline(in, url);
    return url;
}

// The client's certificate and key in files, and a store that trusts the
// server's certificate or not.
struct Files {
    pki::TempDir dir;
    std::string certificate = dir / "client.der", key = dir / "client.key", store = dir / "pki";
    explicit Files(bool trust_server) {
        pki::CertFields fields;
        fields.uri = "urn:uatypes:test:secure-client";
        EVP_PKEY* k = pki::shared_key(2048, 0);
        pki::write_file(certificate, pki::der(pki::make_cert(fields, k).get()));
        pki::write_file(key, pki::pem_private(k));
        for (const char* d : {"", "/trusted", "/trusted/certs", "/rejected", "/rejected/certs"})
            std::filesystem::create_directory(store + d);
        if (trust_server)
            pki::write_file(store + "/trusted/certs/server.der", pki::read_file(UA_TEST_SERVER_DIR "/server_cert.der"));
    }
};

// Connects under the mode and policy, opens a session and reads the
// server's state; the first code that is not good.
UA_StatusCode session(const Files& f, UA_UInt32 mode, const char* policy, bool accept = false) {
    UA_Client c;
    UA_Client_init(&c);
    c.config.timeout = 10000;
    c.config.certificateFile = f.certificate.c_str();
    c.config.privateKeyFile = f.key.c_str();
    c.config.pkiDirectory = f.store.c_str();
    c.config.securityMode = mode;
    c.config.securityPolicyUri = policy;
    c.config.acceptServerCertificate = accept;
    UA_StatusCode status = UA_Client_connect(&c, server_url().c_str());
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_createSession(&c);
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_activateSession(&c);
    if (status == UA_STATUSCODE_GOOD) {
        UA_NodeId state;
        UA_NodeId_init(&state);
        state.encodingByte = UA_NODEIDTYPE_FOURBYTE;
        state.identifier.numeric = 2259;  // Server_ServerStatus_State
        UA_Variant value;
        status = UA_Client_readValue(&c, &state, &value);
        UA_Variant_deleteMembers(&value);
    }
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_closeSession(&c);
    if (c.socket >= 0) UA_Client_disconnect(&c);
    UA_Client_deleteMembers(&c);
    return status;
}

constexpr UA_UInt32 kSign = UA_MESSAGESECURITYMODE_SIGN;
constexpr UA_UInt32 kEncrypt = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;

TEST(ClientSecureNode, EveryPolicyAndMode) {
    ASSERT_FALSE(server_url().empty()) << "no node-opcua server: its fixture did not start it";
    const Files f(true);
    for (const char* policy : {"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                               "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
                               "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss"})
        for (UA_UInt32 mode : {kSign, kEncrypt})
            EXPECT_EQ(session(f, mode, policy), UA_STATUSCODE_GOOD) << policy << " mode " << mode;
    // The best the server offers.
    EXPECT_EQ(session(f, 0, nullptr), UA_STATUSCODE_GOOD);
}

TEST(ClientSecureNode, AnUntrustedServerIsRefusedUnlessAccepted) {
    ASSERT_FALSE(server_url().empty()) << "no node-opcua server: its fixture did not start it";
    const Files f(false);
    EXPECT_EQ(session(f, kEncrypt, nullptr), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    EXPECT_EQ(pki::list_dir(f.store + "/rejected/certs").size(), 1u) << "the server's certificate is kept there";
    EXPECT_EQ(session(f, kEncrypt, nullptr, true), UA_STATUSCODE_GOOD) << "accepted on request";
}

// ua-client with the same options: trusted, it reads; untrusted, it says
// where the server's certificate went; accepted on request, it reads.
TEST(ClientSecureNode, UaClientOptions) {
    ASSERT_FALSE(server_url().empty()) << "no node-opcua server: its fixture did not start it";
    struct {
        bool trust;
        std::vector<std::string> extra;
        int status;
        const char* err;
    } const table[] = {
        {true, {"--security-mode", "sign", "--security-policy", "Aes256_Sha256_RsaPss"}, 0, ""},
        {false, {}, 1, "rejected/certs"},
        {false, {"--accept-server-certificate"}, 0, ""},
        {true, {"--security-policy", "Basic128"}, 2, "--security-policy takes"},
    };
    for (const auto& row : table) {
        const Files f(row.trust);
        std::vector<std::string> args{"--certificate", f.certificate, "--private-key", f.key, "--pki", f.store};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.insert(args.end(), {server_url(), "read", "i=2259", "--value"});
        std::ostringstream out, err;
        EXPECT_EQ(uaclient::run(args, out, err), row.status) << err.str();
        EXPECT_NE(err.str().find(row.err), std::string::npos) << err.str();
        if (row.status == 0) {
            EXPECT_NE(out.str().find("Running"), std::string::npos) << out.str();
        }
    }
}

}  // namespace
