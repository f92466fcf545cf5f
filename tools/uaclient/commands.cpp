/*
 * Carries out the commands that ask an OPC UA server one thing and end: a request goes out through
 * r.timed(), the response is printed in the form r.output picks, result codes go to r.check, and a
 * failed call becomes the exit status through r.failed. Requests borrow the caller's ids, while
 * responses are owned here and released before the return, so whatever is needed later, such as a
 * continuation point or a type's name, is taken out first. A browse goes on with BrowseNext until
 * no continuation point is left. Writes and method calls first learn the needed types from the
 * server, unless a write is given one, and parse the texts before sending, so a text that does not
 * parse ends in kUsage with nothing changed on the server.
 */
#include "commands.h"

#include <cstring>

#include "cli.h"
#include "json.h"
#include "node_text.h"
#include "ns0_names.h"
#include "printer.h"
#include "ua_addressspace.h"
#include "ua_statuscodes.h"

namespace uaclient {
namespace {

// The BrowseNext rounds that one browse may take before it is given up.
constexpr int kBrowseNextRounds = 1000;

// One BrowseNext for the continuation point, which it releases. With
// `release`, the server only frees the point; else *point becomes the next
// one and what the round found is printed.
// The references of a browse result as JSON values, for --json.
void json_references(std::vector<std::string>* out, const UA_BrowseResult& result) {
    // Appends to the list rather than replacing it, so the references of the first Browse and of
    // the later rounds end up in one list, in the order received.
    for (UA_Int32 i = 0; i < result.referencesSize; ++i)
        out->push_back(uadump::to_json(UA_REFERENCEDESCRIPTION, result.references[i]));
}

// On success without `release`, *point is handed the next continuation point, empty when the
// browse is complete. `json` is filled only for JSON output; otherwise the round is printed at
// once.
int browse_next_round(Run& r, UA_ByteString* point, bool release, std::vector<std::string>* json) {
    UA_BrowseNextRequest request;
    UA_BrowseNextResponse response;
    UA_BrowseNextRequest_init(&request);
    UA_BrowseNextResponse_init(&response);
    // The array lives on the stack and the point stays the caller's, so the request must not be
    // passed to a deleteMembers function.
    UA_ByteString* points[1] = {point};  // borrowed
    request.releaseContinuationPoints = release;
    request.continuationPointsSize = 1;
    request.continuationPoints = points;
    const UA_StatusCode status =
        UA_Client_service(r.timed(), UA_BROWSENEXTREQUEST, &request, UA_BROWSENEXTRESPONSE, &response);
    // The old point was needed for the request alone. It is freed here because *point is
    // overwritten below, which would otherwise leak its bytes.
    UA_ByteString_deleteMembers(point);
    // Made while the response still has its sizes; the text is used after the response has been
    // released.
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, 1);
    if (status == UA_STATUSCODE_GOOD && !release) {
        if (r.output.json) {
            json_references(json, *response.results[0]);
        } else {
            uadump::print_value(r.out, UA_BROWSENEXTRESPONSE, &response);
        }
        r.check("results[0]", response.results[0]->statusCode);
        *point = response.results[0]->continuationPoint;
        // The bytes now belong to *point. Emptying the response's copy keeps the release below
        // from freeing them a second time.
        response.results[0]->continuationPoint = UA_ByteString{-1, nullptr};
    }
    UA_BrowseNextResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("BrowseNext", status, detail);
}

// Follows the continuation points until one comes back empty; an empty one at the start means no
// round at all and kOk.
int browse_next(Run& r, UA_ByteString* point, std::vector<std::string>* json) {
    for (int round = 0; point->length > 0; ++round) {
        // Rounds 0 to 999 fetch references. The loop condition is tested first, so a browse that
        // finishes in the 1000th round still succeeds, and only a point left after it gets here.
        if (round == kBrowseNextRounds) {
            const int released = browse_next_round(r, point, true, json);
            r.err << "ua-client: BrowseNext: the server did not finish the browse in " << kBrowseNextRounds
                  << " rounds; " << (released == kOk ? "its continuation point was released" : "giving up") << "\n";
            // A released point still gives a bad status, as the list is incomplete; when the
            // release itself failed, that failure is the exit status.
            return released == kOk ? kBadStatus : released;
        }
        const int status = browse_next_round(r, point, false, json);
        if (status != kOk) return status;
    }
    return kOk;
}

// A status code's name, or its value in hex when it has none.
std::string status_name(UA_StatusCode code) {
    const char* name = UA_StatusCode_name(code);
    return name != nullptr ? name : uadump::status_text(code);
}

// `type` is an index into the UA_ table while the variant's type is compared by its namespace zero
// id. True also promises that v.data[0] can be dereferenced, which the callers here rely on.
bool is_scalar_of(const UA_Variant& v, UA_Int32 type) {
    return v.vt != nullptr && v.vt->ns0Id == UA_[type].ns0Id && !(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) &&
           v.data != nullptr && v.data[0] != nullptr;
}

// The name of a value read when it is an enumeration's: a NodeClass, or the
// Value of a variable whose DataType is an enumeration of namespace zero
// (found with one more Read); "" otherwise.
std::string enum_name(Run& r, const UA_NodeId& node, UA_UInt32 attribute, const UA_Variant& v) {
    // Enumerations travel as Int32, so a value of another type, or an array, is turned away before
    // the extra Read is spent on it.
    if (!is_scalar_of(v, UA_INT32) || (attribute != UA_ATTRIBUTEID_NODECLASS && attribute != UA_ATTRIBUTEID_VALUE))
        return "";
    const UA_Int32 value = *static_cast<const UA_Int32*>(v.data[0]);
    if (attribute == UA_ATTRIBUTEID_NODECLASS) return uatools::node_class_name(static_cast<UA_UInt32>(value));
    UA_DataValue type;
    UA_DataValue_init(&type);
    std::string name;
    // A failed Read is not reported: the name is an addition to the output, and without it the
    // number is still shown.
    if (UA_Client_readAttribute(r.timed(), &node, UA_ATTRIBUTEID_DATATYPE, &type) == UA_STATUSCODE_GOOD &&
        is_scalar_of(type.value, UA_NODEID)) {
        const auto* id = static_cast<const UA_NodeId*>(type.value.data[0]);
        // The mask drops the flag bits of the encoding byte. What is left must be one of the
        // numeric forms, since identifier is a union and `numeric` means nothing for a string or
        // GUID id.
        if (id->namespace_ == 0 && (id->encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC)
            name = uatools::enum_value_name(id->identifier.numeric, value);
    }
    UA_DataValue_deleteMembers(&type);
    return name;
}

// --value: strings as their escaped bytes, localized texts as their text,
// other values on a line as the printer shows them, records as its trees;
// an array's elements one a line; an enumeration's value by name.
void print_value_alone(Run& r, const UA_Variant& v, const std::string& name) {
    // A name stands in for the whole value; enum_name gives one for scalars only, so no array
    // elements are lost here.
    if (!name.empty()) {
        r.out << name << "\n";
        return;
    }
    const UA_Int32 type = v.vt ? UA_ns0ToVTableIndex(static_cast<UA_Int32>(v.vt->ns0Id)) : UA_RETVAL_INVALID;
    // An empty variant or an unknown type prints nothing, not even an empty line.
    if (!UA_VTable_isValidType(type) || type == UA_INVALIDTYPE || v.data == nullptr) return;
    const UA_Int32 count = (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) ? v.arrayLength : 1;
    for (UA_Int32 i = 0; i < count; ++i) {
        const void* p = v.data[i];
        // Null elements are skipped, so an array of three with a null in the middle gives two
        // lines; positions can't be told from line numbers.
        if (p == nullptr) continue;
        if (type == UA_STRING) {
            r.out << uatools::escape(*static_cast<const UA_String*>(p)) << "\n";
        } else if (type == UA_LOCALIZEDTEXT) {
            r.out << uatools::escape(static_cast<const UA_LocalizedText*>(p)->text) << "\n";
        } else if (auto text = uadump::value_text(type, p)) {
            r.out << *text << "\n";
        } else {
            uadump::print_value(r.out, type, p);
        }
    }
}

void print_read_json(Run& r, const UA_NodeId& node, UA_UInt32 attribute, const UA_DataValue& d,
                     const std::string& name) {
    // Without the variant bit the value member was not sent, and null takes its place so that the
    // output remains valid JSON.
    const std::string value = (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT)
                                  ? uadump::to_json(UA_VARIANT, &d.value)
                                  : std::string("null");
    // The bare value wins over the object: name, status and timestamps are dropped, and an
    // enumeration shows as its number.
    if (r.output.value_only) {
        r.out << value << "\n";
        return;
    }
    uatools::Json j;
    j.begin_object().key("nodeId").string(uatools::node_id_text(node)).key("attributeId").number(attribute);
    // Added raw because it is JSON already; string() would quote it again.
    j.key("value").raw(value);
    if (!name.empty()) j.key("name").string(name);
    // A server may leave out a status that is Good, so a missing one counts as 0, which is Good.
    const UA_StatusCode status = (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) ? d.status : 0;
    j.key("status").string(status_name(status));
    if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP)
        j.key("sourceTimestamp").string(uatools::date_time_text(d.sourceTimestamp));
    if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP)
        j.key("serverTimestamp").string(uatools::date_time_text(d.serverTimestamp));
    r.out << j.end_object().text() << "\n";
}

}  // namespace

bool parse_named_value(const std::string& text, UA_Int32 type, UA_Variant* v, std::string* error) {
    UA_StatusCode code = 0;
    // A known name becomes its number in decimal and then takes the ordinary way:
    // "BadNodeIdUnknown" is 0x80340000 and is parsed as "2150891520". Any other text goes to
    // parse_value unchanged, which also accounts for the error message.
    if (type == UA_STATUSCODE && uatools::status_code_by_name(text, &code))
        return parse_value(std::to_string(code), type, v, error);
    return parse_value(text, type, v, error);
}

// Verbose shows the whole response, otherwise a summary is printed; JSON and text output both keep
// to that split.
int endpoints(Run& r) {
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    const UA_StatusCode status = UA_Client_getEndpoints(r.timed(), &response);
    if (status == UA_STATUSCODE_GOOD) {
        if (r.output.json) {
            r.out << (r.output.verbose ? uadump::to_json(UA_GETENDPOINTSRESPONSE, &response) : endpoint_json(response))
                  << "\n";
        } else if (r.output.verbose) {
            uadump::print_value(r.out, UA_GETENDPOINTSRESPONSE, &response);
        } else {
            endpoint_table(r.out, response);
        }
    }
    // Released on both paths, after the init above made that valid even when the call failed.
    UA_GetEndpointsResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("GetEndpoints", status);
}

// Takes the description by value, so setting the result mask leaves the caller's copy alone,
// though the ids in it are still shared. Text output prints each response as it arrives; JSON
// output is held back until the rounds are over, to form one document.
int browse(Run& r, UA_BrowseDescription description) {
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    description.resultMask = 0x3F;  // every field of a reference description; its node ids are borrowed
    UA_BrowseDescription* descriptions[1] = {&description};
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse = descriptions;
    const UA_StatusCode status = UA_Client_service(r.timed(), UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, 1);
    // Starts out empty, so that it can be handed on and released whatever the response held.
    UA_ByteString point{-1, nullptr};
    std::vector<std::string> json;
    if (status == UA_STATUSCODE_GOOD) {
        if (r.output.json) {
            json_references(&json, *response.results[0]);
        } else {
            uadump::print_value(r.out, UA_BROWSERESPONSE, &response);
        }
        r.check("results[0]", response.results[0]->statusCode);
        point = response.results[0]->continuationPoint;
        // Moves the point out of the response, as in browse_next_round, so that it outlives the
        // release below.
        response.results[0]->continuationPoint = UA_ByteString{-1, nullptr};
    }
    UA_BrowseResponse_deleteMembers(&response);
    if (status != UA_STATUSCODE_GOOD) return r.failed("Browse", status, detail);
    const int next = browse_next(r, &point, &json);
    UA_ByteString_deleteMembers(&point);
    // After a browse cut short by the round limit the references gathered so far are still
    // printed, and the exit status tells that they are not all. A lost connection prints no list.
    if (r.output.json && next != kConnectionFailed) {
        uatools::Json j;
        j.begin_object().key("nodeId").string(uatools::node_id_text(description.nodeId)).key("references");
        j.begin_array();
        for (const std::string& ref : json) j.raw(ref);
        r.out << j.end_array().end_object().text() << "\n";
    }
    return next;
}

// Prints one attribute with its timestamps. The result's own status is checked after the printing,
// so a value that came with a bad status is still shown.
int read(Run& r, const UA_NodeId& node, UA_UInt32 attribute) {
    UA_ReadRequest request;
    UA_ReadResponse response;
    UA_ReadRequest_init(&request);
    UA_ReadResponse_init(&response);
    UA_ReadValueId id;
    UA_ReadValueId_init(&id);
    id.nodeId = node;  // borrowed
    id.attributeId = attribute;
    // Points at the local id, whose node id is the caller's; neither it nor the request may be
    // released.
    UA_ReadValueId* ids[1] = {&id};
    request.timestampsToReturn = 2;  // both
    request.nodesToReadSize = 1;
    request.nodesToRead = ids;
    const UA_StatusCode status = UA_Client_service(r.timed(), UA_READREQUEST, &request, UA_READRESPONSE, &response);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, 1);
    if (status == UA_STATUSCODE_GOOD) {
        // May send a second Read for the DataType, so it has to run while the first response is
        // still held; all three output forms use the name.
        const std::string name = enum_name(r, node, attribute, response.results[0]->value);
        if (r.output.json) {
            print_read_json(r, node, attribute, *response.results[0], name);
        } else if (r.output.value_only) {
            print_value_alone(r, response.results[0]->value, name);
        } else {
            uadump::print_value(r.out, UA_READRESPONSE, &response);
            print_extension_bodies(r.out, response, *r.client);
            if (!name.empty()) r.out << "results[0].value: " << name << "\n";
        }
        if (response.results[0]->encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE)
            r.check("results[0]", response.results[0]->status);
    }
    UA_ReadResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("Read", status, detail);
}

// The server answers with one result per browse path, so the expected count is the request's own.
// The request stays the caller's to release.
int translate(Run& r, UA_TranslateBrowsePathsToNodeIdsRequest* request) {
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    const UA_StatusCode status = UA_Client_service(r.timed(), UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, request,
                                                   UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, request->browsePathsSize);
    if (status == UA_STATUSCODE_GOOD) {
        if (r.output.json) {
            uatools::Json j;
            j.begin_array();
            for (UA_Int32 i = 0; i < response.resultsSize; ++i)
                j.raw(uadump::to_json(UA_BROWSEPATHRESULT, response.results[i]));
            r.out << j.end_array().text() << "\n";
        } else {
            uadump::print_value(r.out, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
        }
        // Checked one by one after the output: a second path that fails is reported as
        // "results[1]" and does not hide the others.
        for (UA_Int32 i = 0; i < response.resultsSize; ++i)
            r.check("results[" + std::to_string(i) + "]", response.results[i]->statusCode);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("TranslateBrowsePathsToNodeIds", status, detail);
}

}  // namespace uaclient

namespace uaclient {
namespace {

// Looks at the severity's top bit alone. An Uncertain code such as 0x40000000 therefore passes,
// unlike in the comparisons with UA_STATUSCODE_GOOD above.
bool is_bad(UA_StatusCode code) {
    return (code & 0x80000000u) != 0;
}

// The Argument records in the extension objects of a value, decoded from
// their binary bodies into *out, which owns them; false when one is no
// such body.
bool decode_arguments(const UA_Variant& v, std::vector<UA_Argument>* out) {
    // On false, *out may already hold the records before the failing one, and the caller must
    // release those too.
    if (v.data == nullptr) return true;  // no value: no arguments
    if (v.vt == nullptr || v.vt->ns0Id != UA_[UA_EXTENSIONOBJECT].ns0Id) return false;
    const bool array = v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY;
    const UA_Int32 count = array ? v.arrayLength : 1;
    for (UA_Int32 k = 0; k < count; ++k) {
        const auto* x = static_cast<const UA_ExtensionObject*>(v.data[k]);
        UA_Argument a;
        UA_Argument_init(&a);
        UA_Int32 pos = 0;
        // The decoder has to end exactly at the body's end: a 40-byte body that decodes in 36
        // bytes is refused, since the leftover shows it was not an Argument alone.
        if (x == nullptr || x->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
            UA_Argument_decodeBinary(&x->body, &pos, &a) != UA_RETVAL_OK || pos != x->body.length) {
            UA_Argument_deleteMembers(&a);
            return false;
        }
        // A shallow copy that hands the strings and ids to the vector, so `a` is not released on
        // this path.
        out->push_back(a);
    }
    return true;
}

// The node of the method's property InputArguments into *property; false
// when it has none.
int input_arguments_node(Run& r, const UA_NodeId& method, UA_NodeId* property, bool* found) {
    // Browses the method's properties and stops at the first match. No match is not an error: the
    // result is kOk with *found false.
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    d.nodeId = method;                             // borrowed
    UA_NodeId_numeric(0, 46, &d.referenceTypeId);  // HasProperty
    d.includeSubtypes = UA_TRUE;
    d.nodeClassMask = 2;  // Variable
    d.resultMask = 0x3F;
    UA_BrowseResult result;
    UA_BrowseResult_init(&result);
    const UA_StatusCode s = UA_Client_browse(r.timed(), &d, 0, 0, &result);
    *found = false;
    for (UA_Int32 i = 0; !is_bad(s) && i < result.referencesSize && !*found; ++i) {
        const UA_ReferenceDescription& ref = *result.references[i];
        // The name has a length and no terminator, so the length is compared first; that keeps
        // memcmp within its bytes. The id is copied last, when all else matches, because the
        // browse result that owns it is released below.
        const UA_String& n = ref.browseName.name;
        *found = ref.browseName.namespaceIndex == 0 && n.length == 14 &&
                 std::memcmp(n.data, "InputArguments", 14) == 0 && ref.nodeId.serverIndex == 0 &&
                 UA_NodeId_copy(&ref.nodeId.nodeId, property) == UA_RETVAL_OK;
    }
    UA_BrowseResult_deleteMembers(&result);
    return is_bad(s) ? r.failed("Browse of the method's properties", s) : kOk;
}

// The scalar types of the method's input arguments, in order.
int input_types(Run& r, const UA_NodeId& method, std::vector<UA_Int32>* types) {
    UA_NodeId property;
    UA_NodeId_init(&property);
    bool found = false;
    const int browsed = input_arguments_node(r, method, &property, &found);
    // A method without the property takes no input, so kOk with an empty list is the right answer
    // here, not a failure.
    if (browsed != kOk || !found) return browsed;
    UA_DataValue value;
    UA_DataValue_init(&value);
    const UA_StatusCode s = UA_Client_readAttribute(r.timed(), &property, UA_ATTRIBUTEID_VALUE, &value);
    UA_NodeId_deleteMembers(&property);
    std::vector<UA_Argument> arguments;
    // Decoding builds separate records, which is why the value can be released before they are
    // looked at.
    const bool decoded = !is_bad(s) && decode_arguments(value.value, &arguments);
    UA_DataValue_deleteMembers(&value);
    int status = is_bad(s) ? r.failed("Read of the method's InputArguments", s) : kOk;
    if (status == kOk && !decoded) {
        r.err << "ua-client: the method's InputArguments are not a list of Argument records\n";
        status = kBadStatus;
    }
    // Runs after a failure as well, because the records, even those of a partly decoded list, are
    // released here. The first unusable argument sets the status, so no more than one message is
    // printed.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const UA_Argument& a = arguments[i];
        const UA_Int32 type = scalar_type_of(a.dataType);
        // Ranks -1 (scalar), -2 (any) and -3 (scalar or one dimension) all admit a single value; 0
        // and above demand an array.
        const bool scalar = a.valueRank == -1 || a.valueRank == -2 || a.valueRank == -3;
        if (status == kOk && (type < 0 || !scalar)) {
            r.err << "ua-client: input argument " << i + 1 << " \"" << uatools::escape(a.name, true) << "\" is of type "
                  << uatools::node_id_text(a.dataType) << (scalar ? "" : " (an array)")
                  << ", which ua-client cannot give from text\n";
            status = kUsage;
        }
        // May be a negative type, but then the status is no longer kOk and call() returns without
        // using the list.
        types->push_back(type);
        UA_Argument_deleteMembers(&arguments[i]);
    }
    return status;
}

// The scalar type that the node's DataType names; an enumeration of
// namespace zero is written as its Int32, its id in *enumeration.
int data_type_of(Run& r, const UA_NodeId& node, UA_Int32* type, UA_UInt32* enumeration) {
    UA_DataValue value;
    UA_DataValue_init(&value);
    const UA_StatusCode s = UA_Client_readAttribute(r.timed(), &node, UA_ATTRIBUTEID_DATATYPE, &value);
    const UA_Variant& v = value.value;
    const bool is_node_id = !is_bad(s) && v.vt != nullptr && v.vt->ns0Id == UA_[UA_NODEID].ns0Id &&
                            !(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) && v.data != nullptr;
    // The name is made now for the message at the end, when the value that holds the id is gone.
    const std::string name = is_node_id ? uatools::node_id_text(*static_cast<const UA_NodeId*>(v.data[0])) : "?";
    *type = is_node_id ? scalar_type_of(*static_cast<const UA_NodeId*>(v.data[0])) : -1;
    const UA_NodeId* id = is_node_id ? static_cast<const UA_NodeId*>(v.data[0]) : nullptr;
    // Tried only when the DataType is no scalar type itself. The numeric-form test guards the
    // union, as in enum_name.
    if (*type < 0 && id != nullptr && id->namespace_ == 0 && (id->encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC &&
        uatools::is_enumeration(id->identifier.numeric)) {
        *type = UA_INT32;
        *enumeration = id->identifier.numeric;
    }
    // `v` and `id` point into this value and must not be used from here on.
    UA_DataValue_deleteMembers(&value);
    if (is_bad(s)) return r.failed("Read of the node's DataType", s);
    if (*type >= 0) return kOk;
    r.err << "ua-client: the node's DataType " << name << " is not a built-in scalar type; give one with --type\n";
    return kUsage;
}

}  // namespace

// With a type given, no Read is made and `enumeration` stays 0, so names of enumeration values are
// understood only when the type comes from the node.
int write(Run& r, const UA_NodeId& node, const std::string& given, UA_Int32 type) {
    UA_UInt32 enumeration = 0;
    if (type < 0) {
        const int found = data_type_of(r, node, &type, &enumeration);
        if (found != kOk) return found;
    }
    std::string text = given;
    UA_Int64 named = 0;
    // A name is replaced by its number, so one that stands for 2 is parsed as "2". Text that is no
    // known name is left as it is, which lets plain numbers through.
    if (enumeration != 0 && uatools::enum_value_by_name(enumeration, given, &named)) text = std::to_string(named);
    UA_Variant value;
    std::string error;
    if (!parse_named_value(text, type, &value, &error)) {
        r.err << "ua-client: \"" << uatools::escape(text, true) << "\" is no " << scalar_type_name(type) << ": "
              << error << "\n";
        return kUsage;
    }
    const UA_StatusCode s = UA_Client_writeValue(r.timed(), &node, &value);
    // Released before the status is looked at, so that both ways out are covered; the failed parse
    // above returns without a release.
    UA_Variant_deleteMembers(&value);
    // A code that is not Good but not bad either counts as written, and the output names it.
    if (is_bad(s)) return r.failed("Write", s);
    if (r.output.json) {
        uatools::Json j;
        j.begin_object().key("nodeId").string(uatools::node_id_text(node)).key("type").string(scalar_type_name(type));
        r.out << j.key("status").string(status_name(s)).end_object().text() << "\n";
        return kOk;
    }
    r.out << "Write " << scalar_type_name(type) << ": " << uadump::status_text(s) << "\n";
    return kOk;
}

// Checks the count and parses the texts against the server's own list of types before the method
// is run, so a usage mistake has no effect on the server.
int call(Run& r, const UA_NodeId& object, const UA_NodeId& method, const std::vector<std::string>& args) {
    std::vector<UA_Int32> types;
    const int typed = input_types(r, method, &types);
    if (typed != kOk) return typed;
    // Names the expected types in the message: with two types and one text it reads "takes 2 input
    // arguments (", both names, "), not 1".
    if (types.size() != args.size()) {
        r.err << "ua-client: the method takes " << types.size() << " input argument" << (types.size() == 1 ? "" : "s");
        for (std::size_t i = 0; i < types.size(); ++i) r.err << (i == 0 ? " (" : ", ") << scalar_type_name(types[i]);
        r.err << (types.empty() ? "" : ")") << ", not " << args.size() << "\n";
        return kUsage;
    }
    // Sized once and not grown afterwards, since `inputs` keeps pointers to its elements.
    std::vector<UA_Variant> values(args.size());
    std::vector<UA_Variant*> inputs;
    int status = kOk;
    for (std::size_t i = 0; i < args.size() && status == kOk; ++i) {
        std::string error;
        if (parse_named_value(args[i], types[i], &values[i], &error)) {
            // Holds the parsed values only, so the release below does not touch the one that
            // failed or those not reached.
            inputs.push_back(&values[i]);
            continue;
        }
        r.err << "ua-client: argument " << i + 1 << " \"" << uatools::escape(args[i], true) << "\" is no "
              << scalar_type_name(types[i]) << ": " << error << "\n";
        status = kUsage;
    }
    UA_CallMethodResult result;
    UA_CallMethodResult_init(&result);
    // After a failed parse nothing is sent; GOOD merely fills `s`, and the tests on `status` below
    // keep it from being taken for an answer.
    const UA_StatusCode s =
        status != kOk
            ? UA_STATUSCODE_GOOD
            : UA_Client_call(r.timed(), &object, &method, static_cast<UA_Int32>(inputs.size()), inputs.data(), &result);
    for (UA_Variant* v : inputs) UA_Variant_deleteMembers(v);
    // A bad code that the result carries too is the method's own answer, so the result is printed,
    // which can show which argument was refused, and the code goes to r.check. A bad code the
    // result does not carry means the call itself failed.
    if (status == kOk && (!is_bad(s) || result.statusCode == s)) {
        if (r.output.json) {
            r.out << uadump::to_json(UA_CALLMETHODRESULT, &result) << "\n";
        } else {
            uadump::print_value(r.out, UA_CALLMETHODRESULT, &result);
        }
        r.check("Call", s);
    } else if (status == kOk) {
        status = r.failed("Call", s);
    }
    UA_CallMethodResult_deleteMembers(&result);
    return status;
}

}  // namespace uaclient
