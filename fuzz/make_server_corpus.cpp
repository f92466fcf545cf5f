// Writes the seed corpus of fuzz_server: what a client says to the server
// of server_harness.h, made with the client side of the transport while it
// talks to that very server, so that the seeds name the channel ids, tokens
// and authentication tokens the server issues (its random source gives the
// same bytes in every run).
//
//   fuzz_make_server_corpus DIR
//   fuzz_make_server_corpus --secured FILES DIR
//
// The second form (a build with security) makes a server certificate and
// key and a store trusting a client's certificate in FILES (see
// server_harness.h), then seeds of secured channels under Sign and
// SignAndEncrypt (OPN, MSG and CLO chunks signed, or signed and encrypted,
// with keys from the nonces the server's random source gives) in DIR. The
// build runs it; the keys are never committed.
//
// Each seed is checked before it is written: replayed whole, it must get
// as many chunks back as it did step by step, and every step the answer it
// is meant to get.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server_harness.h"
#ifdef UA_FUZZ_SECURED_SEEDS
#include "pki.h"
#include "transport/securechannel.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// One whole message from the server. Which members are filled depends on messageType: an ACK sets
// nothing else, an ERR sets result, and the others set type, result and record. An ERR therefore
// keeps UA_INVALIDTYPE and fails a check for a response type.
struct Answer {
    UA_UInt32 messageType = 0;  // ACK, ERR, OPN or MSG
    UA_Int32 type = UA_INVALIDTYPE;
    UA_StatusCode result = 0;  // the serviceResult, or the Error message's code
    // It begins with the response header, so it can be decoded again as the complete response
    // type.
    Bytes record;              // the record after its encoding id
};

// The four-byte form has 16 bits for the identifier, so value must not exceed 65535. The id owns
// no memory and can be assigned into a record without a copy.
UA_NodeId numeric(UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    id.identifier.numeric = value;
    return id;
}

#ifdef UA_FUZZ_SECURED_SEEDS
// The client's side of a secured channel: its certificate and key, the
// server's certificate, the policy and mode.
struct Secured {
    // The pointers are borrowed. What they point to must outlive the Client, which still reads the
    // certificates when it creates and activates the session.
    const UA_SecurityPolicy* policy;
    UA_UInt32 mode;
    const UA_Certificate* certificate;
    const UA_PrivateKey* key;
    const UA_ByteString* server;
};
#endif

// Talks to a server in the same process and keeps what it sent as the seed. send() is the one
// method that gives bytes to the server; the others build requests for it and carry ids, tokens
// and nonces from the answers into later requests. The order is secure() if wanted, then
// handshake(), create_session(), activate_session(), the services, and the closes last.
class Client {
  public:
    // The files are borrowed and may be null, for a server without a certificate. They are kept so
    // that write() can replay the seed against a server set up the same way.
    explicit Client(const fuzz::ServerFiles* files = nullptr) : harness_(files), files_(files) {
        UA_SecureChannel_init(&channel_);
        channel_.limits = UA_ConnectionLimits{8192, 8192, 0, 0, 0, 0};
        UA_NodeId_init(&token_);
    }
    ~Client() {
        UA_SecureChannel_deleteMembers(&channel_);
        UA_NodeId_deleteMembers(&token_);
        UA_ByteString_deleteMembers(&server_nonce_);
    }
    const fuzz::ServerFiles* files() const { return files_; }
    const Bytes& seed() const { return seed_; }
    // Counts chunks, not messages, so it can be larger than the number of answers send() returned.
    int chunks() const { return harness_.chunks(); }
    bool connected() const { return harness_.connected(); }
    // Lets a seed change the channel between requests: a smaller sendChunkSize splits a request,
    // and another channelId makes the server refuse one.
    UA_SecureChannel& channel() { return channel_; }

    // Sends the bytes and reads what the server answers.
    std::vector<Answer> send(const Bytes& bytes, bool last = false) {
        // Recorded before the exchange, so bytes that make the server close the connection are in
        // the seed too.
        seed_.insert(seed_.end(), bytes.begin(), bytes.end());
        const Bytes out = harness_.exchange(bytes.data(), bytes.size(), last);
        std::vector<Answer> answers;
        std::size_t at = 0;
        // Walks over the output chunk by chunk. messageSize counts the header as well, so adding
        // it to at leads to the next header; the loop ends when less than a header is left.
        while (out.size() - at >= UA_TCP_HEADER_SIZE) {
            UA_TcpMessageHeader header;
            UA_TcpMessageHeader_decode(out.data() + at, static_cast<UA_Int32>(out.size() - at), 8192, &header);
            // A view into out, not a copy, so it must not be released.
            UA_ByteString chunk{static_cast<UA_Int32>(header.messageSize), const_cast<UA_Byte*>(out.data() + at)};
            // Moved on before the chunk is looked at, because the continue below has to go on with
            // the next chunk and not with the same one.
            at += header.messageSize;
            Answer a;
            a.messageType = header.messageType;
            if (header.messageType == UA_MESSAGETYPE_ERR) {
                UA_TcpErrorMessage e;
                UA_TcpErrorMessage_decodeChunk(&chunk, &e);
                a.result = e.error;
                UA_TcpErrorMessage_deleteMembers(&e);
            } else if (header.messageType == UA_MESSAGETYPE_ACK) {
                UA_ConnectionConfig ack;
                UA_TcpAcknowledgeMessage_decodeChunk(&chunk, &ack);
            } else {
                UA_SecureMessage m;
                UA_Boolean complete = UA_FALSE;
                // A chunk that is refused, or that does not yet complete its message, gives no
                // Answer. A response in three chunks thus gives one Answer, at the third.
                if (UA_SecureChannel_processChunk(&channel_, &chunk, &m, &complete) != UA_STATUSCODE_GOOD || !complete)
                    continue;
                UA_Int32 pos = 0;
                UA_ServiceMessage_decodeType(&m.body, &pos, &a.type);
                // Copied after the encoding id and before the header is decoded, which moves pos
                // on. Taken later, the record would lack its header and no longer decode as a
                // response.
                a.record.assign(m.body.data + pos, m.body.data + m.body.length);
                UA_ResponseHeader h;
                // Responses, ServiceFault included, begin with this header, so the result can be
                // read without knowing the type.
                UA_ResponseHeader_decodeBinary(&m.body, &pos, &h);
                a.result = h.serviceResult;
                UA_ResponseHeader_deleteMembers(&h);
                UA_SecureMessage_deleteMembers(&m);
            }
            answers.push_back(a);
        }
        return answers;
    }

    // Only builds the message and sends nothing, so that a seed can join several Hellos into one
    // input.
    Bytes hello() {
        UA_TcpHelloMessage h{{0, 8192, 8192, 0, 0}, UA_String{-1, nullptr}};
        UA_String_copycstring("opc.tcp://fuzz:4840", &h.endpointUrl);
        UA_ByteString out{-1, nullptr};
        UA_TcpHelloMessage_encodeChunk(&h, &out);
        UA_TcpHelloMessage_deleteMembers(&h);
        return take(&out);
    }
    // OpenSecureChannel: issue (0) or renew (1); the token comes into use.
    bool open(UA_UInt32 request_type) {
        UA_OpenSecureChannelRequest r;
        UA_OpenSecureChannelRequest_init(&r);
        r.requestType = request_type;
        // Mode 1 and the empty nonce are for a channel without security; a secured channel
        // replaces both below.
        r.securityMode = 1;
        r.clientNonce = UA_ByteString{0, nullptr};
        r.requestedLifetime = 600000;
#ifdef UA_FUZZ_SECURED_SEEDS
        if (secured_) {
            // The mode has to be the one secure() gave the channel. The nonce is made through the
            // channel because the keys depend on the nonces of both sides, and install_token() is
            // later handed only the server's.
            r.securityMode = static_cast<UA_MessageSecurityMode>(ua::channel_mode(channel_));
            ua::make_channel_nonce(&channel_, &r.clientNonce);
        }
#endif
        const std::vector<Answer> a = send(encode(UA_OPENSECURECHANNELREQUEST, &r, UA_MESSAGETYPE_OPN));
        UA_OpenSecureChannelRequest_deleteMembers(&r);
        // Fails on silence, on more than one message and on an ERR, whose type is UA_INVALIDTYPE.
        if (a.size() != 1 || a[0].type != UA_OPENSECURECHANNELRESPONSE) return false;
        // Borrows the bytes of a[0].record, so a must stay alive until the response is decoded.
        UA_ByteString in{static_cast<UA_Int32>(a[0].record.size()), const_cast<UA_Byte*>(a[0].record.data())};
        UA_Int32 pos = 0;
        UA_OpenSecureChannelResponse response;
        if (UA_OpenSecureChannelResponse_decodeBinary(&in, &pos, &response) != UA_RETVAL_OK) return false;
        bool ok = true;
        if (secured_) {
#ifdef UA_FUZZ_SECURED_SEEDS
            // Sets the ids and the keys together. The next request is already protected with the
            // new keys, so this must succeed before anything else is sent.
            ok = ua::install_token(&channel_, ua::ChannelSide::kClient, response.securityToken.channelId,
                                   response.securityToken.tokenId, response.serverNonce) == UA_STATUSCODE_GOOD;
#endif
        } else {
            channel_.channelId = response.securityToken.channelId;
            // Must come before tokenId is overwritten. A renewal from token 1 to token 2 leaves 1
            // as the previous token; a first issue has none, which is 0.
            channel_.previousTokenId = request_type == 1 ? channel_.tokenId : 0;
            channel_.tokenId = response.securityToken.tokenId;
        }
        UA_OpenSecureChannelResponse_deleteMembers(&response);
        return ok;
    }
#ifdef UA_FUZZ_SECURED_SEEDS
    // The channel's security, before the handshake.
    bool secure(const Secured& s) {
        // From here on open(), create_session() and activate_session() take their secured
        // branches. Only the pointers in s are copied.
        secured_ = s;
        return ua::secure_channel(&channel_, {s.policy, s.mode, s.certificate, s.key, s.server, false}) ==
               UA_STATUSCODE_GOOD;
    }
#endif
    // The channel is opened only after a single ACK. If the Hello is refused, no OpenSecureChannel
    // is sent and the seed ends there.
    bool handshake() {
        const std::vector<Answer> a = send(hello());
        return a.size() == 1 && a[0].messageType == UA_MESSAGETYPE_ACK && open(0);
    }
    // A request record (its header gets the session's token) as MSG chunks.
    Bytes request(UA_Int32 type, void* record) {
        // A request record has its header as the first member, which is what allows this cast. It
        // holds for request types only.
        auto* header = static_cast<UA_RequestHeader*>(record);
        const UA_NodeId own = header->authenticationToken;
        header->authenticationToken = token_;  // borrowed while encoded
        header->requestHandle = ++handle_;
        Bytes out = encode(type, record, UA_MESSAGETYPE_MSG);
        // The record gets its own token back before the caller releases it; otherwise
        // deleteMembers would free the memory of token_, which later requests still need.
        header->authenticationToken = own;
        return out;
    }
    // Sends the body as it is, encoding id included, so that a seed can carry bodies that no
    // record would encode to. It draws on the same request ids as encode().
    Bytes message(const Bytes& body) {
        // A UA_ByteString points to mutable bytes, so it gets a copy instead of the caller's
        // constant vector.
        Bytes copy = body;
        UA_ByteString in{static_cast<UA_Int32>(copy.size()), copy.data()}, out{-1, nullptr};
        UA_SecureChannel_encodeMessage(&channel_, UA_MESSAGETYPE_MSG, ++request_id_, &in, &out);
        return take(&out);
    }
    // One request and the serviceResult of its answer; 1 when it got none.
    UA_StatusCode call(UA_Int32 type, void* record, Answer* answer = nullptr) {
        const std::vector<Answer> a = send(request(type, record));
        if (a.size() != 1) return 1;
        if (answer) *answer = a[0];
        // A refused request comes back here as well: a ServiceFault gives its serviceResult and an
        // ERR its error code. Callers can therefore compare directly with the refusal they expect.
        return a[0].result;
    }
    // Needs an open channel. Keeps the authentication token for the requests that follow and the
    // server's nonce for the signature in activate_session().
    bool create_session() {
        UA_CreateSessionRequest r;
        UA_CreateSessionRequest_init(&r);
        r.requestedSessionTimeout = 60000;
#ifdef UA_FUZZ_SECURED_SEEDS
        if (secured_) {  // the client's certificate, a nonce and the certificate's URI
            // Copied because r is released below, while the certificate belongs to the caller of
            // secure().
            UA_ByteString_copy(&secured_->certificate->der, &r.clientCertificate);
            UA_Certificate_applicationUri(secured_->certificate, &r.clientDescription.applicationUri);
            UA_ByteString_newMembers(&r.clientNonce, 32);
            UA_Security_random(r.clientNonce.data, 32);
        }
#endif
        Answer a;
        const UA_StatusCode status = call(UA_CREATESESSIONREQUEST, &r, &a);
        UA_CreateSessionRequest_deleteMembers(&r);
        if (status != UA_STATUSCODE_GOOD) return false;
        UA_ByteString in{static_cast<UA_Int32>(a.record.size()), a.record.data()};
        UA_Int32 pos = 0;
        UA_CreateSessionResponse response;
        if (UA_CreateSessionResponse_decodeBinary(&in, &pos, &response) != UA_RETVAL_OK) return false;
        // The old token is released before the new one is copied in, so creating a second session
        // does not leak. The copies are needed because the response, which owns the originals, is
        // released right after.
        UA_NodeId_deleteMembers(&token_);
        UA_NodeId_copy(&response.authenticationToken, &token_);
        UA_ByteString_deleteMembers(&server_nonce_);
        UA_ByteString_copy(&response.serverNonce, &server_nonce_);
        UA_CreateSessionResponse_deleteMembers(&response);
        return true;
    }
    // Activates with an anonymous identity, which travels as an encoded record inside an extension
    // object. r owns the body from its allocation on and releases it with the other members.
    UA_StatusCode activate_session() {
        UA_AnonymousIdentityToken anonymous;
        UA_AnonymousIdentityToken_init(&anonymous);
        UA_String_copycstring("anonymous", &anonymous.policyId);
        UA_ActivateSessionRequest r;
        UA_ActivateSessionRequest_init(&r);
        UA_ExtensionObject& x = r.userIdentityToken;
        x.typeId = numeric(static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(UA_ANONYMOUSIDENTITYTOKEN)));
        x.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
        UA_ByteString_newMembers(&x.body, UA_AnonymousIdentityToken_calcSize(&anonymous));
        UA_Int32 pos = 0;
        UA_AnonymousIdentityToken_encodeBinary(&anonymous, &pos, &x.body);
        UA_AnonymousIdentityToken_deleteMembers(&anonymous);
#ifdef UA_FUZZ_SECURED_SEEDS
        // The signature covers the server's certificate and the nonce from the CreateSession
        // response, which proves that the client holds its key. create_session() must therefore
        // have come first.
        if (secured_) ua::sign_session(channel_, *secured_->server, server_nonce_, &r.clientSignature);
#endif
        const UA_StatusCode status = call(UA_ACTIVATESESSIONREQUEST, &r);
        UA_ActivateSessionRequest_deleteMembers(&r);
        return status;
    }
    // Asks for the same node as many times as wanted, because only the number of operations
    // matters to the seeds. The returned code is that of the whole service; the results of the
    // single nodes are not looked at.
    UA_StatusCode browse(UA_Int32 nodes) {
        UA_BrowseRequest r;
        UA_BrowseRequest_init(&r);
        UA_Array_new(reinterpret_cast<void***>(&r.nodesToBrowse), nodes, UA_BROWSEDESCRIPTION);
        r.nodesToBrowseSize = nodes;
        for (UA_Int32 i = 0; i < nodes; ++i) r.nodesToBrowse[i]->nodeId = numeric(85);
        const UA_StatusCode status = call(UA_BROWSEREQUEST, &r);
        UA_BrowseRequest_deleteMembers(&r);
        return status;
    }
    // The paths have a starting node and no elements, so each encodes to 8 bytes: 4 for the node
    // id and 4 for the element count. That makes the number of paths a simple way to size a
    // request, and 0 gives an empty one.
    UA_StatusCode translate(UA_Int32 paths) {
        UA_TranslateBrowsePathsToNodeIdsRequest r;
        UA_TranslateBrowsePathsToNodeIdsRequest_init(&r);
        UA_Array_new(reinterpret_cast<void***>(&r.browsePaths), paths, UA_BROWSEPATH);
        r.browsePathsSize = paths;
        for (UA_Int32 i = 0; i < paths; ++i) r.browsePaths[i]->startingNode = numeric(84);
        const UA_StatusCode status = call(UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &r);
        UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&r);
        return status;
    }
    // A Read of the Server object's status, the namespaces and a name.
    UA_StatusCode read() {
        // Pairs of node id and attribute id. The last pair asks for attribute 99, which a node
        // does not have; that fails in its own result only, so the service as a whole can still
        // answer Good.
        const UA_UInt32 nodes[][2] = {{2256, 13}, {2255, 13}, {85, 3}, {2253, 99}};
        UA_ReadRequest r;
        UA_ReadRequest_init(&r);
        // The 4 here, in the size and in the loop must all follow the number of rows in nodes.
        UA_Array_new(reinterpret_cast<void***>(&r.nodesToRead), 4, UA_READVALUEID);
        r.nodesToReadSize = 4;
        for (UA_Int32 i = 0; i < 4; ++i) {
            r.nodesToRead[i]->nodeId = numeric(nodes[i][0]);
            r.nodesToRead[i]->attributeId = nodes[i][1];
        }
        const UA_StatusCode status = call(UA_READREQUEST, &r);
        UA_ReadRequest_deleteMembers(&r);
        return status;
    }
    // A Write of the ServiceLevel, which is not writable.
    UA_StatusCode write() {
        UA_WriteRequest r;
        UA_WriteRequest_init(&r);
        UA_Array_new(reinterpret_cast<void***>(&r.nodesToWrite), 1, UA_WRITEVALUE);
        r.nodesToWriteSize = 1;
        r.nodesToWrite[0]->nodeId = numeric(2267);
        r.nodesToWrite[0]->attributeId = 13;
        r.nodesToWrite[0]->value.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
        const UA_Byte level = 1;
        UA_Variant_copySetValue(&r.nodesToWrite[0]->value.value, UA_BYTE, &level);
        // The refusal of the single write is in its own result, not in the serviceResult, so the
        // seed expects Good here.
        const UA_StatusCode status = call(UA_WRITEREQUEST, &r);
        UA_WriteRequest_deleteMembers(&r);
        return status;
    }
    // A Browse of Objects one reference at a time, and a BrowseNext with
    // its continuation point.
    UA_StatusCode browse_paged() {
        UA_BrowseRequest r;
        UA_BrowseRequest_init(&r);
        // With at most one reference per answer, a node with more of them leaves the server a
        // continuation point to hand out.
        r.requestedMaxReferencesPerNode = 1;
        UA_Array_new(reinterpret_cast<void***>(&r.nodesToBrowse), 1, UA_BROWSEDESCRIPTION);
        r.nodesToBrowseSize = 1;
        r.nodesToBrowse[0]->nodeId = numeric(85);
        r.nodesToBrowse[0]->resultMask = 63;
        Answer a;
        UA_StatusCode status = call(UA_BROWSEREQUEST, &r, &a);
        UA_BrowseRequest_deleteMembers(&r);
        UA_ByteString in{static_cast<UA_Int32>(a.record.size()), a.record.data()};
        UA_Int32 pos = 0;
        UA_BrowseResponse response;
        // The response is decoded only when the call succeeded; after a failed call there may be
        // no record at all.
        if (status != UA_STATUSCODE_GOOD || UA_BrowseResponse_decodeBinary(&in, &pos, &response) != UA_RETVAL_OK)
            return UA_STATUSCODE_BADDECODINGERROR;
        UA_BrowseNextRequest next;
        UA_BrowseNextRequest_init(&next);
        UA_Array_new(reinterpret_cast<void***>(&next.continuationPoints), 1, UA_BYTESTRING);
        next.continuationPointsSize = 1;
        // With any other number of results the continuation point stays null, and the BrowseNext
        // is sent all the same.
        if (response.resultsSize == 1)
            UA_ByteString_copy(&response.results[0]->continuationPoint, next.continuationPoints[0]);
        UA_BrowseResponse_deleteMembers(&response);
        status = call(UA_BROWSENEXTREQUEST, &next);
        UA_BrowseNextRequest_deleteMembers(&next);
        return status;
    }
    // RegisterNodes and UnregisterNodes of the Server object.
    UA_StatusCode register_nodes(UA_Int32 type) {
        // The type passed in decides how the record is encoded. For UA_UNREGISTERNODESREQUEST the
        // encoder reads nodesToRegister as that type's own array, which works only as long as the
        // two layouts are equal.
        UA_RegisterNodesRequest r;  // the two requests have the same members
        UA_RegisterNodesRequest_init(&r);
        UA_Array_new(reinterpret_cast<void***>(&r.nodesToRegister), 1, UA_NODEID);
        r.nodesToRegisterSize = 1;
        *r.nodesToRegister[0] = numeric(2253);
        const UA_StatusCode status = call(type, &r);
        UA_RegisterNodesRequest_deleteMembers(&r);
        return status;
    }
    // A Call of a method of the Server object that the server lacks.
    UA_StatusCode call_method() {
        UA_CallRequest r;
        UA_CallRequest_init(&r);
        UA_Array_new(reinterpret_cast<void***>(&r.methodsToCall), 1, UA_CALLMETHODREQUEST);
        r.methodsToCallSize = 1;
        r.methodsToCall[0]->objectId = numeric(2253);
        r.methodsToCall[0]->methodId = numeric(11492);
        // As with write(), the missing method shows in the result of the one call, and the service
        // itself answers Good.
        const UA_StatusCode status = call(UA_CALLREQUEST, &r);
        UA_CallRequest_deleteMembers(&r);
        return status;
    }
    // For requests that need nothing but their header, or whose arrays are meant to be empty. T,
    // its two functions and the type index must belong together, as call() sees only an untyped
    // pointer.
    template <typename T, UA_Int32 (*Init)(T*), UA_Int32 (*Release)(T*)>
    UA_StatusCode empty(UA_Int32 type) {
        T r;
        Init(&r);
        const UA_StatusCode status = call(type, &r);
        Release(&r);
        return status;
    }
    // token_ keeps its value, so a request sent afterwards would name the closed session.
    UA_StatusCode close_session() {
        return empty<UA_CloseSessionRequest, UA_CloseSessionRequest_init, UA_CloseSessionRequest_deleteMembers>(
            UA_CLOSESESSIONREQUEST);
    }
    // CloseSecureChannel; the server closes the connection.
    bool close_channel() {
        UA_CloseSecureChannelRequest r;
        UA_CloseSecureChannelRequest_init(&r);
        // No answer is expected to a CLO message, so the closed connection is what tells success.
        // The last argument marks these as the final bytes of the exchange.
        send(encode(UA_CLOSESECURECHANNELREQUEST, &r, UA_MESSAGETYPE_CLO), true);
        return !connected();
    }

  private:
    // Takes over the buffer and releases it. A null string of length -1 gives an empty vector, so
    // an encoder that left its output untouched leads to nothing being sent, and the caller's
    // check then misses its answer.
    static Bytes take(UA_ByteString* s) {
        Bytes out(s->data, s->data + (s->length > 0 ? s->length : 0));
        UA_ByteString_deleteMembers(s);
        return out;
    }
    // Encodes the record with its encoding id, then cuts it into chunks under the channel's
    // current limits. Each call uses up a request id, the first being 1, and advances the state of
    // the channel, so messages must be sent in the order they were encoded.
    Bytes encode(UA_Int32 type, const void* record, UA_UInt32 message_type) {
        UA_ByteString body{-1, nullptr}, out{-1, nullptr};
        UA_ServiceMessage_encode(type, record, &body);
        UA_SecureChannel_encodeMessage(&channel_, message_type, ++request_id_, &body, &out);
        UA_ByteString_deleteMembers(&body);
        return take(&out);
    }
    // The server on the other end. It lives as long as the client, so each Client starts with a
    // fresh server.
    fuzz::ServerHarness harness_;
    const fuzz::ServerFiles* files_;
#ifdef UA_FUZZ_SECURED_SEEDS
    // Empty until secure() is called; a build with security still makes plain channels without it.
    std::optional<Secured> secured_;
#else
    // Stands in for the optional above, so that open() can test secured_ in either build.
    bool secured_ = false;
#endif
    // An own copy from the last CreateSession response, null before it.
    UA_ByteString server_nonce_{-1, nullptr};
    UA_SecureChannel channel_;
    // The authentication token, null until create_session(). The requests sent before that, such
    // as GetEndpoints, carry the null id.
    UA_NodeId token_;
    UA_UInt32 request_id_ = 0;
    UA_UInt32 handle_ = 0;
    // Grows with each send() and holds the client's bytes only, never the answers.
    Bytes seed_;
};

// Shared by the seeds of a run; expect() raises it, and the exit code is made from it at the end.
int failures = 0;

// Reports and goes on, so one run shows the failures of all the seeds. Later steps of the same
// seed still run and may fail as a consequence, so the first message for a seed is the one to look
// at.
void expect(bool holds, const char* seed, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "%s: %s\n", seed, what);
    ++failures;
}

// Replays the recorded bytes in one go against a new server. The ids and tokens in them came from
// the first server, so the replay matches only if the new one issues the same. A seed that got
// other answers is still written, but the run then ends with exit code 1.
void write(const std::string& dir, const char* name, Client& c) {
    const int replayed = fuzz::run_server(c.seed().data(), c.seed().size(), c.files());
    std::printf("%-12s %6zu bytes, %d chunks answered\n", name, c.seed().size(), replayed);
    expect(replayed == c.chunks(), name, "replayed whole, it gets other answers than step by step");
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(c.seed().data()), static_cast<std::streamsize>(c.seed().size()));
}

#ifdef UA_FUZZ_SECURED_SEEDS
// A secured session under each policy and mode: handshake, the session
// signed, services, a request in several chunks, a renewal and the close of
// session and channel; then a chunk whose signature is damaged.
void secured_seeds(const fuzz::ServerFiles& files, const Secured& base, const std::string& dir) {
    // Each row gives the name of a seed file and the policy and mode of its channel. Another
    // combination needs only another row.
    struct {
        const char* name;
        UA_SecurityPolicyId policy;
        UA_UInt32 mode;
    } const seeds[] = {
        {"secured_sign", UA_SECURITYPOLICY_BASIC256SHA256, UA_MESSAGESECURITYMODE_SIGN},
        {"secured_encrypt", UA_SECURITYPOLICY_BASIC256SHA256, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT},
        {"secured_oaep_sign", UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP, UA_MESSAGESECURITYMODE_SIGN},
        {"secured_pss_encrypt", UA_SECURITYPOLICY_AES256_SHA256_RSAPSS, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT},
    };
    for (const auto& seed : seeds) {
        Client c(&files);
        // Certificates and keys are the same for each row; only the policy and the mode change.
        Secured s = base;
        s.policy = UA_SecurityPolicy_byId(seed.policy);
        s.mode = seed.mode;
        expect(c.secure(s), seed.name, "the channel's security");
        expect(c.handshake(), seed.name, "secured handshake");
        expect(c.empty<UA_GetEndpointsRequest, UA_GetEndpointsRequest_init, UA_GetEndpointsRequest_deleteMembers>(
                   UA_GETENDPOINTSREQUEST) == UA_STATUSCODE_GOOD,
               seed.name, "GetEndpoints");
        expect(c.create_session() && c.activate_session() == UA_STATUSCODE_GOOD, seed.name, "signed session");
        expect(c.read() == UA_STATUSCODE_GOOD, seed.name, "Read");
        // Cuts only what the client sends. The limit covers the whole chunk, so the signature
        // takes its share of the 256 bytes.
        c.channel().limits.sendChunkSize = 256;
        expect(c.translate(20) == UA_STATUSCODE_GOOD, seed.name, "Translate in chunks");
        // Must be restored before the renewal: an OPN message has to fit into one chunk, and its
        // signature with a 2048-bit key alone takes 2048 / 8 = 256 bytes.
        c.channel().limits.sendChunkSize = 8192;
        expect(c.open(1), seed.name, "renewal");
        expect(c.browse(1) == UA_STATUSCODE_GOOD, seed.name, "Browse with the new keys");
        expect(c.close_session() == UA_STATUSCODE_GOOD, seed.name, "CloseSession");
        expect(c.close_channel(), seed.name, "CloseSecureChannel");
        write(dir, seed.name, c);
    }
    Client c(&files);
    expect(c.secure(base) && c.handshake(), "secured_tampered", "secured handshake");
    UA_GetEndpointsRequest r;
    UA_GetEndpointsRequest_init(&r);
    // Built with request() and not call(), so that the bytes can be changed between encoding and
    // sending.
    Bytes chunk = c.request(UA_GETENDPOINTSREQUEST, &r);
    // The signature is at the end of the chunk. Changing one bit there leaves the header and the
    // sizes intact, so the chunk gets as far as the signature check. The base mode also encrypts,
    // so the flipped bit is in the encrypted form of the signature.
    chunk.back() ^= 0x01;
    const std::vector<Answer> a = c.send(chunk);
    // The answer must be an ERR message of the transport, not a fault for the request.
    expect(
        a.size() == 1 && a[0].messageType == UA_MESSAGETYPE_ERR && a[0].result == UA_STATUSCODE_BADSECURITYCHECKSFAILED,
        "secured_tampered", "a damaged signature");
    write(dir, "secured_tampered", c);
}

// Fresh keys and certificates for the server and a client, the server's
// store trusting the client's; then the seeds made with them.
int make_secured(const std::string& files_dir, const std::string& dir) {
    // The files must be written before secured_seeds() starts its first server, which is given
    // only their paths. Each run makes new keys, so seeds and files from different runs do not
    // belong together.
    pki::Key server_key = pki::new_key(2048), client_key = pki::new_key(2048);
    pki::CertFields f;
    f.not_after_days = 3650;  // a build tree may be kept a long time
    f.uri = "urn:uatypes:fuzz:server";
    const pki::Cert server_cert = pki::make_cert(f, server_key.get());
    // The same fields serve for both certificates, with only the URI changed. The client later
    // sends this URI as its application URI, read back from the certificate.
    f.uri = "urn:uatypes:fuzz:client";
    const pki::Cert client_cert = pki::make_cert(f, client_key.get());
    const fuzz::ServerFiles files = fuzz::server_files(files_dir);
    const pki::Bytes server_der = pki::der(server_cert.get());
    pki::write_file(files.certificate, server_der);
    pki::write_file(files.key, pki::der_private(server_key.get()));
    pki::write_file(files.pki + "/trusted/certs/client.der", pki::der(client_cert.get()));
    UA_Certificate certificate = pki::to_certificate(client_cert.get());
    UA_PrivateKey key = pki::to_private_key(client_key.get());
    // A view of server_der, which must stay alive until the seeds are made.
    const UA_ByteString server{static_cast<UA_Int32>(server_der.size()), const_cast<UA_Byte*>(server_der.data())};
    secured_seeds(files,
                  {UA_SecurityPolicy_byId(UA_SECURITYPOLICY_BASIC256SHA256), UA_MESSAGESECURITYMODE_SIGNANDENCRYPT,
                   &certificate, &key, &server},
                  dir);
    // Only now, since the clients in secured_seeds() borrow both through pointers.
    UA_Certificate_clear(&certificate);
    UA_PrivateKey_clear(&key);
    return failures ? 1 : 0;
}
#endif

}  // namespace

// Each block below makes one seed with a Client of its own, so the blocks are independent and can
// be reordered. Returns 2 for wrong arguments and 1 if an expectation failed.
int main(int argc, char** argv) {
#ifdef UA_FUZZ_SECURED_SEEDS
    // This form writes the secured seeds only; the plain ones need a run of their own. In a build
    // without security the same arguments end in the usage message.
    if (argc == 4 && std::strcmp(argv[1], "--secured") == 0) return make_secured(argv[2], argv[3]);
#endif
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_server_corpus DIR | --secured FILES DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    {
        // A whole session: every service the server answers, and two it does not.
        Client c;
        expect(c.handshake(), "session", "handshake");
        expect(c.empty<UA_GetEndpointsRequest, UA_GetEndpointsRequest_init, UA_GetEndpointsRequest_deleteMembers>(
                   UA_GETENDPOINTSREQUEST) == UA_STATUSCODE_GOOD,
               "session", "GetEndpoints");
        expect(c.create_session(), "session", "CreateSession");
        expect(c.activate_session() == UA_STATUSCODE_GOOD, "session", "ActivateSession");
        expect(c.browse(2) == UA_STATUSCODE_GOOD, "session", "Browse");
        expect(c.translate(2) == UA_STATUSCODE_GOOD, "session", "Translate");
        // The unsupported service must be refused with a fault that leaves the session in use, as
        // the steps after it depend on it.
        expect(c.empty<UA_AddNodesRequest, UA_AddNodesRequest_init, UA_AddNodesRequest_deleteMembers>(
                   UA_ADDNODESREQUEST) == UA_STATUSCODE_BADSERVICEUNSUPPORTED,
               "session", "AddNodes");
        expect(c.send(c.message(Bytes{0x01, 0x00, 0xFE, 0xFF})).at(0).result == UA_STATUSCODE_BADDECODINGERROR,
               "session", "an unknown body");
        expect(c.close_session() == UA_STATUSCODE_GOOD, "session", "CloseSession");
        expect(c.close_channel(), "session", "CloseSecureChannel");
        write(dir, "session", c);
    }
    {
        // The services on the address space.
        Client c;
        expect(c.handshake() && c.create_session() && c.activate_session() == UA_STATUSCODE_GOOD, "services",
               "session");
        expect(c.read() == UA_STATUSCODE_GOOD, "services", "Read");
        expect(c.write() == UA_STATUSCODE_GOOD, "services", "Write");
        expect(c.browse_paged() == UA_STATUSCODE_GOOD, "services", "Browse and BrowseNext");
        expect(c.register_nodes(UA_REGISTERNODESREQUEST) == UA_STATUSCODE_GOOD, "services", "RegisterNodes");
        expect(c.register_nodes(UA_UNREGISTERNODESREQUEST) == UA_STATUSCODE_GOOD, "services", "UnregisterNodes");
        expect(c.call_method() == UA_STATUSCODE_GOOD, "services", "Call");
        expect(c.close_session() == UA_STATUSCODE_GOOD, "services", "CloseSession");
        write(dir, "services", c);
    }
    {
        // Requests in several chunks, an aborted one, and a token renewal.
        Client c;
        expect(c.handshake() && c.create_session() && c.activate_session() == UA_STATUSCODE_GOOD, "chunked", "session");
        // The 20 paths alone take 20 * 8 = 160 bytes, so the request cannot fit into one chunk of
        // 100.
        c.channel().limits.sendChunkSize = 100;
        expect(c.translate(20) == UA_STATUSCODE_GOOD, "chunked", "Translate in chunks");
        UA_ByteString abort{-1, nullptr};
        // No request of this client has the id 999, since its ids count up from 1. The server thus
        // has nothing to discard for it, and the session must go on undisturbed.
        UA_SecureChannel_encodeAbort(&c.channel(), 999, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, nullptr, &abort);
        expect(c.send(Bytes(abort.data, abort.data + abort.length)).empty(), "chunked", "the abort gets no answer");
        UA_ByteString_deleteMembers(&abort);
        // Back to the full size, so that the renewal goes out in a single chunk.
        c.channel().limits.sendChunkSize = 8192;
        expect(c.open(1), "chunked", "renewal");
        expect(c.browse(1) == UA_STATUSCODE_GOOD, "chunked", "Browse with the new token");
        write(dir, "chunked", c);
    }
    {
        // What the session checks refuse, then a channel id it did not issue.
        Client c;
        expect(c.handshake() && c.create_session(), "faults", "session");
        // Must come before activate_session(): the session exists and its token is known, but it
        // may not be used yet.
        expect(c.browse(1) == UA_STATUSCODE_BADSESSIONNOTACTIVATED, "faults", "not activated");
        expect(c.activate_session() == UA_STATUSCODE_GOOD, "faults", "ActivateSession");
        // 101 has to be above the server's limit of operations per request; if that limit is
        // raised, this number must rise with it.
        expect(c.browse(101) == UA_STATUSCODE_BADTOOMANYOPERATIONS, "faults", "too many operations");
        expect(c.translate(0) == UA_STATUSCODE_BADNOTHINGTODO, "faults", "nothing to do");
        // Changes only the client's side, so the next chunk names a channel the server did not
        // issue. It comes last because this client can no longer reach its channel afterwards.
        ++c.channel().channelId;
        const std::vector<Answer> a = c.send(c.message(Bytes{0x01, 0x00, 0xAC, 0x01}));
        expect(a.size() == 1 && a[0].messageType == UA_MESSAGETYPE_ERR &&
                   a[0].result == UA_STATUSCODE_BADSECURECHANNELIDINVALID,
               "faults", "an unknown channel id");
        write(dir, "faults", c);
    }
    {
        Client c;  // Hellos, one after the other
        Bytes hellos;
        for (int i = 0; i < 3; ++i) {
            const Bytes h = c.hello();
            hellos.insert(hellos.end(), h.begin(), h.end());
        }
        // All three go out in one input. The first is acknowledged and the second refused with an
        // error, after which the third gets no answer: two answers for three Hellos.
        const std::vector<Answer> a = c.send(hellos);
        expect(a.size() == 2 && a[1].result == UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "hellos", "Hello flood");
        write(dir, "hellos", c);
    }
    {
        Client c;  // a message beyond the largest
        expect(c.handshake(), "too_large", "handshake");
        // Three chunks of 8192 hold at most 24576 bytes, so this body needs at least four. Each
        // chunk keeps within its own limit; it is the sum that the server must refuse, with a
        // single answer.
        const std::vector<Answer> a = c.send(c.message(Bytes(30000, 0x11)));
        expect(a.size() == 1 && a[0].result == UA_STATUSCODE_BADTCPMESSAGETOOLARGE, "too_large", "message size");
        write(dir, "too_large", c);
    }
    return failures ? 1 : 0;
}
