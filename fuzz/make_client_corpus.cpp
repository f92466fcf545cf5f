// Writes the seed corpus of fuzz_client: what a server says during the
// session of client_harness.h, made with the server side of the transport.
//
//   fuzz_make_client_corpus DIR
//
// Each seed is checked against the harness before it is written: a seed
// meant to be a whole session must take the client through every step.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client_harness.h"
#include "ua_transport.h"

namespace {

// The client's request ids in the harness: OpenSecureChannel 1,
// GetEndpoints 2, CreateSession 3, ActivateSession 4, Read 5, Browse 6,
// CloseSession 7.
enum : UA_UInt32 { kOpen = 1, kEndpoints, kCreate, kActivate, kRead, kBrowse, kClose };

// Collects the bytes of one seed. Each method encodes one message with the server side of the
// transport and appends it, so the order of the calls is the order in which the client receives
// the messages. All of them share one secure channel: open() gives it the channel id and token
// that respond() and abort() then encode with, so it has to come before them.
class Stream {
  public:
    Stream() {
        UA_SecureChannel_init(&channel_);
        // The same 8192 that acknowledge() announces, so the chunks are cut to the size the client
        // was told. A longer body goes out in several chunks.
        channel_.limits = UA_ConnectionLimits{8192, 8192, 0, 0, 0, 0};
    }
    ~Stream() { UA_SecureChannel_deleteMembers(&channel_); }
    const std::vector<UA_Byte>& bytes() const { return bytes_; }

    void acknowledge() {
        const UA_ConnectionConfig ack{0, 8192, 8192, 0, 0};
        UA_ByteString chunk;
        UA_TcpAcknowledgeMessage_encodeChunk(&ack, &chunk);
        append(&chunk);
    }
    void error(UA_StatusCode code) {
        // The reason borrows the four bytes of the literal. The message is encoded and never
        // released, since releasing it would free static memory.
        UA_TcpErrorMessage e{code, UA_String{4, reinterpret_cast<UA_Byte*>(const_cast<char*>("seed"))}};
        UA_ByteString chunk;
        UA_TcpErrorMessage_encodeChunk(&e, &chunk);
        append(&chunk);
    }
    void open(UA_UInt32 request_id, UA_UInt32 token, UA_UInt32 lifetime) {
        UA_OpenSecureChannelResponse r;
        UA_OpenSecureChannelResponse_init(&r);
        // The id 9 stands in the token and in channel_ alike: the id the client is told must be
        // the one the later chunks are encoded with.
        r.securityToken = UA_ChannelSecurityToken{9, token, UA_DateTime_now(), lifetime};
        channel_.channelId = 9;
        respond(request_id, UA_OPENSECURECHANNELRESPONSE, &r, UA_MESSAGETYPE_OPN);
        // The token comes into use only after its own response is encoded. In the renewal seed the
        // second response is encoded while the channel still holds token 1, and the session after
        // it uses token 2.
        channel_.tokenId = token;
    }
    // The record stays the caller's to release. The type must be the table index of the record
    // behind the untyped pointer, as nothing here can check it.
    void respond(UA_UInt32 request_id, UA_Int32 type, const void* record, UA_UInt32 message = UA_MESSAGETYPE_MSG) {
        UA_ByteString body, chunks;
        UA_ServiceMessage_encode(type, record, &body);
        UA_SecureChannel_encodeMessage(&channel_, message, request_id, &body, &chunks);
        UA_ByteString_deleteMembers(&body);
        append(&chunks);
    }
    // Takes the place of the response to request_id: the client gets a status code for that
    // request and no record.
    void abort(UA_UInt32 request_id, UA_StatusCode code) {
        UA_ByteString chunk;
        UA_SecureChannel_encodeAbort(&channel_, request_id, code, nullptr, &chunk);
        append(&chunk);
    }

  private:
    // Takes over the buffer: the bytes are copied and the buffer released, so a caller must not
    // use it afterwards.
    void append(UA_ByteString* s) {
        bytes_.insert(bytes_.end(), s->data, s->data + s->length);
        UA_ByteString_deleteMembers(s);
    }
    UA_SecureChannel channel_;
    std::vector<UA_Byte> bytes_;
};

// An allocated copy. Records release their strings in deleteMembers, so a literal must not be put
// into one directly.
UA_String text(const char* s) {
    UA_String out;
    UA_String_copycstring(s, &out);
    return out;
}

// An endpoint without security that offers the anonymous token.
void endpoint(UA_EndpointDescription* e) {
    e->endpointUrl = text("opc.tcp://fuzz:4840");
    e->securityMode = 1;
    e->securityPolicyUri = text(UA_SECURITY_POLICY_NONE_URI);
    // An array is a block of pointers to single elements, hence the cast. UA_Array_new does not
    // see the size member, which has to be set beside it for the encoder and deleteMembers to find
    // the elements.
    UA_Array_new(reinterpret_cast<void***>(&e->userIdentityTokens), 1, UA_USERTOKENPOLICY);
    e->userIdentityTokensSize = 1;
    e->userIdentityTokens[0]->policyId = text("anonymous");
}

// Releasing the response at the end also releases the array, the endpoint in it and its strings.
void endpoints(Stream& s, UA_UInt32 id) {
    UA_GetEndpointsResponse r;
    UA_GetEndpointsResponse_init(&r);
    UA_Array_new(reinterpret_cast<void***>(&r.endpoints), 1, UA_ENDPOINTDESCRIPTION);
    r.endpointsSize = 1;
    endpoint(r.endpoints[0]);
    s.respond(id, UA_GETENDPOINTSRESPONSE, &r);
    UA_GetEndpointsResponse_deleteMembers(&r);
}

// The endpoint comes from the same helper as in the GetEndpoints answer, so a client that compares
// the two lists finds them equal. The stream is fixed beforehand: nothing here looks at the token
// the client sends back.
void create_session(Stream& s, UA_UInt32 id) {
    UA_CreateSessionResponse r;
    UA_CreateSessionResponse_init(&r);
    r.sessionId.encodingByte = UA_NODEIDTYPE_NUMERIC;
    r.sessionId.namespace_ = 1;
    r.sessionId.identifier.numeric = 1000;
    r.authenticationToken.encodingByte = UA_NODEIDTYPE_BYTESTRING;
    r.authenticationToken.identifier.byteString = text("token");
    r.revisedSessionTimeout = 60000;
    UA_Array_new(reinterpret_cast<void***>(&r.serverEndpoints), 1, UA_ENDPOINTDESCRIPTION);
    r.serverEndpointsSize = 1;
    endpoint(r.serverEndpoints[0]);
    s.respond(id, UA_CREATESESSIONRESPONSE, &r);
    UA_CreateSessionResponse_deleteMembers(&r);
}

// For responses that need no more than their initialised state, whose serviceResult of 0 means
// Good. Init and Release must belong to T, and type must be its table index, because respond()
// gets an untyped pointer.
template <typename T, UA_Int32 (*Init)(T*), UA_Int32 (*Release)(T*)>
void empty_response(Stream& s, UA_UInt32 id, UA_Int32 type) {
    T r;
    Init(&r);
    s.respond(id, type, &r);
    Release(&r);
}

// A read of ServerStatus: an extension object holding the record; with
// `strings` more results of a String array each, to need several chunks.
void read(Stream& s, UA_UInt32 id, int strings = 0) {
    UA_ServerStatusDataType status;
    UA_ServerStatusDataType_init(&status);
    status.startTime = status.currentTime = UA_DateTime_now();
    status.buildInfo.productUri = text("urn:fuzz");
    UA_ExtensionObject x;
    UA_ExtensionObject_init(&x);
    x.typeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    // The wire carries the id of the type's binary encoding, not the index of the descriptor
    // table, so the index is translated.
    x.typeId.identifier.numeric = static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(UA_SERVERSTATUSDATATYPE));
    x.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    // The body is allocated to exactly the calculated size before the record is encoded into it,
    // so the strings of status must be set before this point.
    UA_ByteString_newMembers(&x.body, UA_ServerStatusDataType_calcSize(&status));
    UA_Int32 pos = 0;
    UA_ServerStatusDataType_encodeBinary(&status, &pos, &x.body);

    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    UA_Array_new(reinterpret_cast<void***>(&r.results), 1 + strings, UA_DATAVALUE);
    r.resultsSize = 1 + strings;
    r.results[0]->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    // The variant gets a copy, so x is still owned here and is released separately below.
    UA_Variant_copySetValue(&r.results[0]->value, UA_EXTENSIONOBJECT, &x);
    // Each string takes 4 + 28 bytes, so an array of 20 takes 640. With strings = 30 that makes at
    // least 19200 bytes, more than two chunks of 8192 can hold. The elements only borrow the
    // literal and the variants copy them, so nothing in names is released.
    std::vector<UA_String> names(
        20, UA_String{28, reinterpret_cast<UA_Byte*>(const_cast<char*>("http://opcfoundation.org/UA/"))});
    for (int i = 1; i <= strings; ++i) {
        r.results[i]->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
        UA_Variant_copySetArray(&r.results[i]->value, UA_STRING, 20, sizeof(UA_String), names.data());
    }
    s.respond(id, UA_READRESPONSE, &r);
    UA_ReadResponse_deleteMembers(&r);
    UA_ExtensionObject_deleteMembers(&x);
    UA_ServerStatusDataType_deleteMembers(&status);
}

// One result with a single reference. Its two ids use different encodings because 35 fits the
// one-byte identifier of the two-byte form, while 2253 is above 255 and needs the four-byte form.
void browse(Stream& s, UA_UInt32 id) {
    UA_BrowseResponse r;
    UA_BrowseResponse_init(&r);
    UA_Array_new(reinterpret_cast<void***>(&r.results), 1, UA_BROWSERESULT);
    r.resultsSize = 1;
    UA_BrowseResult* result = r.results[0];
    UA_Array_new(reinterpret_cast<void***>(&result->references), 1, UA_REFERENCEDESCRIPTION);
    result->referencesSize = 1;
    UA_ReferenceDescription* ref = result->references[0];
    ref->referenceTypeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    ref->referenceTypeId.identifier.numeric = 35;
    ref->isForward = UA_TRUE;
    ref->nodeId.nodeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    ref->nodeId.nodeId.identifier.numeric = 2253;
    ref->browseName.name = text("Server");
    UA_LocalizedText_copycstring("Server", &ref->displayName);
    ref->nodeClass = 1;
    s.respond(id, UA_BROWSERESPONSE, &r);
    UA_BrowseResponse_deleteMembers(&r);
}

// The session after the secure channel: answers from the request id `first` on.
void session(Stream& s, UA_UInt32 first, int strings = 0) {
    // The ids must follow the order in which the client sends its requests. With first = 2 they
    // run from kEndpoints to kClose = 7; after a renewal, which uses up id 2, they run from 3 to
    // 8.
    endpoints(s, first);
    create_session(s, first + 1);
    empty_response<UA_ActivateSessionResponse, UA_ActivateSessionResponse_init,
                   UA_ActivateSessionResponse_deleteMembers>(s, first + 2, UA_ACTIVATESESSIONRESPONSE);
    read(s, first + 3, strings);
    browse(s, first + 4);
    empty_response<UA_CloseSessionResponse, UA_CloseSessionResponse_init, UA_CloseSessionResponse_deleteMembers>(
        s, first + 5, UA_CLOSESESSIONRESPONSE);
}

// The name is also the name of the file in DIR.
struct Seed {
    std::string name;
    std::vector<UA_Byte> bytes;
    int steps;  // the steps of the harness it must take the client through
};

}  // namespace

// Builds the seeds in memory first, then replays and writes them one by one. Returns 2 for wrong
// arguments and 1 if a seed missed its number of steps.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_client_corpus DIR\n");
        return 2;
    }
    std::vector<Seed> seeds;
    {
        Stream s;
        s.acknowledge();
        s.open(kOpen, 1, 600000);
        session(s, kEndpoints);
        seeds.push_back({"session", s.bytes(), fuzz::kClientSteps});
    }
    {
        Stream s;
        s.acknowledge();
        s.open(kOpen, 1, 600000);
        session(s, kEndpoints, 30);  // a read response of several chunks
        seeds.push_back({"chunked", s.bytes(), fuzz::kClientSteps});
    }
    {
        Stream s;  // a token of 1 ms: renewed before the first request
        s.acknowledge();
        s.open(kOpen, 1, 1);
        // The renewal is itself request 2, so the answers of the session start at 3 instead of 2.
        // The new token has the long lifetime of the other seeds, so that no second renewal shifts
        // the ids again.
        s.open(kOpen + 1, 2, 600000);
        session(s, kEndpoints + 1);
        seeds.push_back({"renewal", s.bytes(), fuzz::kClientSteps});
    }
    {
        Stream s;
        s.acknowledge();
        s.open(kOpen, 1, 600000);
        endpoints(s, kEndpoints);
        create_session(s, kCreate);
        empty_response<UA_ActivateSessionResponse, UA_ActivateSessionResponse_init,
                       UA_ActivateSessionResponse_deleteMembers>(s, kActivate, UA_ACTIVATESESSIONRESPONSE);
        // Read gets an abort and CloseSession a fault, the two steps missing from the expected
        // count. The Browse between them must still succeed, so a failed request may not end the
        // client's session.
        s.abort(kRead, UA_STATUSCODE_BADRESPONSETOOLARGE);
        browse(s, kBrowse);
        UA_ServiceFault fault;
        UA_ServiceFault_init(&fault);
        fault.responseHeader.serviceResult = UA_STATUSCODE_BADSESSIONIDINVALID;
        s.respond(kClose, UA_SERVICEFAULT, &fault);
        seeds.push_back({"abort_and_fault", s.bytes(), fuzz::kClientSteps - 2});
    }
    {
        Stream s;
        s.error(UA_STATUSCODE_BADTCPSERVERTOOBUSY);
        seeds.push_back({"error", s.bytes(), 1});  // the disconnect of a closed client
    }
    int failed = 0;
    for (const Seed& seed : seeds) {
        const int steps = fuzz::run_client(seed.bytes.data(), seed.bytes.size());
        std::printf("%-16s %6zu bytes, %d of %d steps\n", seed.name.c_str(), seed.bytes.size(), steps,
                    fuzz::kClientSteps);
        if (steps != seed.steps) {
            std::fprintf(stderr, "%s: takes the client through %d steps, not %d\n", seed.name.c_str(), steps,
                         seed.steps);
            ++failed;
            // A seed with the wrong count is not written, but the others are still tried, so one
            // run reports all the mismatches.
            continue;
        }
        std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    }
    return failed ? 1 : 0;
}
