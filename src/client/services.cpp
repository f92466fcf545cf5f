// The services on the address space as calls of one operation each: the
// request is built over what the caller lends, the one result is moved out
// of the response into the caller's record.
#include <cstring>

#include "ua_client.h"
#include "ua_statuscodes.h"

namespace {

// Used by UA_Client_readValue and UA_Client_writeValue; the other reads pass their attribute id
// through as given.
constexpr UA_UInt32 kValueAttribute = 13;

// Tests the top bit alone, the one that marks a Bad code in OPC UA. An Uncertain code such as
// 0x40000000 gives 0 here and passes as usable, which is why the callers below distinguish "not
// bad" from "equal to GOOD".
bool is_bad(UA_StatusCode code) {
    return (code & 0x80000000u) != 0;
}

// The record a shallow copy of `from` (which the caller lends) becomes in a
// request: the request is never released, so nothing of it is freed twice.
template <typename T>
T borrowed(const T& from) {
    T copy;
    std::memcpy(&copy, &from, sizeof copy);
    return copy;
}

// Moves the first result of a response into *to and leaves a fresh one behind.
template <typename T>
void take(T** results, T* to, UA_Int32 (*init)(T*)) {
    // The bytes of *to are overwritten without being released, so *to must own nothing yet. Once
    // the init has run, the response no longer refers to what was moved, and releasing the
    // response afterwards leaves the caller's record intact.
    std::memcpy(to, results[0], sizeof *to);
    init(results[0]);
}

// Appends the references of `from` to those of `to`; `from` keeps none.
UA_StatusCode append(UA_BrowseResult* to, UA_BrowseResult* from) {
    // An array size of -1 stands for a null array on the wire, so negative sizes count as empty
    // before the sum is taken.
    const UA_Int32 n = to->referencesSize > 0 ? to->referencesSize : 0;
    const UA_Int32 m = from->referencesSize > 0 ? from->referencesSize : 0;
    if (m == 0) return UA_STATUSCODE_GOOD;
    // Keeps the byte count of the joined block within Int32. With 8-byte pointers the limit is
    // 268435455 entries: n = 268435455 and m = 1 compares 268435455 > 268435454 and is refused.
    // Written as a subtraction, the test itself cannot overflow.
    if (n > INT32_MAX / static_cast<UA_Int32>(sizeof(void*)) - m) return UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    UA_ReferenceDescription** block = nullptr;
    // Nothing has been touched at this point, so when memory runs out both lists are still whole
    // and each keeps its owner.
    if (UA_alloc(&block, static_cast<UA_Int32>((n + m) * sizeof(void*))) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    if (n > 0) std::memcpy(block, to->references, n * sizeof(void*));
    std::memcpy(block + n, from->references, m * sizeof(void*));
    // These two calls give back the pointer blocks, not the reference records they point to; the
    // records now hang on the new block. Emptying `from` afterwards keeps the later release of its
    // result from freeing them a second time.
    UA_free(to->references);
    UA_free(from->references);
    to->references = block;
    to->referencesSize = n + m;
    from->references = nullptr;
    from->referencesSize = 0;
    return UA_STATUSCODE_GOOD;
}

// One BrowseNext for *point, which it consumes when the server answered it
// or when it was to be released. Unless `release`, *round gets what the
// server found next, with the next point.
UA_StatusCode browse_next(UA_Client* client, UA_ByteString* point, bool release, UA_BrowseResult* round) {
    UA_BrowseNextRequest request;
    UA_BrowseNextResponse response;
    UA_BrowseNextRequest_init(&request);
    UA_BrowseNextResponse_init(&response);
    UA_ByteString* points[1] = {point};  // borrowed
    request.releaseContinuationPoints = release;
    request.continuationPointsSize = 1;
    request.continuationPoints = points;
    const UA_StatusCode status =
        UA_Client_service(client, UA_BROWSENEXTREQUEST, &request, UA_BROWSENEXTRESPONSE, &response);
    // When an ordinary request fails, the point stays with the caller, so follow can still try to
    // give it back to the server. A release drops it whatever the outcome, because nobody would
    // use it again.
    if (status == UA_STATUSCODE_GOOD || release) UA_ByteString_deleteMembers(point);
    // `round` may be null when `release` is set, as it is in follow; this condition keeps it from
    // being touched then.
    if (status == UA_STATUSCODE_GOOD && !release) take(response.results, round, UA_BrowseResult_init);
    UA_BrowseNextResponse_deleteMembers(&response);
    return status;
}

// The BrowseNext rounds after the first answer in *result, up to `rounds`.
UA_StatusCode follow(UA_Client* client, UA_UInt32 rounds, UA_BrowseResult* result) {
    // `done` counts the BrowseNext calls that succeeded. With rounds = 2 and a server that keeps
    // sending points, the passes with done = 0 and 1 fetch references, and the pass with done = 2
    // releases the point and reports BADRESOURCEUNAVAILABLE. A null point (length -1) or an empty
    // one ends the loop normally.
    for (UA_UInt32 done = 0; result->continuationPoint.length > 0; ++done) {
        if (done == rounds) {
            const UA_StatusCode released = browse_next(client, &result->continuationPoint, true, nullptr);
            return is_bad(released) ? released : UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
        }
        UA_BrowseResult round;
        UA_BrowseResult_init(&round);
        UA_StatusCode status = browse_next(client, &result->continuationPoint, false, &round);
        if (status == UA_STATUSCODE_GOOD) {
            // browse_next has already consumed the old point, so it can be overwritten here. The
            // next point moves over before the round's status is looked at, so that the error path
            // below finds it in *result and can release it.
            result->continuationPoint = round.continuationPoint;
            round.continuationPoint = UA_ByteString{-1, nullptr};
            status = is_bad(round.statusCode) ? round.statusCode : append(result, &round);
        }
        UA_BrowseResult_deleteMembers(&round);
        if (is_bad(status)) {
            // The point the client still holds (the one a failed request
            // carried, or the next one when its references found no room)
            // is given back before it gives up, unless the server let the
            // time of a request pass already.
            if (result->continuationPoint.length > 0 && client->socket >= 0 && status != UA_STATUSCODE_BADTIMEOUT)
                browse_next(client, &result->continuationPoint, true, nullptr);
            UA_ByteString_deleteMembers(&result->continuationPoint);
            return status;
        }
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_StatusCode UA_Client_readAttribute(UA_Client* client, const UA_NodeId* nodeId, UA_UInt32 attributeId,
                                      UA_DataValue* value) {
    // Done before the argument check, so the caller may release *value after a failure too.
    // UA_Client_readValue depends on this: it releases its local record without looking at the
    // status first.
    if (value != nullptr) UA_DataValue_init(value);
    if (client == nullptr || nodeId == nullptr || value == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ReadRequest request;
    UA_ReadResponse response;
    UA_ReadRequest_init(&request);
    UA_ReadResponse_init(&response);
    UA_ReadValueId id;
    UA_ReadValueId_init(&id);
    id.nodeId = borrowed(*nodeId);
    id.attributeId = attributeId;
    UA_ReadValueId* ids[1] = {&id};
    request.timestampsToReturn = 2;  // both
    request.nodesToReadSize = 1;
    request.nodesToRead = ids;
    UA_StatusCode status = UA_Client_service(client, UA_READREQUEST, &request, UA_READRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        take(response.results, value, UA_DataValue_init);
        // The service can succeed while the read of this one attribute fails. The status field
        // counts only when its mask bit is set; without the bit the result stays GOOD.
        if (value->encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) status = value->status;
    }
    UA_ReadResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_read(UA_Client* client, const UA_NodeId* nodeId, UA_UInt32 attributeId, UA_DataValue* value) {
    return UA_Client_readAttribute(client, nodeId, attributeId, value);
}

UA_StatusCode UA_Client_readValue(UA_Client* client, const UA_NodeId* nodeId, UA_Variant* value) {
    if (value != nullptr) UA_Variant_init(value);
    if (value == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_DataValue read;
    const UA_StatusCode status = UA_Client_readAttribute(client, nodeId, kValueAttribute, &read);
    // An Uncertain status still hands over the value along with the code. The variant is moved by
    // its bytes and the source reset, so the release below frees what is left of the data value
    // and not what the caller now owns.
    if (!is_bad(status) && (read.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT)) {
        std::memcpy(value, &read.value, sizeof *value);
        UA_Variant_init(&read.value);
    }
    UA_DataValue_deleteMembers(&read);
    return status;
}

UA_StatusCode UA_Client_translate(UA_Client* client, const UA_BrowsePath* path, UA_BrowsePathResult* result) {
    if (result != nullptr) UA_BrowsePathResult_init(result);
    if (client == nullptr || path == nullptr || result == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    UA_BrowsePath lent = borrowed(*path);
    UA_BrowsePath* paths[1] = {&lent};
    request.browsePathsSize = 1;
    request.browsePaths = paths;
    UA_StatusCode status = UA_Client_service(client, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &request,
                                             UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        // The result reaches the caller even when its statusCode is bad, so it has to be released
        // in that case as well.
        take(response.results, result, UA_BrowsePathResult_init);
        status = result->statusCode;
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_writeValue(UA_Client* client, const UA_NodeId* nodeId, const UA_Variant* value) {
    // A variant without a type is refused here, before anything is sent.
    if (client == nullptr || nodeId == nullptr || value == nullptr || value->vt == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_WriteRequest request;
    UA_WriteResponse response;
    UA_WriteRequest_init(&request);
    UA_WriteResponse_init(&response);
    UA_WriteValue write;
    UA_WriteValue_init(&write);
    write.nodeId = borrowed(*nodeId);
    write.attributeId = kValueAttribute;
    // Marks the value as the one field present, so the write carries no status or timestamps. The
    // variant itself is lent and remains the caller's.
    write.value.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    write.value.value = borrowed(*value);
    UA_WriteValue* writes[1] = {&write};
    request.nodesToWriteSize = 1;
    request.nodesToWrite = writes;
    UA_StatusCode status = UA_Client_service(client, UA_WRITEREQUEST, &request, UA_WRITERESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) status = *response.results[0];
    UA_WriteResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_call(UA_Client* client, const UA_NodeId* objectId, const UA_NodeId* methodId,
                             UA_Int32 inputSize, UA_Variant* const* inputs, UA_CallMethodResult* result) {
    if (result != nullptr) UA_CallMethodResult_init(result);
    // No arguments at all is a valid call: inputSize 0 may come with a null `inputs`, while a
    // positive size needs the array.
    if (client == nullptr || objectId == nullptr || methodId == nullptr || result == nullptr || inputSize < 0 ||
        (inputSize > 0 && inputs == nullptr))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_CallRequest request;
    UA_CallResponse response;
    UA_CallRequest_init(&request);
    UA_CallResponse_init(&response);
    UA_CallMethodRequest method;
    UA_CallMethodRequest_init(&method);
    method.objectId = borrowed(*objectId);
    method.methodId = borrowed(*methodId);
    method.inputArgumentsSize = inputSize;
    // The cast only fits the pointer to the field's type. Neither `method` nor `request` is
    // released here, so the array and its variants stay with the caller.
    method.inputArguments = const_cast<UA_Variant**>(inputs);
    UA_CallMethodRequest* methods[1] = {&method};
    request.methodsToCallSize = 1;
    request.methodsToCall = methods;
    UA_StatusCode status = UA_Client_service(client, UA_CALLREQUEST, &request, UA_CALLRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        take(response.results, result, UA_CallMethodResult_init);
        status = result->statusCode;
    }
    UA_CallResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_browse(UA_Client* client, const UA_BrowseDescription* description,
                               UA_UInt32 maxReferencesPerRound, UA_UInt32 maxRounds, UA_BrowseResult* result) {
    if (result != nullptr) UA_BrowseResult_init(result);
    if (client == nullptr || description == nullptr || result == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    UA_BrowseDescription lent = borrowed(*description);
    UA_BrowseDescription* descriptions[1] = {&lent};
    request.requestedMaxReferencesPerNode = maxReferencesPerRound;
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse = descriptions;
    UA_StatusCode status = UA_Client_service(client, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        take(response.results, result, UA_BrowseResult_init);
        status = result->statusCode;
    }
    UA_BrowseResponse_deleteMembers(&response);
    // When the first answer is bad there is nothing to follow, and the point is dropped so that
    // the caller does not get one it cannot use.
    if (is_bad(status)) {
        UA_ByteString_deleteMembers(&result->continuationPoint);
        return status;
    }
    const UA_StatusCode followed = follow(client, maxRounds == 0 ? UA_CLIENT_BROWSE_ROUNDS : maxRounds, result);
    // References gathered before the failure stay in *result, and its statusCode tells that the
    // list is incomplete. When the rounds went well, the first answer's status is returned, so an
    // Uncertain one is not lost.
    if (is_bad(followed)) result->statusCode = followed;
    return is_bad(followed) ? followed : status;
}
