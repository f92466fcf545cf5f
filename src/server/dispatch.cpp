// The services the server offers, one row each, and the one way every
// request of a MSG message goes through them: admitted before it is read
// in full, its response initialised, the handler, the response or a
// ServiceFault, and the release of both records. A request of any other
// service gets a ServiceFault.
#include <cstring>

#include "namespace0/record.h"
#include "server/request_reader.h"
#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/protocol.h"
#include "transport/securechannel.h"
#include "transport/status.h"

namespace ua {
namespace {

using Handler = UA_StatusCode (*)(ServiceCall& call, const void* request, void* response);

// A handler of typed records as the table holds it.
template <auto F>
struct Untyped;
template <typename Request, typename Response, UA_StatusCode (*F)(ServiceCall&, const Request&, Response*)>
struct Untyped<F> {
    static UA_StatusCode call(ServiceCall& c, const void* request, void* response) {
        return F(c, *static_cast<const Request*>(request), static_cast<Response*>(response));
    }
};
template <auto F>
constexpr Handler handler = &Untyped<F>::call;

// Who may call a service: anyone with the channel (the handler checks the
// rest), or an active session of the channel.
enum class Admission : UA_Byte { kChannel, kActiveSession };

struct Service {
    UA_Int32 request;
    UA_Int32 response;
    Admission admission;
    // The request's list of operations, counted before the request is read
    // in full: one to the lower of maxOperationsPerRequest and the service's
    // limit in the address space's configuration. Null: none.
    const char* operations;
    UA_UInt32 UA_AddressSpaceConfig::*limit;
    Handler handler;
};

using Config = UA_AddressSpaceConfig;

constexpr Service kServices[] = {
    {UA_GETENDPOINTSREQUEST, UA_GETENDPOINTSRESPONSE, Admission::kChannel, nullptr, nullptr, handler<get_endpoints>},
    {UA_CREATESESSIONREQUEST, UA_CREATESESSIONRESPONSE, Admission::kChannel, nullptr, nullptr, handler<create_session>},
    {UA_ACTIVATESESSIONREQUEST, UA_ACTIVATESESSIONRESPONSE, Admission::kChannel, nullptr, nullptr,
     handler<activate_session>},
    {UA_CLOSESESSIONREQUEST, UA_CLOSESESSIONRESPONSE, Admission::kChannel, nullptr, nullptr, handler<close_session>},
    {UA_READREQUEST, UA_READRESPONSE, Admission::kActiveSession, "nodesToRead", &Config::maxNodesPerRead,
     handler<read>},
    {UA_WRITEREQUEST, UA_WRITERESPONSE, Admission::kActiveSession, "nodesToWrite", &Config::maxNodesPerWrite,
     handler<write>},
    {UA_BROWSEREQUEST, UA_BROWSERESPONSE, Admission::kActiveSession, "nodesToBrowse", &Config::maxNodesPerBrowse,
     handler<browse>},
    {UA_BROWSENEXTREQUEST, UA_BROWSENEXTRESPONSE, Admission::kActiveSession, "continuationPoints",
     &Config::maxNodesPerBrowse, handler<browse_next>},
    {UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, Admission::kActiveSession,
     "browsePaths", &Config::maxNodesPerTranslate, handler<translate>},
    {UA_REGISTERNODESREQUEST, UA_REGISTERNODESRESPONSE, Admission::kActiveSession, "nodesToRegister",
     &Config::maxNodesPerRegister, handler<register_nodes>},
    {UA_UNREGISTERNODESREQUEST, UA_UNREGISTERNODESRESPONSE, Admission::kActiveSession, "nodesToUnregister",
     &Config::maxNodesPerRegister, handler<unregister_nodes>},
    {UA_CALLREQUEST, UA_CALLRESPONSE, Admission::kActiveSession, "methodsToCall", &Config::maxMethodsPerCall,
     handler<call_methods>},
    {UA_CREATESUBSCRIPTIONREQUEST, UA_CREATESUBSCRIPTIONRESPONSE, Admission::kActiveSession, nullptr, nullptr,
     handler<handle_create_subscription>},
    {UA_MODIFYSUBSCRIPTIONREQUEST, UA_MODIFYSUBSCRIPTIONRESPONSE, Admission::kActiveSession, nullptr, nullptr,
     handler<handle_modify_subscription>},
    {UA_SETPUBLISHINGMODEREQUEST, UA_SETPUBLISHINGMODERESPONSE, Admission::kActiveSession, "subscriptionIds", nullptr,
     handler<handle_set_publishing_mode>},
    {UA_DELETESUBSCRIPTIONSREQUEST, UA_DELETESUBSCRIPTIONSRESPONSE, Admission::kActiveSession, "subscriptionIds",
     nullptr, handler<handle_delete_subscriptions>},
    {UA_TRANSFERSUBSCRIPTIONSREQUEST, UA_TRANSFERSUBSCRIPTIONSRESPONSE, Admission::kActiveSession, "subscriptionIds",
     nullptr, handler<handle_transfer_subscriptions>},
    {UA_PUBLISHREQUEST, UA_PUBLISHRESPONSE, Admission::kActiveSession, nullptr, nullptr, handler<handle_publish>},
    {UA_REPUBLISHREQUEST, UA_REPUBLISHRESPONSE, Admission::kActiveSession, nullptr, nullptr, handler<handle_republish>},
    {UA_CREATEMONITOREDITEMSREQUEST, UA_CREATEMONITOREDITEMSRESPONSE, Admission::kActiveSession, "itemsToCreate",
     nullptr, handler<handle_create_monitored_items>},
    {UA_MODIFYMONITOREDITEMSREQUEST, UA_MODIFYMONITOREDITEMSRESPONSE, Admission::kActiveSession, "itemsToModify",
     nullptr, handler<handle_modify_monitored_items>},
    {UA_SETMONITORINGMODEREQUEST, UA_SETMONITORINGMODERESPONSE, Admission::kActiveSession, "monitoredItemIds", nullptr,
     handler<handle_set_monitoring_mode>},
    {UA_SETTRIGGERINGREQUEST, UA_SETTRIGGERINGRESPONSE, Admission::kActiveSession, nullptr, nullptr,
     handler<handle_set_triggering>},
    {UA_DELETEMONITOREDITEMSREQUEST, UA_DELETEMONITOREDITEMSRESPONSE, Admission::kActiveSession, "monitoredItemIds",
     nullptr, handler<handle_delete_monitored_items>},
};

const Service* find_service(UA_Int32 request_type) {
    for (const Service& service : kServices)
        if (service.request == request_type) return &service;
    return nullptr;
}

// ---- Admission ----

// The type index a member of a record is read as; UA_INVALIDTYPE for a
// list.
UA_Int32 member_type(const Member& m) {
    switch (m.kind) {
        case MemberKind::Record:
            for (UA_Int32 type = 0; type < UA_INVALIDTYPE; ++type)
                if (record_layouts[type] == m.record) return type;
            return UA_INVALIDTYPE;
        case MemberKind::Enum:
            return m.width == 4 ? UA_UINT32 : UA_INVALIDTYPE;
        case MemberKind::Array:
            return UA_INVALIDTYPE;
        default:
            return m.typeIndex;
    }
}

// Reads the value of a member at *pos and drops it: a number in place, any
// other value in a block of its own.
UA_StatusCode skip(RequestReader& in, const Member& m, UA_Int32* pos) {
    const UA_Int32 type = member_type(m);
    if (type == UA_INVALIDTYPE) return UA_STATUSCODE_BADINTERNALERROR;  // no list may come before the operations
    const bool number = m.kind == MemberKind::Boolean || m.kind == MemberKind::Fixed || m.kind == MemberKind::Enum;
    alignas(8) UA_Byte scratch[8];
    if (number && UA_[type].memSize <= sizeof scratch) return in.read(type, pos, scratch);
    void* value = nullptr;
    if (UA_[type].new_(&value) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    const UA_StatusCode status = in.read(type, pos, value);
    UA_[type].delete_(value);
    return status;
}

// The count of the list `list` of a request of `type`, read without the
// list: the members between the header (pos stands after it) and the list
// are read and dropped.
UA_StatusCode operation_count(RequestReader& in, UA_Int32 type, const char* list, UA_Int32 pos, UA_Int32* count) {
    const RecordLayout& layout = *record_layouts[type];
    for (std::uint32_t i = 1; i < layout.memberCount; ++i) {
        const Member& m = layout.members[i];
        if (m.kind == MemberKind::Array && std::strcmp(m.name, list) == 0) return in.read(UA_INT32, &pos, count);
        const UA_StatusCode status = skip(in, m, &pos);
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    return UA_STATUSCODE_BADINTERNALERROR;  // the table names a list the request does not have
}

// What a request passes before its body is decoded: an active session of
// this channel, which the call then holds, and a count of operations, as
// its service asks. `pos` stands after the header.
UA_StatusCode admit(ServiceCall& call, const Service& service, RequestReader& in, const UA_RequestHeader& h,
                    UA_Int32 pos) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    if (service.admission == Admission::kActiveSession)
        status = session_of(call.server, call.channelId, h, true, &call.session);
    if (status != UA_STATUSCODE_GOOD || service.operations == nullptr) return status;
    UA_Int32 operations = 0;
    status = operation_count(in, service.request, service.operations, pos, &operations);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (operations <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
    UA_UInt32 limit = call.server->config.maxOperationsPerRequest;
    if (service.limit != nullptr && call.server->addressSpace.config.*service.limit < limit)
        limit = call.server->addressSpace.config.*service.limit;
    if (static_cast<UA_UInt32>(operations) > limit) return UA_STATUSCODE_BADTOOMANYOPERATIONS;
    return UA_STATUSCODE_GOOD;
}

// A request as read: its service, its record and the handle that its
// response (or fault) echoes.
struct Request {
    const Service* service;
    void* record;
    UA_UInt32 handle;
};

// Reads a request in steps, each under the budget, and stops at the first
// that refuses it: the encoding id, the request header (whose handle the
// fault then echoes), a service the server offers, what admit checks, and
// only then the whole record.
UA_StatusCode read_request(ServiceCall& call, const UA_ByteString& body, Request* out) {
    RequestReader in(call.server, body);
    UA_Int32 pos = 0;
    UA_Int32 type = UA_INVALIDTYPE;
    UA_StatusCode status = in.type(&pos, &type);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!starts_with_header(type, UA_REQUESTHEADER)) return UA_STATUSCODE_BADSERVICEUNSUPPORTED;
    const UA_Int32 start = pos;
    UA_RequestHeader header;
    status = in.read(UA_REQUESTHEADER, &pos, &header);
    if (status != UA_STATUSCODE_GOOD) return status;
    out->handle = header.requestHandle;
    out->service = find_service(type);
    status =
        out->service == nullptr ? UA_STATUSCODE_BADSERVICEUNSUPPORTED : admit(call, *out->service, in, header, pos);
    UA_RequestHeader_deleteMembers(&header);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (UA_[type].new_(&out->record) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    pos = start;
    status = in.read(type, &pos, out->record);
    if (status == UA_STATUSCODE_GOOD && pos != in.length()) status = UA_STATUSCODE_BADDECODINGERROR;
    if (status != UA_STATUSCODE_GOOD) {
        UA_[type].delete_(out->record);
        out->record = nullptr;
    }
    return status;
}

// ---- Responses ----

Outcome fault(UA_Server* s, const UA_SecureChannel& channel, UA_UInt32 handle, UA_StatusCode status);

// Room for `size` bytes in the server's encode buffer. A block larger than
// one chunk of the server's is not kept for the next response.
bool encode_room(UA_Server* s, UA_Int32 size) {
    if (s->encodeBuffer.length >= size && s->encodeBuffer.data != nullptr) return true;
    release_bytes(&s->encodeBuffer);
    return allocate_bytes(&s->encodeBuffer, size > 0 ? size : 1);
}

// Encodes `response` into the server's encode buffer, which the outcome's
// body then views; BADRESPONSETOOLARGE beyond the client's limits.
UA_StatusCode encode_response(UA_Server* s, const UA_SecureChannel& channel, UA_Int32 type, const void* response,
                              Outcome* o) {
    UA_Int32 size = 0;
    UA_StatusCode status = service_message_size(type, response, &size);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!message_fits(channel, UA_MESSAGETYPE_MSG, size)) return UA_STATUSCODE_BADRESPONSETOOLARGE;
    if (!encode_room(s, size)) return UA_STATUSCODE_BADOUTOFMEMORY;
    status = service_message_write(type, response, s->encodeBuffer.data, size);
    if (status != UA_STATUSCODE_GOOD) return status;
    o->body = UA_ByteString{size, s->encodeBuffer.data};
    o->shared = true;
    return UA_STATUSCODE_GOOD;
}

// The body of `response` (of type index `type`, a record that starts with
// its response header, whose serviceResult the handler set), or of the
// fault that replaces one that cannot be made or sent.
Outcome respond(UA_Server* s, const UA_SecureChannel& channel, UA_UInt32 handle, UA_Int32 type, void* response) {
    auto* header = static_cast<UA_ResponseHeader*>(response);
    header->timestamp = UA_DateTime_now();
    header->requestHandle = handle;
    Outcome o = no_outcome();
    const UA_StatusCode status = encode_response(s, channel, type, response, &o);
    if (status == UA_STATUSCODE_GOOD) return o;
    if (type == UA_SERVICEFAULT) return failed(UA_STATUSCODE_BADTCPINTERNALERROR, "cannot send a fault");
    return fault(s, channel, handle, status);
}

Outcome fault(UA_Server* s, const UA_SecureChannel& channel, UA_UInt32 handle, UA_StatusCode status) {
    ++s->statistics.serviceFaults;
    UA_ServiceFault f;
    UA_ServiceFault_init(&f);
    f.responseHeader.serviceResult = status;
    Outcome o = respond(s, channel, handle, UA_SERVICEFAULT, &f);
    UA_ServiceFault_deleteMembers(&f);
    return o;
}

// A request refused (a fault instead of its response) is worth a warning;
// one that could not be read is the peer's fault and worth less.
void log_answer(UA_Server* s, UA_UInt32 channel_id, const Service* service, UA_StatusCode status, bool refused) {
    const UA_LogLevel level = !refused                                   ? UA_LOGLEVEL_DEBUG
                              : status == UA_STATUSCODE_BADDECODINGERROR ? UA_LOGLEVEL_INFO
                                                                         : UA_LOGLEVEL_WARNING;
    if (!log_enabled(s->config.logger, level)) return;
    const char* name = service != nullptr ? reinterpret_cast<const char*>(UA_[service->request].name) : "request";
    const char* code = UA_StatusCode_name(status);
    log(s->config.logger, level, UA_LOGCATEGORY_SERVICES, "%s on secure channel %u %s %s", name,
        static_cast<unsigned>(channel_id), refused ? "refused:" : "answered:", code != nullptr ? code : "(unknown)");
}

}  // namespace

Outcome response_outcome(UA_Server* s, const UA_SecureChannel& channel, UA_UInt32 handle, UA_Int32 type,
                         void* response) {
    const UA_StatusCode status = static_cast<UA_ResponseHeader*>(response)->serviceResult;
    if (status != UA_STATUSCODE_GOOD && (status & 0x80000000u) != 0) return fault(s, channel, handle, status);
    return respond(s, channel, handle, type, response);
}

void release_outcome(UA_Server* s, Outcome* o) {
    if (!o->shared) release_bytes(&o->body);
    o->body = UA_ByteString{-1, nullptr};
    o->shared = false;
    release_bytes(&o->clientNonce);
    if (s->encodeBuffer.length > static_cast<UA_Int32>(s->config.connection.sendBufferSize))
        release_bytes(&s->encodeBuffer);
}

Outcome serve_request(UA_Server* s, const UA_SecureChannel& channel, const UA_SecureMessage& m) {
    ++s->statistics.requests;
    ServiceCall call{s, channel.channelId, nullptr, &channel, false, m.requestId, 0, false};
    Request request{nullptr, nullptr, 0};
    UA_StatusCode status = read_request(call, m.body, &request);
    if (status != UA_STATUSCODE_GOOD) {
        log_answer(s, channel.channelId, request.service, status, true);
        return fault(s, channel, request.handle, status);
    }
    const Service& service = *request.service;
    void* response = nullptr;
    status = status_of(UA_[service.response].new_(&response), UA_STATUSCODE_BADOUTOFMEMORY);
    call.requestHandle = request.handle;
    if (status == UA_STATUSCODE_GOOD) status = service.handler(call, request.record, response);
    log_answer(s, channel.channelId, &service, status, status != UA_STATUSCODE_GOOD);
    Outcome o = call.deferred                  ? no_outcome()
                : status == UA_STATUSCODE_GOOD ? respond(s, channel, request.handle, service.response, response)
                                               : fault(s, channel, request.handle, status);
    o.deferred = call.deferred && status == UA_STATUSCODE_GOOD;
    if (response != nullptr) UA_[service.response].delete_(response);
    UA_[service.request].delete_(request.record);
    o.identityRefused = call.identityRefused;
    return o;
}

}  // namespace ua
