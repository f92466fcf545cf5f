// The server with its certificate, key and store: clients' certificates
// checked with their codes (untrusted, expired, trusted; the application
// URI of CreateSession), sessions only on the channels of an endpoint, and
// a secured session's chunks damaged in every region, each refused with
// the connection ended while the server goes on serving. Keys and
// certificates are made here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pki.h"
#include "server_fixture.h"
#include "transport/securechannel.h"
#include "ua_security.h"

namespace {

using srv::Bytes;
// Drives a real server over loopback with hand-built chunks, so that a test can choose the
// certificate, the mode and the exact bytes it sends. Identity makes a client's certificate and
// key, Server writes its own files and trust store to a scratch folder and then starts its thread,
// and open_secured takes a srv::Raw from Hello to installed keys. From then on raw.channel holds
// the keys and the numbering that later requests are encoded with, so a secured request needs an
// open_secured that returned GOOD. Token renewal is covered with the library's own client instead.
constexpr UA_UInt32 kEncrypt = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;

// Moves an encoded message out of the library's allocation into a vector and frees the original,
// leaving the caller nothing to release. A null string of length -1 gives an empty vector, because
// a length below 1 counts as 0.
Bytes take(UA_ByteString* s) {
    Bytes out(s->data, s->data + (s->length > 0 ? s->length : 0));
    UA_ByteString_deleteMembers(s);
    return out;
}

// A client's certificate and key as the library holds them.
struct Identity {
    // Kept beside the parsed certificate because trust stores are filled by writing these bytes to
    // files.
    pki::Bytes der;
    UA_Certificate certificate;
    UA_PrivateKey key;
    // `which` picks one of the shared test keys: 0 by default, 1 for Server, 2 and 3 for the
    // expired and untrusted clients. Different numbers keep certificates with equal fields from
    // sharing a key.
    explicit Identity(const pki::CertFields& fields, int which = 0) {
        EVP_PKEY* k = pki::shared_key(2048, which);
        der = pki::der(pki::make_cert(fields, k).get());
        UA_Certificate_fromBytes(der.data(), der.size(), &certificate);
        key = pki::to_private_key(k);
    }
    // Both are released here, so an Identity is handed on by reference or pointer; a member-wise
    // copy would have them cleared twice.
    ~Identity() {
        UA_Certificate_clear(&certificate);
        UA_PrivateKey_clear(&key);
    }
};

pki::CertFields client_fields() {
    pki::CertFields f;
    f.uri = "urn:uatypes:test:raw-client";
    return f;
}

// The server's files and store in a scratch folder; the server trusts the
// certificates given.
struct Server {
    pki::TempDir dir;
    std::string certificate = dir / "server.der", key = dir / "server.key", store = dir / "pki";
    pki::Bytes der;
    // Writes certificate, key and trust store first and starts the server last, because the
    // configuration carries only their paths. Trusted certificates are numbered in the order
    // given, so two of them become 0.der and 1.der.
    Server(const std::vector<const Identity*>& trusted, UA_UInt32 modes = 0, UA_UInt32 min_lifetime = 10000)
        : modes_(modes), min_lifetime_(min_lifetime) {
        pki::CertFields f;
        f.uri = "urn:uatypes:test:server";
        EVP_PKEY* k = pki::shared_key(2048, 1);
        der = pki::der(pki::make_cert(f, k).get());
        pki::write_file(certificate, der);
        pki::write_file(key, pki::der_private(k));
        std::filesystem::create_directories(store + "/trusted/certs");
        int n = 0;
        for (const Identity* i : trusted)
            pki::write_file(store + "/trusted/certs/" + std::to_string(n++) + ".der", i->der);
        // The configuration borrows c_str() pointers into this object and the lambda captures
        // `this`, so a Server must stay at one address while its thread exists.
        thread = std::make_unique<srv::ServerThread>([this](UA_ServerConfig& c) {
            c.certificateFile = certificate.c_str();
            c.privateKeyFile = key.c_str();
            c.pkiDirectory = store.c_str();
            c.securityModes = modes_;
            c.minChannelLifetime = min_lifetime_;
        });
    }
    UA_UInt32 modes_, min_lifetime_;
    // Declared last so that it is destroyed first, while the path strings and the scratch folder
    // it was configured with still exist.
    std::unique_ptr<srv::ServerThread> thread;
};

// Hello, Acknowledge and an OpenSecureChannel exchange under the policy
// and mode: GOOD, or the code of the server's Error message.
UA_StatusCode open_secured(srv::Raw& raw, const Server& server, const Identity& id, UA_UInt32 mode = kEncrypt,
                           UA_SecurityPolicyId policy_id = UA_SECURITYPOLICY_BASIC256SHA256) {
    Bytes chunk;
    // Trouble in these first steps is reported as BADUNEXPECTEDERROR, a code no test expects from
    // the server, so a broken set-up cannot pass for a refusal.
    if (!raw.send(raw.hello()) || !raw.read_chunk(&chunk) || chunk[0] != 'A') return UA_STATUSCODE_BADUNEXPECTEDERROR;
    UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
    UA_ConnectionConfig ack, local{0, 65536, 65536, 0, 0};
    if (UA_TcpAcknowledgeMessage_decodeChunk(&in, &ack) != UA_STATUSCODE_GOOD ||
        UA_ConnectionLimits_fromAcknowledge(&local, &ack, &raw.channel.limits) != UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    // A view of the bytes in `server`, not to be released as a library string. The client side
    // needs the server's certificate up front, since its first OpenSecureChannel message is
    // encrypted for that certificate's key.
    UA_ByteString server_der{static_cast<UA_Int32>(server.der.size()), const_cast<UA_Byte*>(server.der.data())};
    const UA_SecurityPolicy* policy = UA_SecurityPolicy_byId(policy_id);
    if (ua::secure_channel(&raw.channel, {policy, mode, &id.certificate, &id.key, &server_der, false}) !=
        UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    UA_OpenSecureChannelRequest r;
    UA_OpenSecureChannelRequest_init(&r);
    r.securityMode = static_cast<UA_MessageSecurityMode>(mode);
    r.requestedLifetime = 600000;
    // The nonce goes into the request and also stays with the channel: install_token is given only
    // the server's nonce and needs this one as well to derive the keys.
    ua::make_channel_nonce(&raw.channel, &r.clientNonce);
    UA_ByteString body{-1, nullptr}, out{-1, nullptr};
    UA_ServiceMessage_encode(UA_OPENSECURECHANNELREQUEST, &r, &body);
    UA_OpenSecureChannelRequest_deleteMembers(&r);
    ua::encode_message(&raw.channel, ua::ChannelSide::kClient, UA_MESSAGETYPE_OPN, 1, body, &out);
    UA_ByteString_deleteMembers(&body);
    if (!raw.send(take(&out)) || !raw.read_chunk(&chunk)) return UA_STATUSCODE_BADCONNECTIONCLOSED;
    // The first byte tells refusal from answer: an Error message starts with "ERR", the expected
    // reply with "OPN".
    if (chunk[0] == 'E') {
        UA_ByteString e{static_cast<UA_Int32>(chunk.size()), chunk.data()};
        UA_TcpErrorMessage error;
        if (UA_TcpErrorMessage_decodeChunk(&e, &error) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADDECODINGERROR;
        UA_TcpErrorMessage_deleteMembers(&error);
        return error.error;
    }
    in = UA_ByteString{static_cast<UA_Int32>(chunk.size()), chunk.data()};
    UA_SecureMessage m;
    UA_Boolean complete = UA_FALSE;
    UA_StatusCode status = UA_SecureChannel_processChunk(&raw.channel, &in, &m, &complete);
    UA_OpenSecureChannelResponse response;
    // Initialised before any decoding, because it is released at the end even when the chunk was
    // refused and nothing was decoded into it.
    UA_OpenSecureChannelResponse_init(&response);
    UA_Int32 pos = 0, type = 0;
    if (status == UA_STATUSCODE_GOOD &&
        (UA_ServiceMessage_decodeType(&m.body, &pos, &type) != UA_STATUSCODE_GOOD ||
         type != UA_OPENSECURECHANNELRESPONSE ||
         UA_OpenSecureChannelResponse_decodeBinary(&m.body, &pos, &response) != UA_RETVAL_OK))
        status = UA_STATUSCODE_BADDECODINGERROR;
    UA_SecureMessage_deleteMembers(&m);
    // The new keys go in only after the response has decoded; requests made on this channel
    // afterwards are encoded under this token.
    if (status == UA_STATUSCODE_GOOD)
        status = ua::install_token(&raw.channel, ua::ChannelSide::kClient, response.securityToken.channelId,
                                   response.securityToken.tokenId, response.serverNonce);
    UA_OpenSecureChannelResponse_deleteMembers(&response);
    return status;
}

TEST(ServerSecurity, ClientCertificatesAreCheckedWithTheirCodes) {
    const Identity trusted(client_fields());
    pki::CertFields expired_fields = client_fields();
    // Valid from 30 days ago until yesterday.
    expired_fields.not_before_days = -30;
    expired_fields.not_after_days = -1;
    const Identity expired(expired_fields, 2);
    const Identity untrusted(client_fields(), 3);
    // The expired certificate is put in the trust store too, so its dates are the only thing wrong
    // with it; the untrusted one has good dates and is merely left out.
    Server server({&trusted, &expired});
    struct {
        const char* name;
        const Identity& id;
        UA_StatusCode expected;
    } const table[] = {
        {"trusted", trusted, UA_STATUSCODE_GOOD},
        {"expired", expired, UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"untrusted", untrusted, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
    };
    for (const auto& row : table) {
        srv::Raw raw(server.thread->port());
        EXPECT_EQ(open_secured(raw, server, row.id), row.expected) << row.name;
        if (row.expected == UA_STATUSCODE_GOOD) {
            EXPECT_TRUE(raw.usable()) << row.name;
        }
    }
    // One file after three attempts also shows that the expired certificate is not put in this
    // folder.
    EXPECT_EQ(pki::list_dir(server.store + "/rejected/certs").size(), 1u) << "the untrusted certificate is kept there";
}

// A CreateSession on the raw channel: the result of its response.
UA_StatusCode create_session(srv::Raw& raw, const Identity& id, const char* uri) {
    UA_CreateSessionRequest r;
    UA_CreateSessionRequest_init(&r);
    UA_String_copycstring(uri, &r.clientDescription.applicationUri);
    r.clientDescription.applicationType = static_cast<UA_ApplicationType>(1);  // a client
    UA_ByteString_copy(&id.certificate.der, &r.clientCertificate);
    UA_Byte nonce[32];
    UA_Security_random(nonce, sizeof nonce);
    const UA_ByteString nonce_view{32, nonce};
    // Certificate and nonce are copied into the request because its deleteMembers frees them; a
    // borrowed pointer to the stack array would be freed as well.
    UA_ByteString_copy(&nonce_view, &r.clientNonce);
    r.requestedSessionTimeout = 60000;
    const Bytes request = raw.request(UA_CREATESESSIONREQUEST, &r, 7);
    UA_CreateSessionRequest_deleteMembers(&r);
    UA_Int32 type = 0;
    UA_StatusCode result = UA_STATUSCODE_BADUNEXPECTEDERROR;
    // A missing answer becomes BADCONNECTIONCLOSED, which keeps it apart from the service results
    // the tests look for.
    if (!raw.send(request) || !raw.response(&type, &result)) return UA_STATUSCODE_BADCONNECTIONCLOSED;
    return result;
}

TEST(ServerSecurity, SessionsNeedTheCertificatesUriAndAnEndpoint) {
    const Identity id(client_fields());
    {
        Server server({&id});
        srv::Raw raw(server.thread->port());
        ASSERT_EQ(open_secured(raw, server, id), UA_STATUSCODE_GOOD);
        // The URI in the certificate is the one from client_fields. This refusal is a service
        // result and leaves the channel open, so the next call succeeds on the same connection.
        EXPECT_EQ(create_session(raw, id, "urn:uatypes:test:someone-else"), UA_STATUSCODE_BADCERTIFICATEURIINVALID);
        EXPECT_EQ(create_session(raw, id, "urn:uatypes:test:raw-client"), UA_STATUSCODE_GOOD);
    }
    // Without a None endpoint a channel under None serves discovery alone.
    Server server({&id}, UA_SERVERSECURITY_SIGNANDENCRYPT);
    srv::Raw none(server.thread->port());
    ASSERT_TRUE(none.handshake());
    EXPECT_TRUE(none.usable()) << "GetEndpoints";
    EXPECT_EQ(create_session(none, id, "urn:uatypes:test:raw-client"), UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
    srv::Raw sign(server.thread->port());
    // This refusal comes earlier, while the channel is being opened: the policy is offered, but
    // only with SignAndEncrypt.
    EXPECT_EQ(open_secured(sign, server, id, UA_MESSAGESECURITYMODE_SIGN), UA_STATUSCODE_BADSECURITYMODEREJECTED);
}

// The library's client renews its token under encryption and goes on
// under the new keys.
TEST(ServerSecurity, TheClientRenewsItsTokenUnderEncryption) {
    const Identity id(client_fields());
    // The minimum of 500 matches the lifetime the client asks for below; the default of 10000 is a
    // floor far above it.
    Server server({&id}, 0, 500);
    pki::TempDir dir;
    const std::string certificate = dir / "client.der", key = dir / "client.key", store = dir / "pki";
    pki::write_file(certificate, id.der);
    // Shared key 0 is the one `id` was made with, so the key file fits the certificate file.
    pki::write_file(key, pki::der_private(pki::shared_key(2048, 0)));
    std::filesystem::create_directories(store + "/trusted/certs");
    // Trust is needed both ways: the server's store got the client's certificate through its
    // constructor, and the client's store gets the server's here.
    pki::write_file(store + "/trusted/certs/server.der", server.der);
    UA_Client c;
    UA_Client_init(&c);
    c.config.certificateFile = certificate.c_str();
    c.config.privateKeyFile = key.c_str();
    c.config.pkiDirectory = store.c_str();
    c.config.securityMode = kEncrypt;
    c.config.secureChannelLifetime = 500;  // renewed after 375 ms
    ASSERT_EQ(UA_Client_connect(&c, server.thread->url().c_str()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_createSession(&c), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_activateSession(&c), UA_STATUSCODE_GOOD);
    const UA_NodeId state = srv::numeric_id(2259);
    const UA_UInt32 first = c.channel.tokenId;
    for (int i = 0; i < 3; ++i) {
        // A pause of 400 ms passes the 375 ms renewal point but stays below the 500 ms lifetime,
        // so a read finds its token due for renewal yet still valid.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        UA_Variant value;
        EXPECT_EQ(UA_Client_readValue(&c, &state, &value), UA_STATUSCODE_GOOD) << "read " << i;
        UA_Variant_deleteMembers(&value);
    }
    EXPECT_NE(c.channel.tokenId, first) << "renewed";
    EXPECT_EQ(UA_Client_closeSession(&c), UA_STATUSCODE_GOOD);
    UA_Client_disconnect(&c);
    UA_Client_deleteMembers(&c);
}

// ---- Damaged chunks of a secured session ----

enum class Damage { kFlip, kTruncate, kReplay, kReorder, kOtherChannel };

// Only kFlip uses the offset; the rows of the other kinds carry 0.
struct Tamper {
    const char* name;
    Damage damage;
    long offset;  // of the flipped bit: from the start, or from the end when negative
    UA_StatusCode expected;
};

// Encodes without sending. The sequence number is fixed here, so the order of these calls, not the
// order of sending, decides which chunk is the earlier one.
Bytes get_endpoints(srv::Raw& raw, UA_UInt32 id) {
    UA_GetEndpointsRequest r;
    UA_GetEndpointsRequest_init(&r);
    return raw.request(UA_GETENDPOINTSREQUEST, &r, id);
}

class ServerDamagedChunk : public ::testing::TestWithParam<Tamper> {
  protected:
    // One server serves the whole suite, as each case opens its own connections. The identity
    // comes first because its certificate is written to the server's trust store.
    static void SetUpTestSuite() {
        id_ = new Identity(client_fields());
        server_ = new Server({id_});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete id_;
    }
    static Identity* id_;
    static Server* server_;
};
Identity* ServerDamagedChunk::id_ = nullptr;
Server* ServerDamagedChunk::server_ = nullptr;

TEST_P(ServerDamagedChunk, EndsTheConnectionWhileTheServerGoesOn) {
    const Tamper t = GetParam();
    srv::Raw raw(server_->thread->port());
    ASSERT_EQ(open_secured(raw, *server_, *id_), UA_STATUSCODE_GOOD);
    Bytes first = get_endpoints(raw, 10), second = get_endpoints(raw, 11);
    std::vector<Bytes> sent;
    switch (t.damage) {
        case Damage::kFlip:
            // A negative offset counts back from the end: in a chunk of 200 bytes, -33 is index
            // 167, the last byte before the 32-byte signature, and -1 is index 199. At offset 0
            // the flip turns 'M' into ']'.
            first[static_cast<std::size_t>(t.offset >= 0 ? t.offset : static_cast<long>(first.size()) + t.offset)] ^=
                0x10;
            sent = {first};
            break;
        case Damage::kTruncate: {
            first.pop_back();
            const std::size_t n = first.size();
            // Bytes 4 to 7 hold the chunk's size, lowest byte first, so 300 is written 2C 01 00
            // 00. Without this the server would wait for the missing byte instead of checking the
            // shortened chunk.
            for (int i = 0; i < 4; ++i) first[4 + static_cast<std::size_t>(i)] = static_cast<UA_Byte>(n >> (8 * i));
            sent = {first};
            break;
        }
        case Damage::kReplay:
            // The first copy is valid; the second repeats a sequence number already used.
            sent = {first, first};
            break;
        case Damage::kReorder:
            sent = {second, first};
            break;
        case Damage::kOtherChannel: {
            srv::Raw other(server_->thread->port());
            ASSERT_EQ(open_secured(other, *server_, *id_), UA_STATUSCODE_GOOD);
            Bytes foreign = get_endpoints(other, 10);
            // With the ids replaced, the header fits this connection and the chunk gets as far as
            // the security check, where the other channel's keys give it away.
            std::copy(first.begin() + 8, first.begin() + 16, foreign.begin() + 8);  // this channel's ids
            sent = {foreign};
            break;
        }
    }
    // The result of send is not checked, because the server may end the connection before a second
    // chunk has gone out.
    for (const Bytes& chunk : sent) raw.send(chunk);
    EXPECT_EQ(raw.read_error(), t.expected) << t.name;
    EXPECT_TRUE(raw.closed()) << t.name;
    srv::Raw next(server_->thread->port());
    ASSERT_EQ(open_secured(next, *server_, *id_), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(next.usable()) << "the server goes on serving";
}

// Bytes 0 to 15 travel in the clear, so a flip there is reported by the check of the field it
// hits. From byte 16 on the chunk is encrypted, and a flip in the sequence header, body, padding
// or signature shows up as the same failed security check.
const Tamper kTampers[] = {
    {"message_type", Damage::kFlip, 0, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
    {"channel_id", Damage::kFlip, 8, UA_STATUSCODE_BADSECURECHANNELIDINVALID},
    {"token_id", Damage::kFlip, 12, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN},
    {"sequence_header", Damage::kFlip, 16, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"body", Damage::kFlip, 40, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"padding", Damage::kFlip, -33, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"signature", Damage::kFlip, -1, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"truncated_signature", Damage::kTruncate, 0, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"replayed", Damage::kReplay, 0, UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
    {"reordered", Damage::kReorder, 0, UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
    {"from_another_channel", Damage::kOtherChannel, 0, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tampering, ServerDamagedChunk, ::testing::ValuesIn(kTampers),
                         [](const ::testing::TestParamInfo<Tamper>& info) { return std::string(info.param.name); });

}  // namespace
