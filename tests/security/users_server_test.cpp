// Users on the server, through the library's client on loopback: which
// identities ActivateSession accepts and with what code it refuses the
// others, the growing delay of refusals on one connection (read from the
// server's statistics), the other clients served meanwhile, and the
// application's access check answering for each user. Every key,
// certificate, store and user is made here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "cli.h"
#include "pki.h"
#include "server_fixture.h"
#include "ua_identity.h"

namespace {

// The namespace index of the test's own nodes. populate asserts that the server really hands out
// this index, because the node ids here and in vault_policy are built on it.
constexpr UA_UInt16 kApp = 2;

// Wraps a C string without copying it: the result is valid only as long as the text is, and must
// not be freed with the library's delete functions. The closing null byte is not counted.
UA_String text(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

// Copies the text out. A null string has length -1, so it comes out as empty text just like one of
// length 0.
std::string str(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}

// The server's key and certificate, the user file, a store trusting one
// user certificate, and the checker over them.
struct Identities {
    pki::TempDir dir;
    // Members are initialised in the order they stand here, so the keys come before the
    // certificates made from them, and those before their DER forms. The second argument differs,
    // which keeps server, user and stranger on separate keys.
    EVP_PKEY* server_key = pki::shared_key(2048, 0);
    EVP_PKEY* user_key = pki::shared_key(2048, 1);
    EVP_PKEY* stranger_key = pki::shared_key(2048, 2);
    pki::Cert server_x509 = pki::make_cert(fieldsFor("urn:uatypes:server", "ua server"), server_key);
    pki::Cert user_x509 = pki::make_cert(fieldsFor("urn:test:operator", "operator carol"), user_key);
    pki::Cert stranger_x509 = pki::make_cert(fieldsFor("urn:test:stranger", "stranger"), stranger_key);
    UA_Certificate certificate = pki::to_certificate(server_x509.get());
    UA_PrivateKey key = pki::to_private_key(server_key);
    UA_PrivateKey user_private = pki::to_private_key(user_key);
    UA_PrivateKey stranger_private = pki::to_private_key(stranger_key);
    pki::Bytes user_der = pki::der(user_x509.get());
    pki::Bytes stranger_der = pki::der(stranger_x509.get());
    // The user file and the store get their contents in the constructor body, after the members
    // above are ready.
    UA_UserFile users;
    UA_CertificateStore store;
    // Holds pointers to the members beside it, so an Identities must stay where it was built and
    // must not be copied. The tests declare it before their server, which is therefore destroyed
    // first.
    UA_IdentityChecker checker{};

    // Static, because the member initialisers above call it while the object is still being built.
    static pki::CertFields fieldsFor(const char* uri, const char* name) {
        pki::CertFields f;
        f.uri = uri;
        f.common_name = name;
        return f;
    }

    Identities() {
        // EXPECT and not ASSERT throughout: an ASSERT returns from the function, which a
        // constructor does not allow.
        UA_UserFile_init(&users, 0);
        add("alice", "alice's password", "operator");
        // Bob has no role, so tests can tell a user who is known from one who may do what an
        // operator may.
        add("bob", "bob's password", "");
        // The layout makes the directory the certificate goes into, and the load comes last so
        // that it sees the file. The stranger's certificate is left out on purpose, which makes it
        // the untrusted one.
        UA_CertificateStore_init(&store, dir.path().c_str());
        EXPECT_EQ(UA_CertificateStore_makeLayout(&store), UA_STATUSCODE_GOOD);
        pki::write_file(dir / "trusted/certs/operator.der", user_der);
        EXPECT_EQ(UA_CertificateStore_load(&store), UA_STATUSCODE_GOOD);
        checker.policy = UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256);
        checker.privateKey = &key;
        checker.certificate = &certificate;
        checker.users = &users;
        checker.store = &store;
    }
    ~Identities() {
        // Frees what the library's objects hold. The X.509 forms and the directory clean up after
        // themselves when the members are destroyed, after this body.
        UA_UserFile_clear(&users);
        UA_CertificateStore_clear(&store);
        UA_Certificate_clear(&certificate);
        UA_PrivateKey_clear(&key);
        UA_PrivateKey_clear(&user_private);
        UA_PrivateKey_clear(&stranger_private);
    }
    // Adds or sets one user in the file held in memory; nothing is written to disk. The roles are
    // a comma-separated list, and empty text means none.
    void add(const char* name, const char* password, const char* roles) {
        EXPECT_EQ(UA_UserFile_set(&users, name, reinterpret_cast<const UA_Byte*>(password), std::strlen(password),
                                  roles, UA_USERS_MIN_ITERATIONS),
                  UA_STATUSCODE_GOOD);
    }
    // The server's configuration for these identities.
    void configure(UA_ServerConfig& c) const {
        EXPECT_EQ(UA_IdentityChecker_install(&checker, &c), UA_STATUSCODE_GOOD);
        // Refusals are answered at once, so the tests that only look at codes stay quick. A test
        // about delays has to set its own after calling configure, or this line undoes it.
        c.identityFailureDelay = 0;
    }
};

// ---- Clients with a user ----

// What a test client sends as a password: encrypted as it should be, or
// spoiled in one way.
enum class Password { kEncrypted, kClear, kOtherNonce, kOtherAlgorithm };
// Global, because the client calls the password function without a context argument through which
// a choice could be passed. A test that changes it puts it back for the next.
Password g_password = Password::kEncrypted;  // the tests run one at a time

// Stands in as the client's encryptPassword function, called while a session is activated. Each
// spoiled form differs from the right one in a single respect, so a refusal can be put down to
// that.
UA_StatusCode spoiled_password(const char* policy, const UA_ByteString* certificate, const UA_ByteString* password,
                               const UA_ByteString* nonce, UA_ByteString* out, const char** algorithm) {
    UA_Byte zeros[32] = {};
    const UA_ByteString other{32, zeros};
    switch (g_password) {
        case Password::kEncrypted:
            return UA_Identity_encryptPassword(policy, certificate, password, nonce, out, algorithm);
        case Password::kClear:
            *algorithm = "";
            // The copy reports in another family of codes than the caller expects, so its result
            // is translated. The copy is also what gives the output bytes of its own, apart from
            // the password held by UserClient.
            return UA_ByteString_copy(password, out) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                     : UA_STATUSCODE_BADOUTOFMEMORY;
        case Password::kOtherNonce:
            // Rightly encrypted in every other way, but over a nonce that is not the one the
            // server sent, as a replayed password would be.
            return UA_Identity_encryptPassword(policy, certificate, password, &other, out, algorithm);
        case Password::kOtherAlgorithm: {
            // The password is encrypted as it should be, and the algorithm is renamed only
            // afterwards, since the call fills in the right name itself.
            const UA_StatusCode status =
                UA_Identity_encryptPassword(policy, certificate, password, nonce, out, algorithm);
            *algorithm = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
            return status;
        }
    }
    // Each form returns above; this line gives the function a result for a value outside the
    // enumeration.
    return UA_STATUSCODE_BADINTERNALERROR;
}

// A client together with the memory its settings point to. Set the user first with as_user or
// as_certificate, then call open; without either the client logs in as anonymous. The destructor
// disconnects, so leaving the scope ends the connection.
struct UserClient {
    UA_Client c;
    std::string password;
    UA_StatusCode activated = UA_STATUSCODE_BADINTERNALERROR;

    UserClient() { UA_Client_init(&c); }
    ~UserClient() {
        // Disconnecting still needs what the client holds, so it comes before the members are
        // freed.
        UA_Client_disconnect(&c);
        UA_Client_deleteMembers(&c);
    }
    // The configuration borrows the bytes of the password member, not of the argument, so they
    // live as long as the client. Whoever assigns to password later has to set the length and the
    // pointer again, because the string may move its characters.
    void as_user(const char* name, const std::string& secret) {
        password = secret;
        c.config.user.kind = UA_CLIENTUSER_USERNAME;
        c.config.user.userName = name;
        c.config.user.password =
            UA_ByteString{static_cast<UA_Int32>(password.size()), reinterpret_cast<UA_Byte*>(password.data())};
        c.config.user.encryptPassword = spoiled_password;
    }
    // Both the certificate's bytes and the key are borrowed and have to outlive the client. The
    // key reaches the signing function through signContext. It need not belong to the certificate,
    // which is how a false signature is made.
    void as_certificate(const pki::Bytes& der, UA_PrivateKey* key) {
        c.config.user.kind = UA_CLIENTUSER_CERTIFICATE;
        c.config.user.certificate = UA_ByteString{static_cast<UA_Int32>(der.size()), const_cast<UA_Byte*>(der.data())};
        c.config.user.sign = UA_Identity_sign;
        c.config.user.signContext = key;
    }
    // Connects, creates the session and activates it, each step only if the one before succeeded.
    // The result is the code of the first step that failed, so a refused user shows up as the code
    // from the activation.
    UA_StatusCode open(const std::string& url) {
        UA_StatusCode status = UA_Client_connect(&c, url.c_str());
        if (status == UA_STATUSCODE_GOOD) status = UA_Client_createSession(&c);
        if (status == UA_STATUSCODE_GOOD) status = activated = UA_Client_activateSession(&c);
        return status;
    }
    // The caller owns the value returned and has to free it with UA_DataValue_deleteMembers.
    UA_DataValue read(const UA_NodeId& node, UA_UInt32 attribute) {
        UA_DataValue v;
        UA_DataValue_init(&v);
        UA_Client_readAttribute(&c, &node, attribute, &v);
        return v;
    }
};

// ---- ActivateSession ----

TEST(ServerUsers, ActivateSessionAcceptsAndRefusesIdentities) {
    // Shared by all the cases, so the store also gathers what the servers put into it; the count
    // after the loop rests on that.
    Identities ids;
    enum class Kind { kAnonymous, kUser, kCertificate };
    struct Case {
        const char* what;
        bool anonymous_allowed;
        Kind kind;
        const char* name;
        const char* password;
        Password form;
        bool own_key;  // the certificate's own key signs
        bool trusted;
        UA_StatusCode expected;
    } cases[] = {
        {"anonymous", true, Kind::kAnonymous, "", "", Password::kEncrypted, true, true, UA_STATUSCODE_GOOD},
        {"anonymous switched off", false, Kind::kAnonymous, "", "", Password::kEncrypted, true, true,
         UA_STATUSCODE_BADIDENTITYTOKENREJECTED},
        {"right password", false, Kind::kUser, "alice", "alice's password", Password::kEncrypted, true, true,
         UA_STATUSCODE_GOOD},
        {"wrong password", true, Kind::kUser, "alice", "bob's password", Password::kEncrypted, true, true,
         UA_STATUSCODE_BADUSERACCESSDENIED},
        {"unknown user", true, Kind::kUser, "mallory", "alice's password", Password::kEncrypted, true, true,
         UA_STATUSCODE_BADUSERACCESSDENIED},
        {"password in clear over None", true, Kind::kUser, "alice", "alice's password", Password::kClear, true, true,
         UA_STATUSCODE_BADIDENTITYTOKENINVALID},
        {"password with another nonce", true, Kind::kUser, "alice", "alice's password", Password::kOtherNonce, true,
         true, UA_STATUSCODE_BADIDENTITYTOKENINVALID},
        {"password named with another algorithm", true, Kind::kUser, "alice", "alice's password",
         Password::kOtherAlgorithm, true, true, UA_STATUSCODE_BADIDENTITYTOKENINVALID},
        {"trusted certificate", false, Kind::kCertificate, "", "", Password::kEncrypted, true, true,
         UA_STATUSCODE_GOOD},
        {"untrusted certificate", true, Kind::kCertificate, "", "", Password::kEncrypted, true, false,
         UA_STATUSCODE_BADIDENTITYTOKENREJECTED},
        {"trusted certificate, signed by another key", true, Kind::kCertificate, "", "", Password::kEncrypted, false,
         true, UA_STATUSCODE_BADUSERSIGNATUREINVALID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new server for each case, so its statistics start at zero and a refusal from an
        // earlier case cannot be counted again. allowAnonymous is set after configure and so has
        // the last word.
        srv::ServerThread server([&](UA_ServerConfig& c) {
            ids.configure(c);
            c.allowAnonymous = k.anonymous_allowed;
        });
        // Has to be set before open, since the password is encrypted during the activation.
        g_password = k.form;
        UserClient client;
        if (k.kind == Kind::kUser) client.as_user(k.name, k.password);
        // Equal flags choose the user's key, unequal ones the stranger's. Trusted and own key: the
        // user's certificate with the user's key. Trusted but not own key: the user's certificate
        // with the stranger's key, a false signature. Untrusted and own key: the stranger's
        // certificate with the stranger's key, so the signature is right and only the trust is
        // missing.
        if (k.kind == Kind::kCertificate)
            client.as_certificate(k.trusted ? ids.user_der : ids.stranger_der,
                                  k.own_key == k.trusted ? &ids.user_private : &ids.stranger_private);
        EXPECT_EQ(client.open(server.url()), k.expected);
        // The statistics of the turn that answered may come a moment later.
        const UA_UInt64 refusals = k.expected == UA_STATUSCODE_GOOD ? 0u : 1u;
        EXPECT_TRUE(server.wait_for([&](const UA_ServerStatistics& s) { return s.identitiesRefused == refusals; }));
        if (k.expected != UA_STATUSCODE_GOOD) continue;
        // The session serves: the server's state.
        UA_DataValue v = client.read(srv::numeric_id(2259), 13);
        EXPECT_EQ(v.status, UA_STATUSCODE_GOOD);
        UA_DataValue_deleteMembers(&v);
    }
    // Back to the normal form, since the tests after this one use passwords too and do not set it.
    g_password = Password::kEncrypted;
    // The untrusted user certificate is there for an administrator to trust.
    EXPECT_EQ(pki::list_dir(ids.dir / "rejected/certs").size(), 1u);
}

// GetEndpoints offers the tokens the configuration allows, with the
// policy that encrypts the password and the certificate to encrypt it with.
TEST(ServerUsers, EndpointsOfferTheConfiguredTokens) {
    Identities ids;
    struct Case {
        bool anonymous, users;
        std::vector<UA_UInt32> types;
    } cases[] = {
        {true, false, {0}},
        {false, true, {1, 2}},
        {true, true, {0, 1, 2}},
    };
    for (const Case& k : cases) {
        srv::ServerThread server([&](UA_ServerConfig& c) {
            // Without configure the server has no identity checker, so it can offer nothing but
            // anonymous access.
            if (k.users) ids.configure(c);
            c.allowAnonymous = k.anonymous;
        });
        srv::Client client(server.url(), false);
        UA_GetEndpointsResponse r;
        UA_GetEndpointsResponse_init(&r);
        ASSERT_EQ(UA_Client_getEndpoints(&client.c, &r), UA_STATUSCODE_GOOD);
        // ASSERT here and on the number of tokens, because the lines after them index into the
        // arrays.
        ASSERT_EQ(r.endpointsSize, 1);
        const UA_EndpointDescription& e = *r.endpoints[0];
        ASSERT_EQ(e.userIdentityTokensSize, static_cast<UA_Int32>(k.types.size()));
        for (std::size_t i = 0; i < k.types.size(); ++i) {
            const UA_UserTokenPolicy& p = *e.userIdentityTokens[i];
            EXPECT_EQ(static_cast<UA_UInt32>(p.tokenType), k.types[i]);
            // An anonymous token has nothing to encrypt and names no policy. str turns a null
            // string into empty text, so both compare alike.
            EXPECT_EQ(str(p.securityPolicyUri), k.types[i] == 0 ? "" : ids.checker.policy->uri);
        }
        // Where passwords can be sent, the client needs the server's certificate to encrypt them.
        // Without users the field is a null byte string, whose length is -1.
        EXPECT_EQ(e.serverCertificate.length, k.users ? ids.certificate.der.length : -1);
        UA_GetEndpointsResponse_deleteMembers(&r);
    }
}

// Each refusal on a connection waits twice as long as the one before, up
// to the cap; another connection starts afresh, and is served while the
// first waits.
TEST(ServerUsers, RefusalsWaitLongerEachTimeWhileOthersAreServed) {
    Identities ids;
    srv::ServerThread server([&](UA_ServerConfig& c) {
        ids.configure(c);
        // After configure, which sets the delay to 0. The cap is deliberately no doubling of 10,
        // so that reaching it shows.
        c.identityFailureDelay = 10;
        c.maxIdentityFailureDelay = 35;
    });
    UserClient client;
    client.as_user("alice", "wrong");
    ASSERT_EQ(client.open(server.url()), UA_STATUSCODE_BADUSERACCESSDENIED);
    std::vector<UA_UInt32> delays = {server.statistics().lastRefusalDelay};
    for (int i = 0; i < 3; ++i) {
        // Activates again on the same session and connection, which both outlive the refusal. That
        // is what makes the delay grow.
        EXPECT_EQ(UA_Client_activateSession(&client.c), UA_STATUSCODE_BADUSERACCESSDENIED);
        delays.push_back(server.statistics().lastRefusalDelay);
    }
    // 10 doubles to 20; the next would be 40 and is cut to the cap of 35, and from there it stays
    // at 35.
    EXPECT_EQ(delays, (std::vector<UA_UInt32>{10, 20, 35, 35}));
    // The right password still gets in on the same connection.
    client.password = "alice's password";
    // The new password is longer, 16 characters instead of 5, and the string may have moved them.
    // Length and pointer in the configuration are therefore set again before the next attempt.
    client.c.config.user.password.length = static_cast<UA_Int32>(client.password.size());
    client.c.config.user.password.data = reinterpret_cast<UA_Byte*>(client.password.data());
    EXPECT_EQ(UA_Client_activateSession(&client.c), UA_STATUSCODE_GOOD);

    UserClient other;
    other.as_user("bob", "wrong");
    EXPECT_EQ(other.open(server.url()), UA_STATUSCODE_BADUSERACCESSDENIED);
    // A new connection begins at the first delay again, although the server has already refused
    // four times on the other.
    EXPECT_EQ(server.statistics().lastRefusalDelay, 10u);
    // Four refusals of alice and one of bob; the activation that succeeded in between does not
    // count.
    EXPECT_EQ(server.statistics().identitiesRefused, 5u);
}

TEST(ServerUsers, AConnectionWaitingOnARefusalHoldsNoOneElseUp) {
    Identities ids;
    srv::ServerThread server([&](UA_ServerConfig& c) {
        ids.configure(c);
        // The cap has to rise with the delay, or the first refusal would be cut down to the cap.
        c.identityFailureDelay = c.maxIdentityFailureDelay = 3000;
    });
    // Read here while the other thread may be writing it, hence atomic. The refused code beside it
    // is a plain variable, because it is read only after the join.
    std::atomic<bool> answered{false};
    UA_StatusCode refused = UA_STATUSCODE_GOOD;
    std::thread waiting([&] {
        UserClient client;
        client.as_user("alice", "wrong");
        refused = client.open(server.url());
        answered = true;
    });
    // The refusal is counted before its answer goes out, so from here on the first client is known
    // to be waiting.
    ASSERT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.identitiesRefused == 1; }));
    // While the refusal waits, another client connects, activates and reads.
    UserClient client;
    // Another user on another connection, so neither the wrong password nor its delay belongs to
    // this client.
    client.as_user("bob", "bob's password");
    EXPECT_EQ(client.open(server.url()), UA_STATUSCODE_GOOD);
    UA_DataValue v = client.read(srv::numeric_id(2259), 13);
    EXPECT_EQ(v.status, UA_STATUSCODE_GOOD);
    UA_DataValue_deleteMembers(&v);
    // Everything the second client did had to fit into the first one's delay. On a server that
    // slept through the delay, the first answer would have come before the second client was
    // served.
    EXPECT_FALSE(answered.load()) << "the refusal was answered before its delay";
    // The join makes the code written by the thread visible here, and has to come before the
    // variables the thread refers to go out of scope.
    waiting.join();
    EXPECT_EQ(refused, UA_STATUSCODE_BADUSERACCESSDENIED);
}

// ua-client's user options against the server: the password from a file or
// standard input, the certificate and its key; never an argument.
TEST(ServerUsers, UaClientLogsInAsTheUserItIsGiven) {
    Identities ids;
    srv::ServerThread server([&](UA_ServerConfig& c) {
        ids.configure(c);
        // With anonymous access off, a run without user options has to fail, so a success shows
        // that the options were really used.
        c.allowAnonymous = UA_FALSE;
    });
    // The line end is not part of the password, or the first case would be refused. The wrong one
    // differs in its last letter only.
    pki::write_file(ids.dir / "right", std::string("alice's password\n"));
    pki::write_file(ids.dir / "wrong", std::string("alice's passwort\n"));
    pki::write_file(ids.dir / "empty", std::string(""));
    pki::write_file(ids.dir / "user.der", ids.user_der);
    pki::write_file(ids.dir / "user.key", pki::der_private(ids.user_key));
    pki::write_file(ids.dir / "stranger.key", pki::der_private(ids.stranger_key));
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* says;  // in the messages
    } cases[] = {
        {{"--user", "alice", "--password-file", ids.dir / "right"}, 0, ""},
        {{"--user", "alice", "--password-file", ids.dir / "wrong"}, 3, "BadUserAccessDenied"},
        {{"--user", "alice", "--password-file", ids.dir / "empty"}, 2, "no password read"},
        {{"--user-certificate", ids.dir / "user.der", "--user-key", ids.dir / "user.key"}, 0, ""},
        {{"--user-certificate", ids.dir / "user.der", "--user-key", ids.dir / "stranger.key"}, 2, "no private key of"},
        {{"--user-certificate", ids.dir / "user.der"}, 2, "go together"},
        {{"--password-file", ids.dir / "right"}, 2, "goes with --user"},
        {{}, 3, "BadIdentityTokenRejected"},  // anonymous, switched off
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.options;
        // The address and the command follow the options. The last case has no options, so the
        // address becomes its first argument and args[0] below exists there too.
        for (const char* a : {server.url().c_str(), "read", "i=2259"}) args.push_back(a);
        std::ostringstream out, err;
        SCOPED_TRACE(args[0]);
        // The client runs inside the test process and writes to the two streams, so no program has
        // to be started to see its messages.
        EXPECT_EQ(uaclient::run(args, out, err), k.status) << err.str();
        // Empty text is found in any message, so the cases that succeed put no demand on it.
        EXPECT_NE(err.str().find(k.says), std::string::npos) << err.str();
        // The part that the right and the wrong password have in common, so one search covers
        // both.
        EXPECT_EQ(err.str().find("alice's pass"), std::string::npos);
    }
}

// ---- The access check ----

// Namespace 2: the folder Vault (i=1) under Objects holding the Double
// Secret (i=2, readable and writable), the object Safe (i=3) with the
// method Open (i=4); and the folder Hidden (i=5) under Objects.
UA_StatusCode open_safe(void*, const UA_NodeId*, const UA_NodeId*, UA_Int32, UA_Variant* const*, UA_Int32,
                        UA_Variant* const*) {
    // The method does nothing but succeed, so any other code a caller gets comes from the server
    // and its access check.
    return UA_STATUSCODE_GOOD;
}

// Builds the nodes the access tests use. Parents are added before their children, since a node is
// placed under one that is already there. It returns nothing, so ASSERT can be used in it.
void populate(UA_Server& server) {
    UA_UInt16 ns = 0;
    ASSERT_EQ(UA_Server_addNamespace(&server, "urn:test:vault", &ns), UA_STATUSCODE_GOOD);
    ASSERT_EQ(ns, kApp);
    UA_AddressSpace* as = UA_Server_addressSpace(&server);
    // Fills in what the nodes have in common. The name is borrowed from the literal, so the result
    // needs no freeing.
    auto place = [](UA_UInt32 id, UA_UInt32 parent, UA_UInt16 parent_ns, const char* name) {
        UA_NodeToAdd in;
        in.requestedNewNodeId = srv::numeric_id(id, kApp);
        in.parentNodeId = srv::numeric_id(parent, parent_ns);
        // Under a node of namespace 0, here the Objects folder (85), the reference is Organizes
        // (35); under the test's own nodes it is HasComponent (47).
        in.referenceTypeId = srv::numeric_id(parent_ns == 0 ? 35 : 47);
        in.browseName = UA_QualifiedName{kApp, text(name)};
        UA_NodeId_init(&in.typeDefinition);
        return in;
    };
    UA_ObjectAttributes o;
    UA_ObjectAttributes_init(&o);
    UA_NodeToAdd in = place(1, 85, 0, "Vault");
    ASSERT_EQ(UA_AddressSpace_addObject(as, &in, &o, nullptr), UA_STATUSCODE_GOOD);
    in = place(5, 85, 0, "Hidden");
    ASSERT_EQ(UA_AddressSpace_addObject(as, &in, &o, nullptr), UA_STATUSCODE_GOOD);
    UA_VariableAttributes a;
    UA_VariableAttributes_init(&a);
    // Names the attributes that are set below; one set without its bit here would not count as
    // specified.
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                            UA_NODEATTRIBUTESMASK_ACCESSLEVEL | UA_NODEATTRIBUTESMASK_USERACCESSLEVEL |
                            UA_NODEATTRIBUTESMASK_VALUE;
    // Type 11 is Double, and the value rank -1 on the next line means a single value, not an
    // array.
    a.dataType = srv::numeric_id(11);
    a.valueRank = -1;
    // The node itself can be written, but the level for the user says read only. The difference
    // shows whose word counts: an anonymous write fails, while alice may write because the access
    // check allows it.
    a.accessLevel = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;
    a.userAccessLevel = UA_ACCESSLEVEL_CURRENTREAD;  // anonymous users read it only
    const UA_Double zero = 0;
    // The variant points at the local value instead of copying it, so the value has to stay alive
    // until the node has been added.
    ASSERT_EQ(UA_Variant_borrowSetValue(&a.value, UA_DOUBLE, &zero), UA_RETVAL_OK);
    in = place(2, 1, kApp, "Secret");
    // EXPECT and not ASSERT, so that the variant is freed on the next line even if adding the node
    // failed.
    EXPECT_EQ(UA_AddressSpace_addVariable(as, &in, &a, nullptr, nullptr), UA_STATUSCODE_GOOD);
    UA_Variant_deleteMembers(&a.value);  // the block of the borrowed value
    in = place(3, 1, kApp, "Safe");
    ASSERT_EQ(UA_AddressSpace_addObject(as, &in, &o, nullptr), UA_STATUSCODE_GOOD);
    UA_MethodAttributes m;
    UA_MethodAttributes_init(&m);
    in = place(4, 3, kApp, "Open");
    // The two pairs of 0 and null are the arguments in and out: the method has none, which is why
    // look calls it without any.
    ASSERT_EQ(UA_AddressSpace_addMethod(as, &in, &m, 0, nullptr, 0, nullptr, &open_safe, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
}

// Only operators open the safe; bob may neither read nor write Secret nor
// see Hidden; anonymous users may do what their attributes say.
UA_Boolean vault_policy(void* context, const UA_SessionUser* user, const UA_NodeId* node, UA_AccessKind kind) {
    // The server calls this on its own thread while the test holds the counter, hence the atomic.
    ++*static_cast<std::atomic<int>*>(context);
    // Nodes outside the test's namespace are let through for everyone; otherwise bob could not
    // browse the Objects folder, from which Hidden has to be missing.
    if (user->kind == UA_USERKIND_ANONYMOUS || node->namespace_ != kApp) return UA_TRUE;
    const UA_UInt32 id = node->identifier.numeric;
    // Calls are settled by role and not by name: alice has "operator" and may call Open (4), bob
    // has not. Other methods are open to both.
    if (kind == UA_ACCESSKIND_CALL) return id != 4 || UA_SessionUser_hasRole(user, "operator");
    if (str(user->name) != "bob") return UA_TRUE;
    // Bob is kept from browsing Hidden (5) alone. Secret (2) still shows up for him, but the line
    // below refuses to read or write it.
    if (kind == UA_ACCESSKIND_BROWSE) return id != 5;
    return id != 2;  // reading and writing
}

// A role counts only as a whole entry between commas, in the same case: "operators" does not
// contain "operator", "oper" is not enough, and "op,erator" is two roles and not one.
TEST(ServerUsers, RolesAreWholeNamesOfTheList) {
    struct Case {
        const char* roles;
        const char* role;
        bool held;
    } cases[] = {
        {"operator", "operator", true},
        {"engineer,operator", "operator", true},
        {"operator,engineer", "engineer", true},
        {"operators", "operator", false},
        {"operator", "oper", false},
        {"op,erator", "operator", false},
        {"", "operator", false},
        {"Operator", "operator", false},
    };
    for (const Case& k : cases) {
        // Name and roles are borrowed from literals, so the user needs no clearing.
        const UA_SessionUser user{UA_USERKIND_USERNAME, text("u"), text(k.roles)};
        EXPECT_EQ(UA_SessionUser_hasRole(&user, k.role) != 0, k.held) << k.roles << " / " << k.role;
    }
}

// What one user gets when trying everything in the vault: the codes of reading, writing, calling
// and browsing, the two attributes that tell what the user may do, and whether Hidden is listed
// under Objects. The order of the fields matters, since the expected values are filled in by
// position.
struct Seen {
    UA_StatusCode value, write, call, browse_hidden;
    int user_access_level, user_executable;
    bool lists_hidden;
};

// Tries each kind of access with an activated client and notes the results without judging them.
// It sends the requests even where a refusal is expected, so the attributes can be compared with
// what really happens.
Seen look(UserClient& client) {
    Seen seen{};
    const UA_NodeId secret = srv::numeric_id(2, kApp), safe = srv::numeric_id(3, kApp), open = srv::numeric_id(4, kApp),
                    hidden = srv::numeric_id(5, kApp);
    UA_DataValue v = client.read(secret, 13);
    seen.value = v.status;
    UA_DataValue_deleteMembers(&v);
    v = client.read(secret, 18);  // UserAccessLevel
    // The value is looked at only after a good status and before it is freed. -1 marks a read that
    // failed, which no access level can equal.
    seen.user_access_level = v.status == UA_STATUSCODE_GOOD ? *static_cast<UA_Byte*>(v.value.data[0]) : -1;
    UA_DataValue_deleteMembers(&v);
    v = client.read(open, 22);  // UserExecutable
    seen.user_executable = v.status == UA_STATUSCODE_GOOD ? *static_cast<UA_Boolean*>(v.value.data[0]) : -1;
    UA_DataValue_deleteMembers(&v);
    UA_Double one = 1;
    UA_Variant value;
    UA_Variant_init(&value);
    // The variant borrows the local number; deleting it afterwards frees only the variant's own
    // block.
    UA_Variant_borrowSetValue(&value, UA_DOUBLE, &one);
    seen.write = UA_Client_writeValue(&client.c, &secret, &value);
    UA_Variant_deleteMembers(&value);
    UA_CallMethodResult result;
    UA_CallMethodResult_init(&result);
    seen.call = UA_Client_call(&client.c, &safe, &open, 0, nullptr, &result);
    UA_CallMethodResult_deleteMembers(&result);
    auto browse = [&](const UA_NodeId& node, UA_BrowseResult* r) {
        UA_BrowseDescription d;
        UA_BrowseDescription_init(&d);
        d.nodeId = node;
        // 0 asks for forward references, from a folder to what it holds. The mask on the next
        // lines asks for all the fields of a reference, among them the browse name that is
        // compared below.
        d.browseDirection = 0;
        d.includeSubtypes = UA_TRUE;
        d.resultMask = 0x3F;
        return UA_Client_browse(&client.c, &d, 0, 0, r);
    };
    UA_BrowseResult r;
    UA_BrowseResult_init(&r);
    // Only the code matters here: whether the user may browse the node when its id is already
    // known.
    seen.browse_hidden = browse(hidden, &r);
    UA_BrowseResult_deleteMembers(&r);
    UA_BrowseResult_init(&r);
    // The other side of hiding: a node the user may not browse must also be missing from the list
    // of its parent.
    browse(srv::numeric_id(85), &r);
    // An empty result may have the size -1, in which case the loop does not run and Hidden counts
    // as not listed.
    for (UA_Int32 i = 0; i < r.referencesSize; ++i)
        seen.lists_hidden = seen.lists_hidden || str(r.references[i]->browseName.name) == "Hidden";
    UA_BrowseResult_deleteMembers(&r);
    return seen;
}

TEST(ServerUsers, TheAccessCheckDecidesForEachUser) {
    Identities ids;
    // Declared before the server that is given its address, so it is still there while the server
    // shuts down.
    std::atomic<int> asked{0};
    srv::ServerThread server(
        [&](UA_ServerConfig& c) {
            ids.configure(c);
            // The check is set beside the identity checker: the one decides who the user is, the
            // other what that user may do.
            c.accessCheck = vault_policy;
            c.accessContext = &asked;
        },
        populate);
    constexpr UA_StatusCode kGood = UA_STATUSCODE_GOOD, kDenied = UA_STATUSCODE_BADUSERACCESSDENIED;
    constexpr int kReadWrite = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;
    struct Case {
        const char* user;  // null: anonymous
        const char* password;
        Seen expected;
    } cases[] = {
        {"alice", "alice's password", {kGood, kGood, kGood, kGood, kReadWrite, 1, true}},
        {"bob", "bob's password", {kDenied, kDenied, kDenied, kDenied, 0, 0, false}},
        // Anonymous: the application's UserAccessLevel (read only) and
        // UserExecutable (the default, true) for its nodes.
        {nullptr, nullptr, {kGood, UA_STATUSCODE_BADNOTWRITABLE, kGood, kGood, UA_ACCESSLEVEL_CURRENTREAD, 1, true}},
    };
    // One server for all three, each with a connection of its own, so a differing result can only
    // come from the user.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.user != nullptr ? k.user : "anonymous");
        UserClient client;
        if (k.user != nullptr) client.as_user(k.user, k.password);
        ASSERT_EQ(client.open(server.url()), UA_STATUSCODE_GOOD);
        const Seen seen = look(client);
        EXPECT_EQ(seen.value, k.expected.value);
        EXPECT_EQ(seen.write, k.expected.write);
        EXPECT_EQ(seen.call, k.expected.call);
        EXPECT_EQ(seen.browse_hidden, k.expected.browse_hidden);
        EXPECT_EQ(seen.user_access_level, k.expected.user_access_level);
        EXPECT_EQ(seen.user_executable, k.expected.user_executable);
        EXPECT_EQ(seen.lists_hidden, k.expected.lists_hidden);
    }
    // Without this the anonymous case could pass with a check that is never called, since its
    // results follow from the nodes' attributes.
    EXPECT_GT(asked.load(), 0);
}

}  // namespace
