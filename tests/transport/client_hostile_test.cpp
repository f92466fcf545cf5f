// The client and ua-client against a scripted server that means harm or
// answers wrongly: responses larger than the decode budget, results that do
// not answer the request's operations, a browse that never ends, a server
// that lets the time pass, and text with every byte value in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "cli.h"
#include "fake_server.h"
#include "ua_client.h"

namespace {

using fake::Bytes;
using fake::Connection;
using fake::Request;
using fake::Server;

// Owns one UA_Client for the length of a scope: the constructor initialises it and the destructor
// releases its members. A copy would share those members and release them twice, so tests keep a
// Client as a local and reach the library through c.
struct Client {
    UA_Client c;
    explicit Client(UA_UInt32 timeout = 5000) {
        UA_Client_init(&c);
        // Set after UA_Client_init, which fills in the config; tests that need another budget
        // change the config in the same way, before or between calls.
        c.config.timeout = timeout;
    }
    ~Client() { UA_Client_deleteMembers(&c); }
    // A Read of one node; the response is released.
    UA_StatusCode read() {
        // The request borrows id and ids from the stack, as a list is an array of pointers to its
        // elements. So only the response gets a deleteMembers here; releasing the request would
        // free stack memory.
        UA_ReadValueId id;
        UA_ReadValueId_init(&id);
        UA_ReadValueId* ids[1] = {&id};
        UA_ReadRequest request;
        UA_ReadRequest_init(&request);
        request.nodesToReadSize = 1;
        request.nodesToRead = ids;
        UA_ReadResponse response;
        UA_ReadResponse_init(&response);
        // The response was initialised beforehand so that it can be released whatever status comes
        // back, the failing ones that most tests provoke included.
        const UA_StatusCode status = UA_Client_service(&c, UA_READREQUEST, &request, UA_READRESPONSE, &response);
        UA_ReadResponse_deleteMembers(&response);
        return status;
    }
};

// Appends v in the little-endian order of the OPC UA binary encoding: 0x01020304 is written as 04
// 03 02 01.
void append_u32(Bytes* b, UA_UInt32 v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<UA_Byte>(v >> (8 * i)));
}

// Encodes a record, chosen by its type index, into a message body. The bytes are copied out so
// that the library's buffer can be freed here; a failed encode gives an empty vector.
Bytes encoded(UA_Int32 type, const void* record) {
    UA_ByteString body;
    if (UA_ServiceMessage_encode(type, record, &body) != UA_STATUSCODE_GOOD) return {};
    Bytes out(body.data, body.data + body.length);
    UA_ByteString_deleteMembers(&body);
    return out;
}

// The body of a ReadResponse whose one result has the encoded variant as its
// value. The response is encoded without results and the result put in
// between, so that a test can send values far larger than it would care to
// build as records.
Bytes read_response_body(const Bytes& variant) {
    UA_ReadResponse empty;
    UA_ReadResponse_init(&empty);
    // Only the bytes in front of the two counts are kept from this encoding, so the header is the
    // library's own and just the result is written by hand.
    const Bytes b = encoded(UA_READRESPONSE, &empty);
    // It ends with the counts of the results and of the diagnostic infos.
    Bytes out(b.begin(), b.end() - 8);
    // Takes the place of the results count of the empty response. The mask byte after it says that
    // the DataValue carries a value and no status or timestamps, so the variant must follow
    // directly.
    append_u32(&out, 1);
    out.push_back(UA_DATAVALUE_ENCODINGMASK_VARIANT);
    out.insert(out.end(), variant.begin(), variant.end());
    // Puts the untouched count of diagnostic infos, the last four bytes, back behind the result.
    out.insert(out.end(), b.end() - 4, b.end());
    return out;
}

// Numbers of built-in types in the OPC UA encoding. They go in the low bits of a variant's first
// byte, next to the array flag.
constexpr UA_Byte kBoolean = 1, kVariant = 24;

// A variant of a Boolean array of n elements.
Bytes booleans(UA_UInt32 n) {
    // A variant array is one byte of type and flag, four bytes of length and then the elements.
    // With one byte for each Boolean the whole takes 5 + n bytes, so booleans(14) is 19 bytes
    // long.
    Bytes v{static_cast<UA_Byte>(kBoolean | UA_VARIANT_ENCODINGMASKTYPE_ARRAY)};
    append_u32(&v, n);
    v.resize(v.size() + n, 1);
    return v;
}

// A variant of an array of n variants, each a Boolean array of k elements.
Bytes variants_of_booleans(UA_UInt32 n, UA_UInt32 k) {
    Bytes v{static_cast<UA_Byte>(kVariant | UA_VARIANT_ENCODINGMASKTYPE_ARRAY)};
    append_u32(&v, n);
    // The inner array is encoded once and copied n times, which gives 5 + n * (5 + k) bytes: 20
    // arrays of 50 take 5 + 20 * 55 = 1105.
    const Bytes element = booleans(k);
    v.reserve(v.size() + n * element.size());
    for (UA_UInt32 i = 0; i < n; ++i) v.insert(v.end(), element.begin(), element.end());
    return v;
}

// Answers every Read with `body` until the client closes the channel.
Server::Script answer_reads(const Bytes& body) {
    // Captures body by reference, so the vector has to outlive the server that runs the script; a
    // temporary must not be passed here.
    return [&body](Connection& c) {
        // An ASSERT in a script returns from the script alone. The test body goes on and notices
        // through its own checks.
        ASSERT_TRUE(c.handshake());
        Request r;
        while (c.read_request(&r) && r.type == UA_READREQUEST) c.send(c.message(r.requestId, body));
    };
}

// Measures first and then bounds: one read without a limit tells what this body costs to decode,
// and the same body is read again with budgets around that number. This keeps the test independent
// of the sizes of the records on the platform.
TEST(HostileServer, TheDecodeOfAResponseAllocatesNoMoreThanTheBudget) {
    const Bytes body = read_response_body(variants_of_booleans(20, 50));
    Server server(answer_reads(body));
    Client client;
    client.c.config.maxDecodeBytes = 0;  // no bound: what the response needs
    ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(client.read(), UA_STATUSCODE_GOOD);
    const UA_UInt32 needed = client.c.lastDecodeBytes;
    EXPECT_GT(needed, 20u * 50u) << "at least a byte for each Boolean";
    // The budget is inclusive: exactly the needed amount succeeds and one byte less fails. The
    // last case goes back to 0, no bound, and shows that the failures before it left the client
    // usable.
    const struct {
        UA_UInt32 budget;
        UA_StatusCode expected;
    } cases[] = {{needed, UA_STATUSCODE_GOOD},
                 {needed - 1, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
                 {1, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
                 {0, UA_STATUSCODE_GOOD}};
    for (const auto& k : cases) {
        client.c.config.maxDecodeBytes = k.budget;
        EXPECT_EQ(client.read(), k.expected) << k.budget;
        // With no bound the decode must cost what it did the first time, since the body is the
        // same. Otherwise the count may not pass the budget, even when the decode fails.
        EXPECT_LE(client.c.lastDecodeBytes, k.budget == 0 ? needed : k.budget) << k.budget;
        EXPECT_GE(client.c.socket, 0) << "a response over the budget leaves the channel open";
    }
}

TEST(HostileServer, ResponsesOf16MiBOfSmallValuesStopAtTheDefaultBudget) {
    // Just below the client's largest message: one array of Booleans (its
    // block of element pointers alone is past the budget), and many small
    // arrays (the budget runs out on their blocks of a few bytes each).
    const std::size_t largest = 16u << 20, room = largest - 1024;
    // The 64 bytes taken off room leave space for the response header and the counts. For the
    // small arrays, (16776192 - 64) / 19 gives 882954 arrays, or 16776126 bytes of elements.
    const struct {
        const char* what;
        Bytes body;
    } cases[] = {
        {"one Boolean array", read_response_body(booleans(static_cast<UA_UInt32>(room - 64)))},
        {"Boolean arrays of 14",  // 19 bytes each
         read_response_body(variants_of_booleans(static_cast<UA_UInt32>((room - 64) / 19), 14))},
    };
    const Bytes small = read_response_body(booleans(3));
    for (const auto& k : cases) {
        // These two checks keep the body within 128 bytes of room. Should the encoding of the
        // header grow, they fail here instead of letting the test run with a body of another size.
        ASSERT_LE(k.body.size(), room) << k.what;
        ASSERT_GT(k.body.size(), room - 128) << k.what;
        // Two answers on one connection: the huge one, which the client has to refuse, and then a
        // small one, which it must still be able to match to its second request.
        Server server([&](Connection& c) {
            ASSERT_TRUE(c.handshake());
            Request r;
            ASSERT_TRUE(c.read_request(&r));
            c.send(c.message(r.requestId, k.body));
            ASSERT_TRUE(c.read_request(&r));
            c.send(c.message(r.requestId, small));
            c.wait_for_close();
        });
        Client client(20000);  // time enough to send 16 MiB under the sanitizers
        // Ties the constant above to the client's default. If that default changes, the bodies no
        // longer sit just below the limit and have to be sized anew.
        ASSERT_EQ(client.c.config.connection.maxMessageSize, largest);
        ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD) << k.what;
        EXPECT_EQ(client.read(), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED) << k.what;
        EXPECT_LE(client.c.lastDecodeBytes, client.c.config.maxDecodeBytes) << k.what;
        EXPECT_EQ(client.read(), UA_STATUSCODE_GOOD) << k.what << ": the channel serves on";
    }
}

// ---- Results that do not answer the operations ---------------------------

template <typename T>
void make_list(T*** list, UA_Int32* size, UA_Int32 n, UA_Int32 type) {
    *size = n;
    // The elements come from the library as default values, and deleteMembers of the owning record
    // frees them. For n = 0 the pointer stays as the record's init left it. The type index must
    // name T, because the cast hides a mismatch from the compiler.
    if (n > 0) UA_Array_new(reinterpret_cast<void***>(list), n, type);
}

// The two counts are set apart from each other so that a test can make them disagree with the
// request; the elements keep their defaults, as only their number matters.
Bytes browse_response(UA_Int32 results, UA_Int32 diagnostics, UA_StatusCode service_result = UA_STATUSCODE_GOOD) {
    UA_BrowseResponse r;
    UA_BrowseResponse_init(&r);
    r.responseHeader.serviceResult = service_result;
    make_list(&r.results, &r.resultsSize, results, UA_BROWSERESULT);
    make_list(&r.diagnosticInfos, &r.diagnosticInfosSize, diagnostics, UA_DIAGNOSTICINFO);
    Bytes out = encoded(UA_BROWSERESPONSE, &r);
    UA_BrowseResponse_deleteMembers(&r);
    return out;
}

// Server and client walk the same table in step over one channel: the script answers the n-th
// request with the n-th response without looking at its type. A case that sent no request, or two,
// would shift all those after it.
TEST(HostileServer, ResultsThatDoNotAnswerTheOperationsAreAnUnknownResponse) {
    struct Case {
        const char* what;
        // Indices into the type table UA_. The client loop uses them to create, send and delete
        // records that it holds as void pointers.
        UA_Int32 requestType, operations, responseType;
        Bytes response;
        UA_StatusCode expected;
    };
    Bytes read_one;
    {
        UA_ReadResponse r;
        UA_ReadResponse_init(&r);
        make_list(&r.results, &r.resultsSize, 1, UA_DATAVALUE);
        read_one = encoded(UA_READRESPONSE, &r);
        UA_ReadResponse_deleteMembers(&r);
    }
    // The response has one addResult and no removeResult, while the request below has one link in
    // each list. The first list matches, so the case passes only if the second is compared too.
    Bytes triggering;  // both lists of the request have one link
    {
        UA_SetTriggeringResponse r;
        UA_SetTriggeringResponse_init(&r);
        make_list(&r.addResults, &r.addResultsSize, 1, UA_STATUSCODE);
        triggering = encoded(UA_SETTRIGGERINGRESPONSE, &r);
        UA_SetTriggeringResponse_deleteMembers(&r);
    }
    // Results must match the operations in number. Diagnostic infos may be absent or match: 0 and
    // 1 are accepted for one node, 2 are not. A bad service result is expected back as it is,
    // although its lists are empty.
    const Case cases[] = {
        {"no result for the one node", UA_BROWSEREQUEST, 1, UA_BROWSERESPONSE, browse_response(0, 0),
         UA_STATUSCODE_BADUNKNOWNRESPONSE},
        {"two results for one node", UA_BROWSEREQUEST, 1, UA_BROWSERESPONSE, browse_response(2, 0),
         UA_STATUSCODE_BADUNKNOWNRESPONSE},
        {"two diagnostic infos for one node", UA_BROWSEREQUEST, 1, UA_BROWSERESPONSE, browse_response(1, 2),
         UA_STATUSCODE_BADUNKNOWNRESPONSE},
        {"one result", UA_BROWSEREQUEST, 1, UA_BROWSERESPONSE, browse_response(1, 0), UA_STATUSCODE_GOOD},
        {"one result and its diagnostic info", UA_BROWSEREQUEST, 1, UA_BROWSERESPONSE, browse_response(1, 1),
         UA_STATUSCODE_GOOD},
        {"a bad service result has no results", UA_BROWSEREQUEST, 1, UA_BROWSERESPONSE,
         browse_response(0, 0, UA_STATUSCODE_BADTOOMANYOPERATIONS), UA_STATUSCODE_BADTOOMANYOPERATIONS},
        {"one result for two nodes read", UA_READREQUEST, 2, UA_READRESPONSE, read_one,
         UA_STATUSCODE_BADUNKNOWNRESPONSE},
        {"no result for the link removed", UA_SETTRIGGERINGREQUEST, 1, UA_SETTRIGGERINGRESPONSE, triggering,
         UA_STATUSCODE_BADUNKNOWNRESPONSE},
    };
    // The table is captured by reference and is declared before the server, so it is destroyed
    // after it.
    Server server([&cases](Connection& c) {
        ASSERT_TRUE(c.handshake());
        for (const Case& k : cases) {
            Request r;
            ASSERT_TRUE(c.read_request(&r)) << k.what;
            c.send(c.message(r.requestId, k.response));
        }
        c.wait_for_close();
    });
    Client client;
    ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
    for (const Case& k : cases) {
        void* request = nullptr;
        void* response = nullptr;
        // Both records are made through the type table, and the delete_ calls at the end of the
        // loop free them together with the lists that make_list hung into the request.
        ASSERT_EQ(UA_[k.requestType].new_(&request), UA_RETVAL_OK);
        ASSERT_EQ(UA_[k.responseType].new_(&response), UA_RETVAL_OK);
        if (k.requestType == UA_BROWSEREQUEST) {
            auto* b = static_cast<UA_BrowseRequest*>(request);
            make_list(&b->nodesToBrowse, &b->nodesToBrowseSize, k.operations, UA_BROWSEDESCRIPTION);
        } else if (k.requestType == UA_READREQUEST) {
            auto* b = static_cast<UA_ReadRequest*>(request);
            make_list(&b->nodesToRead, &b->nodesToReadSize, k.operations, UA_READVALUEID);
        } else {
            auto* b = static_cast<UA_SetTriggeringRequest*>(request);
            make_list(&b->linksToAdd, &b->linksToAddSize, k.operations, UA_UINT32);
            make_list(&b->linksToRemove, &b->linksToRemoveSize, k.operations, UA_UINT32);
        }
        EXPECT_EQ(UA_Client_service(&client.c, k.requestType, request, k.responseType, response), k.expected) << k.what;
        UA_[k.requestType].delete_(request);
        UA_[k.responseType].delete_(response);
    }
    // Checked once after the whole table: a response that does not fit its request fails that call
    // but does not cost the client its connection.
    EXPECT_GE(client.c.socket, 0);
}

// ---- ua-client -------------------------------------------------------------

struct Ran {
    int status;
    std::string out, err;
    long ms;
};

// Runs ua-client within the test process and captures both streams. The URL goes first, or behind
// one leading option and its value: browse i=85 becomes url browse i=85, and --timeout 1500 browse
// i=85 becomes --timeout 1500 url browse i=85. args must not be empty.
Ran run_cli(const std::string& url, std::vector<std::string> args) {
    args.insert(args.begin() + (args[0].substr(0, 2) == "--" ? 2 : 0), url);  // after the option
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    const int status = uaclient::run(args, out, err);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return Ran{status, out.str(), err.str(), static_cast<long>(ms.count())};
}

void send_error(Connection& c, UA_StatusCode code, const std::string& reason) {
    // The string borrows the bytes of reason, with its length given apart, so a NUL in the text
    // does not end it. Only the encoded chunk is owned and freed here.
    UA_TcpErrorMessage e{code, UA_String{static_cast<UA_Int32>(reason.size()),
                                         reinterpret_cast<UA_Byte*>(const_cast<char*>(reason.data()))}};
    UA_ByteString chunk;
    if (UA_TcpErrorMessage_encodeChunk(&e, &chunk) != UA_STATUSCODE_GOOD) return;
    c.send(Bytes(chunk.data, chunk.data + chunk.length));
    UA_ByteString_deleteMembers(&chunk);
}

// A session whose one request gets `body` as its answer.
Server::Script answer_one(Bytes body) {
    // Captures body by value, unlike answer_reads, because the callers pass temporaries that are
    // gone before the script runs.
    return [body](Connection& c) {
        ASSERT_TRUE(c.handshake());
        ASSERT_TRUE(c.accept_session());
        Request r;
        ASSERT_TRUE(c.read_request(&r));
        c.send(c.message(r.requestId, body));
        // Even after an answer it rejects, ua-client has to close its session in good order.
        EXPECT_TRUE(c.close_session());
    };
}

TEST(HostileUaClient, SaysWhatTheServerGotWrong) {
    // Each message is a regular expression searched in stderr. In the budget case, 15 << 20 is
    // 15728640 elements; even with pointers of 4 bytes they need 15728640 * 5 = 78643200 bytes,
    // more than the 67108864 allowed.
    const struct {
        const char* what;
        Server::Script script;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"Acknowledge of small buffers",
         [](Connection& c) {
             // The second and third values are the buffer sizes that the expected message quotes.
             // 4096 is below the 8192 required, so the client gives up before it opens a channel.
             ASSERT_TRUE(c.accept_hello({0, 4096, 8192, 0, 0}));
             c.wait_for_close();
         },
         {"endpoints"},
         uaclient::kConnectionFailed,
         "^ua-client: cannot connect to opc.tcp://127.0.0.1:[0-9]+: BadConnectionRejected \\(0x80AC0000\\): the "
         "server's Acknowledge "
         "announced a receive buffer of 4096 and a send buffer of 8192 bytes; at least 8192 are required\n$"},
        {"no result",
         answer_one(browse_response(0, 0)),
         {"browse", "i=85"},
         uaclient::kBadStatus,
         "^ua-client: Browse failed: BadUnknownResponse \\(0x80090000\\): the server's response does not answer "
         "the request \\(0 results for 1 operation\\)\n$"},
        {"two results",
         answer_one(browse_response(2, 0)),
         {"browse", "i=85"},
         uaclient::kBadStatus,
         "\\(2 results for 1 operation\\)\n$"},
        {"over the budget",
         // Over the budget on every target: each element takes a pointer and a byte.
         answer_one(read_response_body(booleans(15u << 20))),
         {"read", "i=2255"},
         uaclient::kBadStatus,
         "^ua-client: Read failed: BadEncodingLimitsExceeded \\(0x80080000\\): decoding the response needs more "
         "than the 67108864 bytes of memory one decode may take\n$"},
    };
    for (const auto& k : cases) {
        Server server(k.script);
        const Ran ran = run_cli(server.url(), k.args);
        EXPECT_EQ(ran.status, k.status) << k.what << ": " << ran.err;
        EXPECT_TRUE(std::regex_search(ran.err, std::regex(k.message))) << k.what << ": " << ran.err;
        // A failed command leaves stdout empty, so a script reading it never takes a part of a
        // result for the whole.
        EXPECT_EQ(ran.out, "") << k.what;
    }
}

// Makes a continuation point of the four bytes of n, low byte first: 258 becomes 02 01 00 00. The
// bytes are copied off the stack, and the caller owns the copy.
UA_ByteString point_of(UA_UInt32 n) {
    UA_Byte bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<UA_Byte>(n >> (8 * i));
    const UA_ByteString in{4, bytes};
    UA_ByteString p{-1, nullptr};
    UA_ByteString_copy(&in, &p);
    return p;
}

UA_UInt32 number_of(const UA_ByteString& p) {
    // The reverse of point_of. A point of another length gives UINT32_MAX, which no round of the
    // test reaches, so it counts as wrong and its data is not read.
    if (p.length != 4) return UINT32_MAX;
    // The top byte is cast before its shift, since as an int a value of 128 or more would be moved
    // into the sign bit.
    return p.data[0] | p.data[1] << 8 | p.data[2] << 16 | static_cast<UA_UInt32>(p.data[3]) << 24;
}

// A Browse or BrowseNext response (T of type index `type`) of one result
// with the continuation point n; 0: the browse is done.
template <typename T>
Bytes one_result(UA_Int32 type, UA_UInt32 n) {
    void* p = nullptr;
    if (UA_[type].new_(&p) != UA_RETVAL_OK) return {};
    auto* r = static_cast<T*>(p);
    make_list(&r->results, &r->resultsSize, 1, UA_BROWSERESULT);
    // The result takes over the copy, and delete_ frees it below. For n = 0 the point stays as it
    // was initialised, which tells the client that there is nothing more to fetch.
    if (n != 0) r->results[0]->continuationPoint = point_of(n);
    Bytes out = encoded(type, r);
    UA_[type].delete_(p);
    return out;
}

// A server whose browse never ends: each BrowseNext gets a new point, until
// the client releases the one it holds. Both the library's browse (its
// bound of rounds given) and ua-client's give up after their rounds.
TEST(HostileUaClient, ReleasesTheContinuationPointOfABrowseThatNeverEnds) {
    // The bound selects the path: 5 is handed to the library call, while 1000 is ua-client's own
    // limit, which its message names.
    for (const UA_UInt32 bound : {5u, 1000u}) {
        const bool cli = bound == 1000;
        // Filled by the script and declared outside the inner block, so that they are read only
        // after the server has been destroyed.
        UA_UInt32 rounds = 0, released = 0, wrong_points = 0;
        {
            Server server([&](Connection& c) {
                ASSERT_TRUE(c.handshake());
                ASSERT_TRUE(c.accept_session());
                Request r;
                ASSERT_TRUE(c.read_request(&r));
                ASSERT_EQ(r.type, UA_BROWSEREQUEST);
                // Point 1 answers the Browse, and round r then brings point r + 1. With a bound of
                // 5, the five rounds carry points 1 to 5, and the client is left holding point 6,
                // which it must release.
                c.send(c.message(r.requestId, one_result<UA_BrowseResponse>(UA_BROWSERESPONSE, 1)));
                for (;;) {
                    UA_BrowseNextRequest next;
                    ASSERT_TRUE(c.read_request(&r, UA_BROWSENEXTREQUEST, &next));
                    // Saved before deleteMembers clears the request; the branch below still needs
                    // it.
                    const bool release = next.releaseContinuationPoints;
                    // The size is tested first, so the first element is read only when the list
                    // has exactly one.
                    if (next.continuationPointsSize != 1 || number_of(*next.continuationPoints[0]) != rounds + 1)
                        ++wrong_points;
                    UA_BrowseNextRequest_deleteMembers(&next);
                    if (release) {
                        // Computed from the rounds and not read from the request; it is the point
                        // really released only together with wrong_points being 0.
                        released = rounds + 1;
                        c.send(c.message(r.requestId, one_result<UA_BrowseNextResponse>(UA_BROWSENEXTRESPONSE, 0)));
                        break;
                    }
                    ++rounds;
                    c.send(
                        c.message(r.requestId, one_result<UA_BrowseNextResponse>(UA_BROWSENEXTRESPONSE, rounds + 1)));
                }
                EXPECT_TRUE(c.close_session());
            });
            if (cli) {
                const Ran ran = run_cli(server.url(), {"browse", "i=85"});
                EXPECT_EQ(ran.status, uaclient::kBadStatus) << ran.err;
                EXPECT_EQ(ran.err,
                          "ua-client: BrowseNext: the server did not finish the browse in 1000 rounds; its "
                          "continuation point was released\n");
            } else {
                Client client;
                // The library path takes the steps that ua-client takes by itself, in the order
                // the script expects them: channel, CreateSession, ActivateSession.
                ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
                ASSERT_EQ(UA_Client_createSession(&client.c), UA_STATUSCODE_GOOD);
                ASSERT_EQ(UA_Client_activateSession(&client.c), UA_STATUSCODE_GOOD);
                UA_BrowseDescription d;
                UA_BrowseDescription_init(&d);
                UA_BrowseResult result;
                UA_BrowseResult_init(&result);
                EXPECT_EQ(UA_Client_browse(&client.c, &d, 0, bound, &result), UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
                // The failure is reported twice, as the return value and within the result, and
                // the two must agree.
                EXPECT_EQ(result.statusCode, UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
                EXPECT_EQ(result.continuationPoint.data, nullptr) << "the client holds no point it gave back";
                UA_BrowseResult_deleteMembers(&result);
                EXPECT_EQ(UA_Client_closeSession(&client.c), UA_STATUSCODE_GOOD);
                UA_Client_disconnect(&client.c);
            }
        }
        EXPECT_EQ(rounds, bound) << cli;
        EXPECT_EQ(released, bound + 1) << "the last point the server gave";
        EXPECT_EQ(wrong_points, 0u) << "each BrowseNext carries the point of the response before";
    }
}

TEST(HostileUaClient, TheWholeRunEndsWithinTheTimeout) {
    // CreateSession and ActivateSession are answered late, the browse not at
    // all: the run ends with the --timeout the user gave, not with a fresh
    // one for each step or for a CloseSession that cannot be answered. Late
    // by 45/100 of the timeout, the run reaches the browse; by 90/100, the
    // two steps alone take longer than the bound if each had a timeout of
    // its own.
    constexpr int kTimeout = 1500;
    // The delays are 675 and 1350 ms. Two of the first make 1350 and leave 150 ms for the browse;
    // with the second, the time runs out while ActivateSession is waited for.
    for (const int late : {kTimeout * 45 / 100, kTimeout * 90 / 100}) {
        std::vector<UA_Int32> later;  // what came after the session
        Ran ran;
        {
            Server server([&](Connection& c) {
                // Returns quietly where other scripts assert: with the longer delay the client
                // gives up during the session setup, so a failure here is expected.
                if (!c.handshake() || !c.accept_session(late)) return;
                // Waits longer for a request than the client's whole timeout, so that a
                // CloseSession sent after the deadline would still be recorded.
                Request r;
                while (c.read_request(&r, 2 * kTimeout)) later.push_back(r.type);
            });
            ran = run_cli(server.url(), {"--timeout", std::to_string(kTimeout), "browse", "i=85"});
        }
        EXPECT_EQ(ran.status, uaclient::kConnectionFailed) << late << ": " << ran.err;
        EXPECT_TRUE(
            std::regex_search(ran.err, std::regex("failed: BadTimeout \\(0x800A0000\\): no answer within 1500 ms\n$")))
            << late << ": " << ran.err;
        // The limit is 4000 ms. With a fresh 1500 ms for each step, the shorter delay would take
        // 675 + 675 + 1500 for the browse + 1500 for CloseSession = 4350 ms, and the longer one
        // 1350 + 1350 + 1500 = 4200 ms before any CloseSession. The slack above 1500 is for slow
        // machines.
        EXPECT_LT(ran.ms, 2 * kTimeout + 1000) << late;
        EXPECT_EQ(std::count(later.begin(), later.end(), UA_CLOSESESSIONREQUEST), 0) << late << ": not waited for";
    }
}

// ---- Every byte value ------------------------------------------------------

std::string every_byte() {
    // The text starts with a NUL, so users must go by its size and not treat it as a C string. The
    // line added at the end imitates ua-client's own prefix and would pass for a message of the
    // tool if newlines were printed raw.
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s + "\nua-client: forged\n";
}

// Whether the text has no byte outside printable ASCII but the ends of its
// lines, and no line that the peer wrote.
::testing::AssertionResult printable(const std::string& text) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
    // 0x20, as positive ones above 0x7E.
    for (const char c : text)
        if (c != '\n' && (c < 0x20 || c > 0x7E))
            return ::testing::AssertionFailure() << "byte " << int{static_cast<unsigned char>(c)} << " in " << text;
    // The second test covers a forged line at the very start, which has no newline before it.
    // Words that follow an escaped newline stay inside a line and are accepted.
    if (text.find("\nua-client: forged") != std::string::npos || text.rfind("ua-client: forged", 0) == 0)
        return ::testing::AssertionFailure() << "a forged line in " << text;
    return ::testing::AssertionSuccess();
}

Bytes browse_of_every_byte() {
    const std::string text = every_byte();
    UA_BrowseResponse r;
    UA_BrowseResponse_init(&r);
    make_list(&r.results, &r.resultsSize, 1, UA_BROWSERESULT);
    UA_BrowseResult* result = r.results[0];
    make_list(&result->references, &result->referencesSize, 1, UA_REFERENCEDESCRIPTION);
    UA_ReferenceDescription* ref = result->references[0];
    // The flag makes the encoder write the namespace URI; without it that field would not reach
    // the client and its escaping would go untested.
    ref->nodeId.nodeId.encodingByte = UA_NODEIDTYPE_STRING | UA_NODEIDTYPE_NAMESPACE_URI_FLAG;
    const UA_String s{static_cast<UA_Int32>(text.size()), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
    // Each field gets a copy of its own, because deleteMembers frees them one by one while s only
    // borrows the local text.
    for (UA_String* field : {&ref->nodeId.nodeId.identifier.string, &ref->nodeId.namespaceUri, &ref->browseName.name,
                             &ref->displayName.text})
        UA_String_copy(&s, field);
    // The mask says which parts of a LocalizedText are sent, so without this bit the display name
    // would arrive without its text.
    ref->displayName.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
    Bytes out = encoded(UA_BROWSERESPONSE, &r);
    UA_BrowseResponse_deleteMembers(&r);
    return out;
}

TEST(HostileUaClient, PrintsWhatThePeerSentWithEveryByteEscaped) {
    {
        Server server([](Connection& c) {
            Bytes hello;
            // Takes the client's Hello and answers it with an Error message in place of an
            // Acknowledge, so the hostile text arrives before there is a channel.
            ASSERT_TRUE(c.read_chunk(&hello));
            send_error(c, UA_STATUSCODE_BADTCPINTERNALERROR, every_byte());
            c.wait_for_close();
        });
        const Ran ran = run_cli(server.url(), {"endpoints"});
        EXPECT_EQ(ran.status, uaclient::kConnectionFailed);
        EXPECT_TRUE(printable(ran.err));
        // One newline, the tool's own at the end: those within the reason must have been escaped.
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_NE(ran.err.find("\\x00\\x01"), std::string::npos) << ran.err;
    }
    {
        Server server(answer_one(browse_of_every_byte()));
        const Ran ran = run_cli(server.url(), {"browse", "i=85"});
        EXPECT_EQ(ran.status, uaclient::kOk) << ran.err;
        EXPECT_TRUE(printable(ran.out));
        // printable would also accept output that left the name out. Finding the escaped start of
        // the text shows that it was printed and not cut at the NUL.
        EXPECT_NE(ran.out.find("browseName: 0:\"\\x00\\x01"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.err, "");
    }
}

}  // namespace
