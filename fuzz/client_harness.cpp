/*
 * Plays a server whose whole side of the conversation is fixed in advance. run_client writes the
 * input into one end of a socket pair, ends the sending there, then takes a client through a
 * session on the other end, all in one thread. What the client sends is never read here. The steps
 * share one client and one byte stream, so bytes consumed by one step are gone for the next. Two
 * steps, the read and the browse, build their own requests and report success as a bool that is
 * added to the count.
 */
#include "client_harness.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/client_internal.h"

namespace fuzz {
namespace {

// The largest input written into the socket; the rest is left out.
constexpr std::size_t kMaxInput = 64 * 1024;

// The four-byte form carries a 16-bit identifier, so value must not exceed 65535; the callers pass
// 2256 and 85.
UA_NodeId numeric(UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    id.identifier.numeric = value;
    return id;
}

bool read_server_status(UA_Client* client) {
    UA_ReadValueId id;
    UA_ReadValueId_init(&id);
    id.nodeId = numeric(2256);
    id.attributeId = 13;
    UA_ReadValueId* ids[1] = {&id};
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.nodesToReadSize = 1;
    // The request borrows id and ids from the stack, so it must not be released with its members;
    // only the response is.
    request.nodesToRead = ids;
    UA_ReadResponse response;
    UA_ReadResponse_init(&response);
    const UA_StatusCode status = UA_Client_service(client, UA_READREQUEST, &request, UA_READRESPONSE, &response);
    // What a caller does next: the records inside extension objects.
    for (UA_Int32 i = 0; status == UA_STATUSCODE_GOOD && i < response.resultsSize; ++i) {
        const UA_Variant& v = response.results[i]->value;
        if (v.vt == nullptr || v.vt->ns0Id != UA_[UA_EXTENSIONOBJECT].ns0Id || v.data == nullptr ||
            (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY))
            continue;
        const auto* x = static_cast<const UA_ExtensionObject*>(v.data[0]);
        const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(x->typeId.identifier.numeric));
        void* record = nullptr;
        if (type < 0 || UA_[type].new_(&record) != UA_RETVAL_OK) continue;
        UA_Int32 pos = 0;
        // The result is dropped on purpose of the count: the step's success depends on the service
        // status alone, and the record is deleted whether or not its body decodes.
        UA_decodeBinary(&x->body, &pos, type, record);
        UA_[type].delete_(record);
    }
    UA_ReadResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD;
}

bool browse_objects(UA_Client* client) {
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = numeric(85);
    description.resultMask = 0x3F;
    UA_BrowseDescription* descriptions[1] = {&description};
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse = descriptions;
    UA_BrowseResponse response;
    UA_BrowseResponse_init(&response);
    const UA_StatusCode status = UA_Client_service(client, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    UA_BrowseResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD;
}

}  // namespace

int run_client(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    // The server's side: everything it has to say, then the end of its sending.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    const std::size_t n = size < kMaxInput ? size : kMaxInput;
    // Nobody reads yet, so a blocking write would hang once the socket buffer is full. With
    // O_NONBLOCK it fails instead and the loop stops, leaving the client a shorter input.
    while (written < n) {
        const ssize_t k = ::write(ends[1], data + written, n - written);
        if (k <= 0) break;
        written += static_cast<std::size_t>(k);
    }
    ::shutdown(ends[1], SHUT_WR);

    UA_Client client;
    UA_Client_init(&client);
    client.config.timeout = 1000;
    client.config.connection = UA_ConnectionConfig{0, 8192, 8192, 65536, 16};
    // Each step adds 0 or 1 and none is skipped after a failure, so the result runs from 0 to 8,
    // which is kClientSteps.
    int good = 0;
    good += ua::client_connect_socket(&client, ends[0], "opc.tcp://fuzz:4840") == UA_STATUSCODE_GOOD;
    UA_GetEndpointsResponse endpoints;
    UA_GetEndpointsResponse_init(&endpoints);
    good += UA_Client_getEndpoints(&client, &endpoints) == UA_STATUSCODE_GOOD;
    UA_GetEndpointsResponse_deleteMembers(&endpoints);
    good += UA_Client_createSession(&client) == UA_STATUSCODE_GOOD;
    good += UA_Client_activateSession(&client) == UA_STATUSCODE_GOOD;
    good += read_server_status(&client);
    good += browse_objects(&client);
    good += UA_Client_closeSession(&client) == UA_STATUSCODE_GOOD;
    // Disconnecting counts only if the client has also given up its socket, ends[0], which is not
    // closed here.
    good += UA_Client_disconnect(&client) == UA_STATUSCODE_GOOD && client.socket < 0;
    UA_Client_deleteMembers(&client);
    ::close(ends[1]);
    return good;
}

}  // namespace fuzz
