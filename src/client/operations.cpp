// The services whose requests carry a list of operations, and the lists of
// their responses that answer them one by one.
#include "client/operations.h"

#include <cstring>

#include "namespace0/record.h"
#include "ua_namespace_0.h"
#include "ua_statuscodes.h"

namespace ua {
namespace {

// Checks that a response has as many results as its request has operations, so callers can walk
// both lists by one index. Each row pairs a request type and a response type with the member names
// of their lists; check_results goes through the rows and list_length finds the lists by name in
// the generated record layouts. No service needs code of its own: covering another one takes only
// another row.
struct Answer {
    UA_Int32 request;
    const char* operations;  // the request's list
    UA_Int32 response;
    const char* results;      // one for each operation
    const char* diagnostics;  // empty, or one for each operation; null: the response has none
};

// The names must match the member names in the record layouts exactly. A wrong operations name
// silently turns the check off for that row, while a wrong results name makes every response of
// that pair fail. SetTriggering has two rows because it carries two independent lists.
constexpr Answer kAnswers[] = {
    {UA_ADDNODESREQUEST, "nodesToAdd", UA_ADDNODESRESPONSE, "results", "diagnosticInfos"},
    {UA_ADDREFERENCESREQUEST, "referencesToAdd", UA_ADDREFERENCESRESPONSE, "results", "diagnosticInfos"},
    {UA_DELETENODESREQUEST, "nodesToDelete", UA_DELETENODESRESPONSE, "results", "diagnosticInfos"},
    {UA_DELETEREFERENCESREQUEST, "referencesToDelete", UA_DELETEREFERENCESRESPONSE, "results", "diagnosticInfos"},
    {UA_BROWSEREQUEST, "nodesToBrowse", UA_BROWSERESPONSE, "results", "diagnosticInfos"},
    {UA_BROWSENEXTREQUEST, "continuationPoints", UA_BROWSENEXTRESPONSE, "results", "diagnosticInfos"},
    {UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, "browsePaths", UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, "results",
     "diagnosticInfos"},
    {UA_REGISTERNODESREQUEST, "nodesToRegister", UA_REGISTERNODESRESPONSE, "registeredNodeIds", nullptr},
    {UA_READREQUEST, "nodesToRead", UA_READRESPONSE, "results", "diagnosticInfos"},
    {UA_HISTORYREADREQUEST, "nodesToRead", UA_HISTORYREADRESPONSE, "results", "diagnosticInfos"},
    {UA_WRITEREQUEST, "nodesToWrite", UA_WRITERESPONSE, "results", "diagnosticInfos"},
    {UA_HISTORYUPDATEREQUEST, "historyUpdateDetails", UA_HISTORYUPDATERESPONSE, "results", "diagnosticInfos"},
    {UA_CALLREQUEST, "methodsToCall", UA_CALLRESPONSE, "results", "diagnosticInfos"},
    {UA_CREATEMONITOREDITEMSREQUEST, "itemsToCreate", UA_CREATEMONITOREDITEMSRESPONSE, "results", "diagnosticInfos"},
    {UA_MODIFYMONITOREDITEMSREQUEST, "itemsToModify", UA_MODIFYMONITOREDITEMSRESPONSE, "results", "diagnosticInfos"},
    {UA_SETMONITORINGMODEREQUEST, "monitoredItemIds", UA_SETMONITORINGMODERESPONSE, "results", "diagnosticInfos"},
    {UA_SETTRIGGERINGREQUEST, "linksToAdd", UA_SETTRIGGERINGRESPONSE, "addResults", "addDiagnosticInfos"},
    {UA_SETTRIGGERINGREQUEST, "linksToRemove", UA_SETTRIGGERINGRESPONSE, "removeResults", "removeDiagnosticInfos"},
    {UA_DELETEMONITOREDITEMSREQUEST, "monitoredItemIds", UA_DELETEMONITOREDITEMSRESPONSE, "results", "diagnosticInfos"},
    {UA_SETPUBLISHINGMODEREQUEST, "subscriptionIds", UA_SETPUBLISHINGMODERESPONSE, "results", "diagnosticInfos"},
    {UA_PUBLISHREQUEST, "subscriptionAcknowledgements", UA_PUBLISHRESPONSE, "results", "diagnosticInfos"},
    {UA_TRANSFERSUBSCRIPTIONSREQUEST, "subscriptionIds", UA_TRANSFERSUBSCRIPTIONSRESPONSE, "results",
     "diagnosticInfos"},
    {UA_DELETESUBSCRIPTIONSREQUEST, "subscriptionIds", UA_DELETESUBSCRIPTIONSRESPONSE, "results", "diagnosticInfos"},
};

// The length of the list `name` of a record (a null list has none), or -1
// when the record has no such list.
UA_Int32 list_length(UA_Int32 type, const void* record, const char* name) {
    // The type indexes the layout table without a range check, so it must be a valid type index;
    // check_results passes only types that matched a row.
    const RecordLayout* layout = record_layouts[type];
    for (std::uint32_t i = 0; layout != nullptr && i < layout->memberCount; ++i) {
        const Member& m = layout->members[i];
        if (m.kind != MemberKind::Array || std::strcmp(m.name, name) != 0) continue;
        UA_Int32 count = 0;
        // The record is known only by its type index, so the count is copied from its byte offset.
        // A null list has the count -1 and is returned as 0, which keeps -1 free to mean that
        // there is no such list.
        std::memcpy(&count, static_cast<const char*>(record) + m.countOffset, sizeof count);
        return count < 0 ? 0 : count;
    }
    return -1;
}

}  // namespace

UA_StatusCode check_results(UA_Int32 request_type, const void* request, UA_Int32 response_type, const void* response) {
    for (const Answer& a : kAnswers) {
        // The loop goes on after a match instead of stopping, so that both SetTriggering rows are
        // checked. With 2 links to add and 1 to remove, the response needs 2 addResults and 1
        // removeResults.
        if (a.request != request_type || a.response != response_type) continue;
        const UA_Int32 operations = list_length(request_type, request, a.operations);
        if (operations < 0) continue;
        // A missing results list gives -1, which never equals the count of operations, so it is
        // refused like a wrong count.
        if (list_length(response_type, response, a.results) != operations) return UA_STATUSCODE_BADUNKNOWNRESPONSE;
        if (a.diagnostics == nullptr) continue;
        const UA_Int32 diagnostics = list_length(response_type, response, a.diagnostics);
        // For 3 operations, 0 or 3 diagnostic infos pass and 1 is refused. An empty list is
        // normal, since diagnostics are optional.
        if (diagnostics != 0 && diagnostics != operations) return UA_STATUSCODE_BADUNKNOWNRESPONSE;
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua
