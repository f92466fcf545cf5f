// Certificates through a secured channel between the library's client and
// its server on loopback, each with its standard code: the client's
// certificate checked by the server (expired, revoked by a list of the
// server's store, untrusted and kept in rejected/certs, issuer unknown),
// and the server's checked by the client, trusted or accepted for the run
// (which takes it as trusted but still checks the rest). Every key,
// certificate and list is made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "pki.h"
#include "server_fixture.h"
#include "ua_security.h"

namespace {

using pki::CertFields;

constexpr long kRevokedSerial = 66;

CertFields fields(const char* uri, long serial = 2) {
    CertFields f;
    f.uri = uri;
    f.serial = serial;
    return f;
}

CertFields expired(CertFields f) {
    f.not_before_days = -30;
    f.not_after_days = -1;
    return f;
}

// Two CAs: one trusted, one only known as an issuer; each with a list that
// revokes kRevokedSerial. And a third that no store knows.
struct Authorities {
    EVP_PKEY* trusted_key = pki::shared_key(2048, 10);
    EVP_PKEY* issuer_key = pki::shared_key(2048, 11);
    EVP_PKEY* unknown_key = pki::shared_key(2048, 12);
    pki::Cert trusted = pki::make_ca("trusted ca", trusted_key, nullptr, nullptr, 200);
    pki::Cert issuer = pki::make_ca("issuer ca", issuer_key, nullptr, nullptr, 201);
    pki::Cert unknown = pki::make_ca("unknown ca", unknown_key, nullptr, nullptr, 202);
    pki::Crl trusted_crl = pki::make_crl(trusted.get(), trusted_key, {kRevokedSerial});
    pki::Crl issuer_crl = pki::make_crl(issuer.get(), issuer_key, {kRevokedSerial});

    // Trusted and issuer CAs with their lists into the store at dir.
    void fill(const std::string& dir) const {
        pki::write_file(dir + "/trusted/certs/ca.der", pki::der(trusted.get()));
        pki::write_file(dir + "/trusted/crl/ca.crl", pki::der(trusted_crl.get()));
        pki::write_file(dir + "/issuers/certs/issuer.der", pki::der(issuer.get()));
        pki::write_file(dir + "/issuers/crl/issuer.crl", pki::der(issuer_crl.get()));
    }
};

// Who signs a certificate.
enum class By { kSelf, kTrustedCa, kIssuerCa, kUnknownCa };

pki::Bytes issue(const Authorities& a, By by, const CertFields& f, EVP_PKEY* key) {
    switch (by) {
        case By::kTrustedCa:
            return pki::der(pki::make_cert(f, key, a.trusted.get(), a.trusted_key).get());
        case By::kIssuerCa:
            return pki::der(pki::make_cert(f, key, a.issuer.get(), a.issuer_key).get());
        case By::kUnknownCa:
            return pki::der(pki::make_cert(f, key, a.unknown.get(), a.unknown_key).get());
        case By::kSelf:
            break;
    }
    return pki::der(pki::make_cert(f, key).get());
}

// An application's certificate and key files and its store, in a scratch
// folder.
struct Application {
    pki::TempDir dir;
    std::string certificate = dir / "own.der", key = dir / "own.key", store = dir / "pki";
    pki::Bytes der;
    Application(const pki::Bytes& certificate_der, EVP_PKEY* k) : der(certificate_der) {
        pki::write_file(certificate, der);
        pki::write_file(key, pki::der_private(k));
        std::filesystem::create_directories(store + "/trusted/certs");
    }
    void trust(const pki::Bytes& peer, const char* name) const {
        pki::write_file(store + "/trusted/certs/" + name + ".der", peer);
    }
    std::size_t rejected() const { return pki::list_dir(store + "/rejected/certs").size(); }
};

std::unique_ptr<srv::ServerThread> start_server(const Application& app) {
    return std::make_unique<srv::ServerThread>([&app](UA_ServerConfig& c) {
        c.certificateFile = app.certificate.c_str();
        c.privateKeyFile = app.key.c_str();
        c.pkiDirectory = app.store.c_str();
    });
}

// Connects under SignAndEncrypt, activates a session and reads the
// server's state: the first code that is not good.
UA_StatusCode session(const Application& client, const std::string& url, bool accept = false) {
    UA_Client c;
    UA_Client_init(&c);
    c.config.certificateFile = client.certificate.c_str();
    c.config.privateKeyFile = client.key.c_str();
    c.config.pkiDirectory = client.store.c_str();
    c.config.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    c.config.acceptServerCertificate = accept;
    UA_StatusCode status = UA_Client_connect(&c, url.c_str());
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_createSession(&c);
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_activateSession(&c);
    if (status == UA_STATUSCODE_GOOD) {
        const UA_NodeId state = srv::numeric_id(2259);
        UA_Variant value;
        status = UA_Client_readValue(&c, &state, &value);
        UA_Variant_deleteMembers(&value);
    }
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_closeSession(&c);
    if (c.socket >= 0) UA_Client_disconnect(&c);
    UA_Client_deleteMembers(&c);
    return status;
}

struct Row {
    const char* name;
    By by;
    CertFields fields;
    UA_StatusCode expected;
    bool accept = false;      // the client goes on with an untrusted server
    bool rejected = false;    // a copy goes to the checking side's rejected/certs
    bool trust_self = false;  // the checking side trusts the certificate itself
};

const char* const kClientUri = "urn:uatypes:test:cert-client";
const char* const kServerUri = "urn:uatypes:test:cert-server";

// One server whose store trusts a CA and knows another as an issuer; the
// client's certificate differs from row to row.
TEST(Certificates, TheServerChecksTheClientsWithTheirCodes) {
    const Authorities ca;
    EVP_PKEY* server_key = pki::shared_key(2048, 13);
    EVP_PKEY* client_key = pki::shared_key(2048, 14);
    const Application server(issue(ca, By::kSelf, fields(kServerUri), server_key), server_key);
    ca.fill(server.store);
    const auto thread = start_server(server);
    const Row table[] = {
        {"issued by the trusted CA", By::kTrustedCa, fields(kClientUri), UA_STATUSCODE_GOOD},
        {"expired", By::kTrustedCa, expired(fields(kClientUri, 3)), UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"revoked", By::kTrustedCa, fields(kClientUri, kRevokedSerial), UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"its issuer known but untrusted", By::kIssuerCa, fields(kClientUri, 4), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED,
         false, true},
        {"self-signed, unknown", By::kSelf, fields(kClientUri, 5), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED, false, true},
        {"its issuer unknown", By::kUnknownCa, fields(kClientUri, 6), UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE},
    };
    for (const Row& row : table) {
        const Application client(issue(ca, row.by, row.fields, client_key), client_key);
        client.trust(server.der, "server");
        const std::size_t before = server.rejected();
        const UA_StatusCode status = session(client, thread->url());
        EXPECT_EQ(status, row.expected) << row.name << ": " << UA_StatusCode_name(status);
        EXPECT_EQ(server.rejected(), before + (row.rejected ? 1 : 0)) << row.name;
    }
}

// A server per row with the row's certificate; the client's store trusts
// a CA, knows another as an issuer and, in one row, trusts the certificate
// itself.
TEST(Certificates, TheClientChecksTheServersWithTheirCodes) {
    const Authorities ca;
    EVP_PKEY* server_key = pki::shared_key(2048, 13);
    EVP_PKEY* client_key = pki::shared_key(2048, 14);
    CertFields elsewhere = fields(kServerUri);
    elsewhere.dns = {"opc.example.com"};
    elsewhere.ips = {};
    const Row table[] = {
        {"issued by the trusted CA", By::kTrustedCa, fields(kServerUri), UA_STATUSCODE_GOOD},
        {"revoked", By::kTrustedCa, fields(kServerUri, kRevokedSerial), UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"expired, trusted itself", By::kSelf, expired(fields(kServerUri)), UA_STATUSCODE_BADCERTIFICATETIMEINVALID,
         false, false, true},
        {"naming another host", By::kTrustedCa, elsewhere, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"untrusted", By::kSelf, fields(kServerUri), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED, false, true},
        {"untrusted, accepted", By::kSelf, fields(kServerUri), UA_STATUSCODE_GOOD, true, true},
        {"untrusted and expired, accepted", By::kSelf, expired(fields(kServerUri)),
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID, true, true},
        {"accepted, naming another host", By::kSelf, elsewhere, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID, true,
         true},
        {"accepted, revoked by its issuer's list", By::kIssuerCa, fields(kServerUri, kRevokedSerial),
         UA_STATUSCODE_BADCERTIFICATEREVOKED, true, true},
    };
    const pki::Bytes client_der = issue(ca, By::kSelf, fields(kClientUri), client_key);
    for (const Row& row : table) {
        const Application server(issue(ca, row.by, row.fields, server_key), server_key);
        server.trust(client_der, "client");
        const auto thread = start_server(server);
        const Application client(client_der, client_key);
        ca.fill(client.store);
        if (row.trust_self) client.trust(server.der, "server");
        const UA_StatusCode status = session(client, thread->url(), row.accept);
        EXPECT_EQ(status, row.expected) << row.name << ": " << UA_StatusCode_name(status);
        EXPECT_EQ(client.rejected(), row.rejected ? 1u : 0u) << row.name;
    }
}

// ua-client says which side refused a certificate: the server its own, or
// itself the server's (kept in rejected/certs for trusting).
TEST(Certificates, UaClientSaysWhoRefusedWhichCertificate) {
    const Authorities ca;
    EVP_PKEY* server_key = pki::shared_key(2048, 13);
    EVP_PKEY* client_key = pki::shared_key(2048, 14);
    const Application server(issue(ca, By::kSelf, fields(kServerUri), server_key), server_key);
    const auto thread = start_server(server);
    const struct {
        bool client_trusts_server;
        const char* said;
    } table[] = {
        {true, "the server sent an Error message \"the client's certificate is refused\""},
        {false, "/rejected/certs if this client refused it (move it into trusted/certs"},
    };
    for (const auto& row : table) {
        const Application client(issue(ca, By::kSelf, fields(kClientUri, 7), client_key), client_key);
        if (row.client_trusts_server) client.trust(server.der, "server");
        std::ostringstream out, err;
        const std::vector<std::string> args{"--certificate", client.certificate, "--private-key", client.key,
                                            "--pki",         client.store,       thread->url(),   "read",
                                            "i=2259",        "--value"};
        EXPECT_EQ(uaclient::run(args, out, err), 1) << err.str();
        EXPECT_NE(err.str().find(row.said), std::string::npos) << err.str();
    }
}

}  // namespace
