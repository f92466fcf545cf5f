// Signed and encrypted secure conversation between a client's and a
// server's channel in one process: the OpenSecureChannel exchange under
// each policy and mode, chunked messages both ways, token renewal, and
// every kind of damage to a chunk refused with its code. Keys and
// certificates are made here (tests/security/pki.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pki.h"
#include "security/symmetric.h"
#include "transport/securechannel.h"
#include "ua_security.h"

namespace {

using Bytes = std::vector<UA_Byte>;
// Both ends install this id by hand, since the OPN bodies of these tests do not carry it.
constexpr UA_UInt32 kChannelId = 77;
constexpr UA_UInt32 kSign = UA_MESSAGESECURITYMODE_SIGN;
constexpr UA_UInt32 kEncrypt = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
// Placed at the start of a body and then looked for in the wire bytes: it must show under Sign and
// be gone under SignAndEncrypt.
const char kMarker[] = "plaintext-marker";

// Borrows the vector's bytes without copying. The vector must outlive the view and keep its size,
// and the view must never be released with deleteMembers.
UA_ByteString view(Bytes& b) {
    return UA_ByteString{static_cast<UA_Int32>(b.size()), b.empty() ? nullptr : b.data()};
}

// Copies the bytes out and releases the library's string, so the result has an owner of its own. A
// null string, of length -1, gives an empty vector.
Bytes take(UA_ByteString* s) {
    Bytes out(s->data, s->data + (s->length > 0 ? s->length : 0));
    UA_ByteString_deleteMembers(s);
    return out;
}

// Cuts an encoder's output into chunks by the little-endian size in bytes 4 to 7 of each header,
// which counts the header too. Chunks of 8192 and 700 bytes start at 0 and 8192, and the loop ends
// at 8892. The stream must hold whole chunks as the encoder writes them.
std::vector<Bytes> split(const Bytes& stream) {
    std::vector<Bytes> chunks;
    for (std::size_t at = 0; at + 8 <= stream.size();) {
        const std::size_t size = stream[at + 4] | stream[at + 5] << 8 | stream[at + 6] << 16 | stream[at + 7] << 24;
        chunks.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + size));
        at += size;
    }
    return chunks;
}

bool contains(const Bytes& haystack, const char* needle) {
    // A std::string may hold zero bytes, so the search covers the whole binary buffer.
    const std::string s(haystack.begin(), haystack.end());
    return s.find(needle) != std::string::npos;
}

// Fills the body with a repeating pattern (7, 38, 69 and so on, modulo 256) and writes the marker
// over its first 16 bytes, so size must be at least 16.
Bytes marked_body(std::size_t size) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<UA_Byte>(i * 31 + 7);
    std::memcpy(body.data(), kMarker, sizeof kMarker - 1);
    return body;
}

// A certificate and key of one application, the library's records of them.
struct Identity {
    pki::Cert cert;
    UA_Certificate certificate;
    UA_PrivateKey key;
    Bytes der;
    Identity(int bits, int which, const char* uri) {
        pki::CertFields fields;
        fields.uri = uri;
        // The index picks the key: the client identities use 0 and the server ones 1, so the two
        // sides never share a key of the same size.
        EVP_PKEY* k = pki::shared_key(bits, which);
        cert = pki::make_cert(fields, k);
        certificate = pki::to_certificate(cert.get());
        key = pki::to_private_key(k);
        der = pki::der(cert.get());
    }
    ~Identity() {
        UA_Certificate_clear(&certificate);
        UA_PrivateKey_clear(&key);
    }
    // A copy would release the same certificate and key records a second time.
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;
};

// Both sizes are built on the first call, whichever is asked for, and then serve every test in the
// process. Callers get a reference to shared state and must leave it unchanged. Any size other
// than 4096 gives the 2048-bit identity.
Identity& client_identity(int bits) {
    static Identity i2048(2048, 0, "urn:test:client"), i4096(4096, 0, "urn:test:client");
    return bits == 4096 ? i4096 : i2048;
}
Identity& server_identity(int bits) {
    static Identity i2048(2048, 1, "urn:test:server"), i4096(4096, 1, "urn:test:server");
    return bits == 4096 ? i4096 : i2048;
}

// What one chunk or message delivered gave.
struct Delivery {
    // Belongs to the last chunk processed, as does `complete`: the refused one, or the final one
    // when all were accepted.
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    bool complete = false;
    UA_UInt32 type = 0;
    Bytes body;
};

// Feeds the chunks in turn, stopping at the first refused.
Delivery deliver(UA_SecureChannel* to, const std::vector<Bytes>& chunks) {
    Delivery d;
    // Taken by value, because the channel gets a writable view of the chunk. The caller's chunks
    // stay as they were sent, which lets a test deliver the same ones twice.
    for (Bytes c : chunks) {
        UA_ByteString chunk = view(c);
        UA_SecureMessage m;
        UA_Boolean complete = UA_FALSE;
        d.status = UA_SecureChannel_processChunk(to, &chunk, &m, &complete);
        d.complete = complete;
        if (complete) {
            d.type = m.messageType;
            // Copied out before m is released just below, which happens for a refused chunk too.
            d.body.assign(m.body.data, m.body.data + (m.body.length > 0 ? m.body.length : 0));
        }
        UA_SecureMessage_deleteMembers(&m);
        if (d.status != UA_STATUSCODE_GOOD) break;
    }
    return d;
}

// A client's and a server's channel, opened under a policy and mode.
struct Pair {
    UA_SecureChannel client, server;
    const UA_SecurityPolicy* policy;
    UA_UInt32 mode;
    Identity& c;
    Identity& s;
    // The first exchange uses token 1 and a renewal token 2.
    UA_UInt32 nextToken = 1;
    // The nonce of the latest exchange, kept so that a test can look for it in the wire bytes.
    Bytes clientNonce;

    Pair(UA_SecurityPolicyId id, UA_UInt32 mode_, int bits = 2048)
        : policy(UA_SecurityPolicy_byId(id)), mode(mode_), c(client_identity(bits)), s(server_identity(bits)) {
        for (UA_SecureChannel* ch : {&client, &server}) {
            UA_SecureChannel_init(ch);
            // No Hello is exchanged here, so the limits are set by hand. The 8192 makes longer
            // bodies split: 30000 bytes need at least four chunks.
            ch->limits = UA_ConnectionLimits{8192, 8192, 0, 0, 0, 0};
        }
    }
    ~Pair() {
        UA_SecureChannel_deleteMembers(&client);
        UA_SecureChannel_deleteMembers(&server);
    }

    // The client is told everything, including the server's certificate. The server gets no policy
    // and no mode: it must take the policy from the first OPN, and exchange sets its mode
    // afterwards. accept_none reaches the server alone. This must run before exchange.
    UA_StatusCode setup(bool accept_none = false) {
        UA_ByteString server_der = view(s.der);
        UA_StatusCode st = ua::secure_channel(&client, {policy, mode, &c.certificate, &c.key, &server_der, false});
        if (st != UA_STATUSCODE_GOOD) return st;
        return ua::secure_channel(&server, {nullptr, 0, &s.certificate, &s.key, nullptr, accept_none});
    }

    // Encodes a message and returns its chunks as one stream, under request id 1 throughout. The
    // body is taken by value so that a writable view of it can be made. Pass st to learn whether
    // the encoding worked.
    Bytes send(UA_SecureChannel* from, ua::ChannelSide side, UA_UInt32 type, Bytes body, UA_StatusCode* st = nullptr) {
        UA_ByteString in = view(body), out{-1, nullptr};
        const UA_StatusCode status = ua::encode_message(from, side, type, 1, in, &out);
        if (st) *st = status;
        return take(&out);
    }

    // An OpenSecureChannel exchange (issue or renewal); the bodies carry the
    // nonces alone, which is all the channels read of them.
    UA_StatusCode exchange(Bytes* request_wire = nullptr) {
        // Each side needs the other's nonce before it can install the token, and this fixes the
        // order: the server installs once it has read the request and made its own nonce, the
        // client only after it has read the response. The first failing step ends the exchange
        // with its code.
        UA_ByteString nonce{-1, nullptr};
        UA_StatusCode st = ua::make_channel_nonce(&client, &nonce);
        if (st != UA_STATUSCODE_GOOD) return st;
        Bytes client_nonce = take(&nonce);
        clientNonce = client_nonce;
        const Bytes request = send(&client, ua::ChannelSide::kClient, UA_MESSAGETYPE_OPN, client_nonce, &st);
        if (request_wire) *request_wire = request;
        if (st != UA_STATUSCODE_GOOD) return st;
        Delivery d = deliver(&server, split(request));
        if (d.status != UA_STATUSCODE_GOOD) return d.status;
        // The server must have recovered exactly the nonce that the client sealed into the OPN.
        if (d.body != client_nonce) return UA_STATUSCODE_BADDECODINGERROR;
        // Comes after the delivery, because the server learns its policy from that OPN and the
        // mode has to fit the policy.
        st = ua::set_channel_mode(&server, mode);
        if (st == UA_STATUSCODE_GOOD) st = ua::make_channel_nonce(&server, &nonce);
        if (st != UA_STATUSCODE_GOOD) return st;
        Bytes server_nonce = take(&nonce);
        const UA_UInt32 token = nextToken++;
        UA_ByteString peer = view(d.body);
        st = ua::install_token(&server, ua::ChannelSide::kServer, kChannelId, token, peer);
        if (st != UA_STATUSCODE_GOOD) return st;
        const Bytes response = send(&server, ua::ChannelSide::kServer, UA_MESSAGETYPE_OPN, server_nonce, &st);
        if (st != UA_STATUSCODE_GOOD) return st;
        d = deliver(&client, split(response));
        if (d.status != UA_STATUSCODE_GOOD) return d.status;
        // The view is taken anew because d, whose body it points into, has just been replaced by
        // the client's delivery.
        peer = view(d.body);
        return ua::install_token(&client, ua::ChannelSide::kClient, kChannelId, token, peer);
    }

    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test itself.
    void open() {
        ASSERT_EQ(setup(), UA_STATUSCODE_GOOD);
        ASSERT_EQ(exchange(), UA_STATUSCODE_GOOD);
    }

    // Each call moves the client's sequence numbers on, so its chunks are good only if they are
    // delivered in the order they were made.
    std::vector<Bytes> client_msg(Bytes body) {
        return split(send(&client, ua::ChannelSide::kClient, UA_MESSAGETYPE_MSG, std::move(body)));
    }
};

struct Case {
    UA_SecurityPolicyId policy;
    UA_UInt32 mode;
    int bits;
};

class SecuredChannel : public ::testing::TestWithParam<Case> {};

TEST_P(SecuredChannel, OpensAndCarriesChunkedMessagesBothWays) {
    const Case c = GetParam();
    Pair p(c.policy, c.mode, c.bits);
    Bytes request;
    ASSERT_EQ(p.setup(), UA_STATUSCODE_GOOD);
    ASSERT_EQ(p.exchange(&request), UA_STATUSCODE_GOOD);
    // setup gave the server a null policy, so a match here can only come from the OPN it read.
    EXPECT_EQ(ua::channel_policy(p.server), p.policy) << "the server takes the policy of the OPN";
    const UA_ByteString peer = ua::channel_peer_certificate(p.server);
    EXPECT_EQ(Bytes(peer.data, peer.data + peer.length), p.c.der);
    // The policy URI travels in the clear in the OPN's security header, where the server has to
    // read it before it can decrypt anything.
    EXPECT_TRUE(contains(request, p.policy->uri));
    const std::string wire(request.begin(), request.end());
    // The nonce is the whole body of the request, so finding it on the wire would mean that the
    // body went out unencrypted.
    EXPECT_EQ(wire.find(std::string(p.clientNonce.begin(), p.clientNonce.end())), std::string::npos)
        << "the OPN is encrypted in either mode";

    const Bytes body = marked_body(30000);
    for (int direction = 0; direction < 2; ++direction) {
        UA_SecureChannel* from = direction == 0 ? &p.client : &p.server;
        UA_SecureChannel* to = direction == 0 ? &p.server : &p.client;
        const auto side = direction == 0 ? ua::ChannelSide::kClient : ua::ChannelSide::kServer;
        const std::vector<Bytes> chunks = split(p.send(from, side, UA_MESSAGETYPE_MSG, body));
        // 30000 bytes divided by 8192 is about 3.7, so four chunks are the least possible even
        // before headers and signatures are counted.
        ASSERT_GE(chunks.size(), 4u);
        for (const Bytes& chunk : chunks) EXPECT_LE(chunk.size(), 8192u);
        // The marker opens the body and therefore lies in the first chunk.
        EXPECT_EQ(contains(chunks[0], kMarker), c.mode == kSign) << "encrypted exactly under SignAndEncrypt";
        const Delivery d = deliver(to, chunks);
        ASSERT_EQ(d.status, UA_STATUSCODE_GOOD);
        ASSERT_TRUE(d.complete);
        EXPECT_EQ(d.body, body);
    }
    // Abort and CLO chunks are secured the same way.
    UA_ByteString abort{-1, nullptr};
    ASSERT_EQ(UA_SecureChannel_encodeAbort(&p.client, 5, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, nullptr, &abort),
              UA_STATUSCODE_GOOD);
    Bytes abort_chunk = take(&abort);
    UA_ByteString chunk = view(abort_chunk);
    // Processed directly and not through deliver, because a Delivery does not carry abortStatus.
    UA_SecureMessage m;
    UA_Boolean complete = UA_FALSE;
    ASSERT_EQ(UA_SecureChannel_processChunk(&p.server, &chunk, &m, &complete), UA_STATUSCODE_GOOD);
    EXPECT_EQ(m.abortStatus, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
    UA_SecureMessage_deleteMembers(&m);
    const Delivery closed =
        deliver(&p.server, split(p.send(&p.client, ua::ChannelSide::kClient, UA_MESSAGETYPE_CLO, {})));
    EXPECT_EQ(closed.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(closed.type, static_cast<UA_UInt32>(UA_MESSAGETYPE_CLO));
}

// Three policies in two modes with 2048-bit keys give six cases; the 4096-bit one makes seven.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (UA_SecurityPolicyId id : {UA_SECURITYPOLICY_BASIC256SHA256, UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP,
                                   UA_SECURITYPOLICY_AES256_SHA256_RSAPSS})
        for (UA_UInt32 mode : {kSign, kEncrypt}) out.push_back({id, mode, 2048});
    // Keys above 2048 bits take a second padding size byte in the OPN.
    out.push_back({UA_SECURITYPOLICY_BASIC256SHA256, kEncrypt, 4096});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Policies, SecuredChannel, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Builds names of digits and underscores, since a test name may hold
                             // no other punctuation: SignAndEncrypt, mode 3, with 4096-bit keys
                             // ends in _3_4096.
                             return std::to_string(info.param.policy) + "_" + std::to_string(info.param.mode) + "_" +
                                    std::to_string(info.param.bits);
                         });

// In a MSG chunk the token id follows the 8-byte header and the 4-byte channel id, so it sits in
// bytes 12 to 15, little-endian. An OPN chunk has another security header, and this does not apply
// to it.
UA_UInt32 token_of(const Bytes& chunk) {
    return chunk[12] | chunk[13] << 8 | chunk[14] << 16 | static_cast<UA_UInt32>(chunk[15]) << 24;
}

TEST(SecuredChannelRenewal, NewKeysWithTheOldAcceptedUntilTheNewTokenArrives) {
    Pair p(UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP, kEncrypt);
    ASSERT_NO_FATAL_FAILURE(p.open());
    ASSERT_EQ(p.exchange(), UA_STATUSCODE_GOOD);  // token 2
    // The server goes on under token 1, and its keys, until the client uses token 2.
    const std::vector<Bytes> old_server = split(p.send(&p.server, ua::ChannelSide::kServer, UA_MESSAGETYPE_MSG, {1}));
    EXPECT_EQ(token_of(old_server[0]), 1u);
    EXPECT_EQ(deliver(&p.client, old_server).status, UA_STATUSCODE_GOOD) << "the old token's keys still open";
    // The client switches to token 2 at once. Its first chunk under that token is what makes the
    // server change over, as the next message from the server shows.
    const std::vector<Bytes> from_client = p.client_msg(marked_body(100));
    EXPECT_EQ(token_of(from_client[0]), 2u);
    EXPECT_EQ(deliver(&p.server, from_client).status, UA_STATUSCODE_GOOD);
    const std::vector<Bytes> new_server = split(p.send(&p.server, ua::ChannelSide::kServer, UA_MESSAGETYPE_MSG, {2}));
    EXPECT_EQ(token_of(new_server[0]), 2u);
    const Delivery d = deliver(&p.client, new_server);
    EXPECT_EQ(d.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(d.body, Bytes{2});
    // Once the new token arrived, the old one is refused.
    EXPECT_EQ(deliver(&p.client, old_server).status, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN);
}

// ---- Damage ----

enum class Damage { kFlip, kTruncate, kReplay, kReorder, kOtherChannel };

// One way to damage a delivery and the status it must end with. The offset matters to kFlip alone;
// the other kinds leave it at 0.
struct Tamper {
    const char* name;
    Damage damage;
    long offset;  // from the start, or from the end when negative
    UA_StatusCode expected;
};

// The chunks a damaged delivery sends: two valid MSG chunks, changed.
std::vector<Bytes> damaged(Pair& p, const Tamper& t) {
    std::vector<Bytes> chunks = p.client_msg(marked_body(9000));  // two chunks
    switch (t.damage) {
        case Damage::kFlip: {
            Bytes& c = chunks[0];
            // A negative offset counts back from the end, so -1 is the last byte. The mask changes
            // a single bit: channel id 77 becomes 93 and token id 1 becomes 17.
            c[static_cast<std::size_t>(t.offset >= 0 ? t.offset : static_cast<long>(c.size()) + t.offset)] ^= 0x10;
            return {c};
        }
        case Damage::kTruncate: {
            Bytes c = chunks[0];
            // One byte of the signature goes, and the size field is rewritten to match, so that
            // the signature check has to notice and not a length check. A size of 8192 would
            // become 8191, written FF 1F 00 00.
            c.resize(c.size() - 1);
            const std::size_t n = c.size();
            for (int i = 0; i < 4; ++i) c[4 + static_cast<std::size_t>(i)] = static_cast<UA_Byte>(n >> (8 * i));
            return {c};
        }
        case Damage::kReplay:
            // The first copy is accepted and leaves a message half assembled; the second repeats a
            // sequence number already used.
            return {chunks[0], chunks[0]};
        case Damage::kReorder:
            // The final chunk comes first, ahead of the sequence number that should precede it.
            return {chunks[1], chunks[0]};
        case Damage::kOtherChannel: {
            // The other pair has the same policy, mode, certificates, channel id and token id.
            // Only the nonces, and so the derived keys, differ, which leaves it to the signature
            // to refuse the chunks.
            Pair other(p.policy->id, p.mode);
            other.open();
            return other.client_msg(marked_body(9000));
        }
    }
    return {};
}

class DamagedChunk : public ::testing::TestWithParam<std::tuple<UA_UInt32, Tamper>> {};

TEST_P(DamagedChunk, IsRefusedWithItsCodeAndNothingLeft) {
    const UA_UInt32 mode = std::get<0>(GetParam());
    const Tamper t = std::get<1>(GetParam());
    Pair p(UA_SECURITYPOLICY_BASIC256SHA256, mode);
    ASSERT_NO_FATAL_FAILURE(p.open());
    const Delivery d = deliver(&p.server, damaged(p, t));
    EXPECT_EQ(d.status, t.expected) << t.name;
    EXPECT_FALSE(d.complete);
    // In the replay case a first chunk had already been accepted, so this also shows that the
    // refusal drops what was collected before it.
    EXPECT_EQ(p.server.partialType, 0u) << "nothing of the message is kept";
}

// The offsets follow the layout of a chunk: type at 0, channel id at 8, token id at 12, sequence
// header at 16, then the body. The signature takes the last 32 bytes, so -1 falls inside it and
// -33 just before it. A changed type or id breaks the signature as well, yet the expected codes
// name the field, so those checks must run before the signature's.
const Tamper kTampers[] = {
    {"message type", Damage::kFlip, 0, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
    {"channel id", Damage::kFlip, 8, UA_STATUSCODE_BADSECURECHANNELIDINVALID},
    {"token id", Damage::kFlip, 12, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN},
    {"sequence header", Damage::kFlip, 16, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"body", Damage::kFlip, 4000, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"padding or last body byte", Damage::kFlip, -33, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"signature", Damage::kFlip, -1, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"truncated signature", Damage::kTruncate, 0, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
    {"replayed", Damage::kReplay, 0, UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
    {"reordered", Damage::kReorder, 0, UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
    {"from another channel", Damage::kOtherChannel, 0, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
};

// Two modes times eleven kinds of damage make 22 tests.
INSTANTIATE_TEST_SUITE_P(Tampering, DamagedChunk,
                         ::testing::Combine(::testing::Values(kSign, kEncrypt), ::testing::ValuesIn(kTampers)),
                         [](const ::testing::TestParamInfo<std::tuple<UA_UInt32, Tamper>>& info) {
                             std::string name = std::string(std::get<0>(info.param) == kSign ? "Sign_" : "Encrypt_") +
                                                std::get<1>(info.param).name;
                             // Test names allow only letters, digits and underscores, so "message
                             // type" under Sign becomes Sign_message_type.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// What a server's channel says to OpenSecureChannel chunks that do not
// open: a damaged one, one for another certificate, one of a policy it
// does not take.
TEST(SecuredChannelOpen, RefusesWhatItCannotOpen) {
    struct {
        const char* name;
        long offset;  // of a flipped bit from the end, 0: none
        bool other_server;
        bool none_policy;
        UA_StatusCode expected;
    } const table[] = {
        {"signature or padding", -1, false, false, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"encrypted body", -300, false, false, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"for another server's certificate", 0, true, false, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"the policy None, not offered", 0, false, true, UA_STATUSCODE_BADSECURITYPOLICYREJECTED},
    };
    for (const auto& row : table) {
        Pair p(UA_SECURITYPOLICY_BASIC256SHA256, kEncrypt);
        ASSERT_EQ(p.setup(), UA_STATUSCODE_GOOD);
        if (row.other_server) {
            // Sets the client up again with the certificate of the 4096-bit server identity. It
            // then encrypts for a key that p.server, which holds the 2048-bit one, does not have.
            Identity& other = server_identity(4096);
            UA_ByteString der = view(other.der);
            ASSERT_EQ(ua::secure_channel(&p.client, {p.policy, kEncrypt, &p.c.certificate, &p.c.key, &der, false}),
                      UA_STATUSCODE_GOOD);
        }
        if (row.none_policy) {
            // The client alone turns to None; the server was set up with accept_none false and has
            // to reject the policy named in the OPN.
            const ua::ChannelSecuritySetup none{UA_SecurityPolicy_byId(UA_SECURITYPOLICY_NONE),
                                                UA_MESSAGESECURITYMODE_NONE,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                false};
            ASSERT_EQ(ua::secure_channel(&p.client, none), UA_STATUSCODE_GOOD);
        }
        UA_ByteString nonce{-1, nullptr};
        ASSERT_EQ(ua::make_channel_nonce(&p.client, &nonce), UA_STATUSCODE_GOOD);
        Bytes wire = p.send(&p.client, ua::ChannelSide::kClient, UA_MESSAGETYPE_OPN, take(&nonce));
        // Offsets in the table are negative, so -1 changes the last byte of the wire and -300 the
        // one 300 bytes from the end.
        if (row.offset != 0) wire[wire.size() - static_cast<std::size_t>(-row.offset)] ^= 1;
        const Delivery d = deliver(&p.server, {wire});
        EXPECT_EQ(d.status, row.expected) << row.name;
        // A refused OPN must not leave the sender's certificate behind as the channel's peer.
        EXPECT_TRUE(ua::channel_peer_certificate(p.server).length == 0) << row.name << ": no peer taken";
    }
}

TEST(SecuredChannelOpen, ModesGoWithTheirPolicy) {
    Pair p(UA_SECURITYPOLICY_BASIC256SHA256, kSign);
    ASSERT_NO_FATAL_FAILURE(p.open());
    // Once a channel is open its mode is fixed: asking for another is refused, while asking for
    // the same one again, as a renewal does, succeeds.
    EXPECT_EQ(ua::set_channel_mode(&p.server, kEncrypt), UA_STATUSCODE_BADSECURITYMODEREJECTED) << "mode changed";
    EXPECT_EQ(ua::set_channel_mode(&p.server, kSign), UA_STATUSCODE_GOOD);
    UA_SecureChannel plain;
    UA_SecureChannel_init(&plain);
    // A channel that was only initialised has no security policy set, and signing needs one.
    EXPECT_EQ(ua::set_channel_mode(&plain, kSign), UA_STATUSCODE_BADSECURITYMODEREJECTED) << "None with Sign";
    UA_SecureChannel_deleteMembers(&plain);
    // A server that takes None too opens a channel without security.
    Pair q(UA_SECURITYPOLICY_NONE, UA_MESSAGESECURITYMODE_NONE);
    // The argument lets the server take None, which the rejected row of the table above did not
    // have.
    ASSERT_EQ(q.setup(true), UA_STATUSCODE_GOOD);
    ASSERT_EQ(q.exchange(), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ua::channel_policy(q.server)->id, UA_SECURITYPOLICY_NONE);
    const Delivery d = deliver(&q.server, q.client_msg(marked_body(100)));
    EXPECT_EQ(d.status, UA_STATUSCODE_GOOD);
}

// The contexts a token keeps serve chunk after chunk: each one sealed with
// them is the chunk a fresh seal of the same keys gives, and it opens with
// the receiving side's kept contexts, also after a chunk that did not.
TEST(KeptContexts, SealAndOpenChunkAfterChunkAsFreshOnesDo) {
    // The 8-byte message header, the channel id and the token id, 4 bytes each. The seal covers
    // them with its signature but leaves them unencrypted; the 8-byte sequence header and the body
    // follow.
    constexpr std::size_t kHeader = 16;
    for (UA_SecurityPolicyId id : {UA_SECURITYPOLICY_BASIC256SHA256, UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP,
                                   UA_SECURITYPOLICY_AES256_SHA256_RSAPSS}) {
        const UA_SecurityPolicy* policy = UA_SecurityPolicy_byId(id);
        for (UA_UInt32 mode : {kSign, kEncrypt}) {
            // A fixed nonce serves as both inputs of the derivation, so both ends and both ways of
            // sealing work from the same keys.
            Bytes nonce(policy->nonceLength, 0x5a);
            const UA_ByteString secret = view(nonce);
            UA_SymmetricKeys keys{};
            ASSERT_EQ(UA_Security_deriveKeys(policy, &secret, &secret, &keys), UA_STATUSCODE_GOOD);
            ua::SymmetricContext send = ua::empty_context(), receive = ua::empty_context();
            // Under Sign the sender's context gets no cipher. The receiver's is made for
            // decryption in both modes and must still open chunks that were only signed.
            const ua::CipherUse use = mode == kEncrypt ? ua::CipherUse::kEncrypt : ua::CipherUse::kNone;
            ASSERT_EQ(ua::make_context(&send, policy, &keys, use), UA_STATUSCODE_GOOD);
            ASSERT_EQ(ua::make_context(&receive, policy, &keys, ua::CipherUse::kDecrypt), UA_STATUSCODE_GOOD);
            // Lengths go up, down and up again, so that anything a kept context carried over from
            // one chunk would show in the next. 0 leaves just the sequence header, and 33 is not a
            // multiple of the cipher's 16-byte block.
            for (std::size_t n : {0, 1000, 33, 1000}) {
                // The 64 spare bytes leave room for the padding and the signature, which the seal
                // adds in place.
                Bytes kept(kHeader + 8 + n + 64, 0);
                for (std::size_t i = 0; i < kHeader + 8 + n; ++i) kept[i] = static_cast<UA_Byte>(i * 7 + n);
                const Bytes original = kept;
                Bytes fresh = kept;
                std::size_t length = 0, fresh_length = 0, plain = 0;
                ASSERT_EQ(ua::seal_symmetric(send, mode, kept.data(), kept.size(), kHeader, 8 + n, &length),
                          UA_STATUSCODE_GOOD);
                ASSERT_EQ(UA_Security_symmetricSeal(policy, mode, &keys, fresh.data(), fresh.size(), kHeader, 8 + n,
                                                    &fresh_length),
                          UA_STATUSCODE_GOOD);
                ASSERT_EQ(length, fresh_length);
                // Equal keys and equal input must give equal bytes, so the whole buffers can be
                // compared, spare tail included.
                EXPECT_EQ(kept, fresh) << policy->uri << " mode " << mode << " body " << n;
                Bytes damaged(kept.begin(), kept.begin() + static_cast<long>(length));
                // Changes a byte of the sequence header in a copy. The same receive context must
                // refuse this copy and then open the intact chunk, which shows that a failure does
                // not spoil it for later use.
                damaged[kHeader + 3] ^= 0x10;
                EXPECT_EQ(ua::open_symmetric(receive, mode, damaged.data(), damaged.size(), kHeader, &plain),
                          UA_STATUSCODE_BADSECURITYCHECKSFAILED);
                ASSERT_EQ(ua::open_symmetric(receive, mode, kept.data(), length, kHeader, &plain), UA_STATUSCODE_GOOD);
                // The plaintext length counts the 8-byte sequence header along with the body: 1008
                // for a body of 1000.
                EXPECT_EQ(plain, 8 + n);
                // The message size the seal set aside, the plaintext is back.
                EXPECT_TRUE(std::equal(kept.begin() + 8, kept.begin() + static_cast<long>(kHeader + 8 + n),
                                       original.begin() + 8));
            }
            ua::clear_context(&send);
            ua::clear_context(&receive);
            UA_SymmetricKeys_clear(&keys);
        }
    }
}

}  // namespace
