// The live variables of the Server object: its status, build information,
// namespace and server arrays, service level, the limits of sessions and
// operations the server enforces, and that it keeps no diagnostics. Each is
// a namespace-zero variable whose value comes from one read callback, which
// computes it when it is read.
#include <cstring>

#include "server/server_internal.h"
#include "ua_version.h"

namespace ua {
namespace {

// What a live variable gives.
enum class Live : UA_Byte {
    // The order of these values carries no meaning. A kind added here needs a case in live_value
    // and a row in kLive, or reads of it end in BadInternalError or never reach it.
    kServerArray,
    kNamespaceArray,
    kStatus,
    kStartTime,
    kCurrentTime,
    kState,
    kBuildInfo,
    kProductUri,
    kManufacturerName,
    kProductName,
    kSoftwareVersion,
    kBuildNumber,
    kBuildDate,
    kSecondsTillShutdown,
    kShutdownReason,
    kServiceLevel,
    kBrowseContinuationPoints,
    kMaxSessions,
    kDiagnosticsEnabled,
    kLimit,    // an operation limit: the lower of the server's and the service's
    kSetting,  // a bound of the server's configuration
    kMinSampleRate,
    kSelectClauses,  // the bounds of event filters
    kWhereClauses,
};

// One row ties a node id to the way its value is made. The last two fields are pointers to
// members, so a row names a configuration field and live_value reads what that field holds at the
// time of the read, not at install.
struct LiveVariable {
    UA_UInt32 id;  // numeric, namespace zero
    Live kind;
    UA_UInt32 UA_AddressSpaceConfig::*limit;        // kLimit only
    UA_UInt32 UA_ServerConfig::*setting = nullptr;  // kSetting only
};

// Both server_object_install and read_live walk this table, so a row added here is installed and
// answered without further code. The ids are unique and are searched one by one, so the rows need
// no order. A kLimit row must fill the third column and a kSetting row the fourth, because
// live_value applies those pointers without testing them for null.
constexpr LiveVariable kLive[] = {
    {2254, Live::kServerArray, nullptr},
    {2255, Live::kNamespaceArray, nullptr},
    {2256, Live::kStatus, nullptr},
    {2257, Live::kStartTime, nullptr},
    {2258, Live::kCurrentTime, nullptr},
    {2259, Live::kState, nullptr},
    {2260, Live::kBuildInfo, nullptr},
    {2262, Live::kProductUri, nullptr},
    {2263, Live::kManufacturerName, nullptr},
    {2261, Live::kProductName, nullptr},
    {2264, Live::kSoftwareVersion, nullptr},
    {2265, Live::kBuildNumber, nullptr},
    {2266, Live::kBuildDate, nullptr},
    {2992, Live::kSecondsTillShutdown, nullptr},
    {2993, Live::kShutdownReason, nullptr},
    {2267, Live::kServiceLevel, nullptr},
    {2735, Live::kBrowseContinuationPoints, nullptr},
    {24095, Live::kMaxSessions, nullptr},
    {2294, Live::kDiagnosticsEnabled, nullptr},
    {11705, Live::kLimit, &UA_AddressSpaceConfig::maxNodesPerRead},
    {11707, Live::kLimit, &UA_AddressSpaceConfig::maxNodesPerWrite},
    {11709, Live::kLimit, &UA_AddressSpaceConfig::maxMethodsPerCall},
    {11710, Live::kLimit, &UA_AddressSpaceConfig::maxNodesPerBrowse},
    {11711, Live::kLimit, &UA_AddressSpaceConfig::maxNodesPerRegister},
    {11712, Live::kLimit, &UA_AddressSpaceConfig::maxNodesPerTranslate},
    {11714, Live::kSetting, nullptr, &UA_ServerConfig::maxOperationsPerRequest},  // MaxMonitoredItemsPerCall
    {24096, Live::kSetting, nullptr, &UA_ServerConfig::maxSubscriptions},
    {24097, Live::kSetting, nullptr, &UA_ServerConfig::maxMonitoredItems},
    {24098, Live::kSetting, nullptr, &UA_ServerConfig::maxSubscriptionsPerSession},
    {24104, Live::kSetting, nullptr, &UA_ServerConfig::maxMonitoredItemsPerSubscription},
    {31916, Live::kSetting, nullptr, &UA_ServerConfig::maxQueueSize},
    {2272, Live::kMinSampleRate, nullptr, nullptr},
    {24099, Live::kSelectClauses, nullptr, nullptr},
    {24100, Live::kWhereClauses, nullptr, nullptr},
};

// Ids of the binary encodings, written as the type id of the extension object. Each must stay
// paired with the encode function that structure gets in the same call, or a client would decode
// the body as the wrong type.
constexpr UA_UInt32 kServerStatusEncoding = 864;
constexpr UA_UInt32 kBuildInfoEncoding = 340;
constexpr UA_UInt32 kServerStateRunning = 0;
// These strings feed both the BuildInfo structure and the single variables below it, so the two
// ways of reading the same fact agree.
constexpr char kProductUri[] = "urn:uatypes";
constexpr char kManufacturerName[] = "uatypes";
constexpr char kProductName[] = "uatypes OPC UA server";

// Wraps a C string without copying it: the result points at the caller's characters and must be
// neither written nor released. The length leaves out the terminating zero, so "urn:uatypes" gives
// 11.
UA_String text(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

// The build information; its strings are borrowed constants, never
// released.
UA_BuildInfo build_info() {
    UA_BuildInfo b;
    b.productUri = text(kProductUri);
    b.manufacturerName = text(kManufacturerName);
    b.productName = text(kProductName);
    b.softwareVersion = text(UA_VERSION_STRING);
    b.buildNumber = text(UA_VERSION_STRING);
    // Zero is the start of the DateTime scale, and kBuildDate gives the same value.
    b.buildDate = 0;
    return b;
}

// Callers use this where memory is the expected cause of failure, so any code other than
// UA_RETVAL_OK is reported as BadOutOfMemory and its detail is lost.
UA_StatusCode status_of_rc(UA_Int32 rc) {
    return rc == UA_RETVAL_OK ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

// A structure as an extension object in binary encoding, in the variant.
template <typename T>
UA_StatusCode structure(UA_Variant* out, UA_UInt32 encoding, const T& record, UA_Int32 (*size)(const T*),
                        UA_Int32 (*encode)(const T*, UA_Int32*, UA_ByteString*)) {
    // The body is sized first, allocated to that size and then encoded from position 0. Each step
    // runs only if the one before succeeded, so a failed allocation is never encoded into.
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    eo.typeId.encodingByte = UA_NODEIDTYPE_NUMERIC;
    eo.typeId.identifier.numeric = encoding;
    eo.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    UA_Int32 pos = 0;
    UA_Int32 rc = UA_ByteString_newMembers(&eo.body, size(&record));
    if (rc == UA_RETVAL_OK) rc = encode(&record, &pos, &eo.body);
    if (rc == UA_RETVAL_OK) rc = UA_Variant_copySetValue(out, UA_EXTENSIONOBJECT, &eo);
    // The local object is released on success and failure alike; the variant keeps its own copy of
    // it.
    UA_ExtensionObject_deleteMembers(&eo);
    return status_of_rc(rc);
}

UA_StatusCode string_value(UA_Variant* out, const char* s) {
    const UA_String v = text(s);
    return status_of_rc(UA_Variant_copySetValue(out, UA_STRING, &v));
}

UA_StatusCode time_value(UA_Variant* out, UA_DateTime t) {
    return status_of_rc(UA_Variant_copySetValue(out, UA_DATETIME, &t));
}

UA_StatusCode uint32_value(UA_Variant* out, UA_UInt32 n) {
    return status_of_rc(UA_Variant_copySetValue(out, UA_UINT32, &n));
}

// Every member of st is set by hand because the record starts uninitialised and the encoder reads
// all of it. The record is not released afterwards: its build strings are borrowed constants and
// its shutdown reason is empty.
UA_StatusCode status_value(const UA_Server* s, UA_Variant* out, UA_DateTime now) {
    UA_ServerStatusDataType st;
    st.startTime = s->startTime;
    st.currentTime = now;
    st.state = kServerStateRunning;
    st.buildInfo = build_info();
    st.secondsTillShutdown = 0;
    UA_LocalizedText_init(&st.shutdownReason);
    return structure(out, kServerStatusEncoding, st, &UA_ServerStatusDataType_calcSize,
                     &UA_ServerStatusDataType_encodeBinary);
}

// For example, a request limit of 1000 and a service limit of 500 give 500, the number of
// operations that passes both.
UA_UInt32 lower(UA_UInt32 a, UA_UInt32 b) {
    return a < b ? a : b;
}

// Makes the value of one row in `out`. The switch has no default, so a kind without a case falls
// to the BadInternalError at the end.
UA_StatusCode live_value(const UA_Server* s, const LiveVariable& v, UA_Variant* out, UA_DateTime now) {
    const UA_AddressSpace& as = s->addressSpace;
    switch (v.kind) {
        case Live::kServerArray:
            // An array of one string, taken from the entry of namespace 1, the server's own
            // namespace.
            return status_of_rc(UA_Variant_copySetArray(out, UA_STRING, 1, sizeof(UA_String), &as.namespaces[1]));
        case Live::kNamespaceArray:
            return status_of_rc(UA_Variant_copySetArray(out, UA_STRING, static_cast<UA_Int32>(as.namespaceCount),
                                                        sizeof(UA_String), as.namespaces));
        case Live::kStatus:
            return status_value(s, out, now);
        case Live::kStartTime:
            return time_value(out, s->startTime);
        case Live::kCurrentTime:
            return time_value(out, now);
        case Live::kState: {
            // OPC UA encodes enumerations as Int32, so the unsigned constant is converted before
            // the variant takes it.
            const UA_Int32 running = kServerStateRunning;
            return status_of_rc(UA_Variant_copySetValue(out, UA_INT32, &running));
        }
        case Live::kBuildInfo:
            return structure(out, kBuildInfoEncoding, build_info(), &UA_BuildInfo_calcSize, &UA_BuildInfo_encodeBinary);
        case Live::kProductUri:
            return string_value(out, kProductUri);
        case Live::kManufacturerName:
            return string_value(out, kManufacturerName);
        case Live::kProductName:
            return string_value(out, kProductName);
        case Live::kSoftwareVersion:
        case Live::kBuildNumber:
            return string_value(out, UA_VERSION_STRING);
        case Live::kBuildDate:
            return time_value(out, 0);
        case Live::kSecondsTillShutdown:
            return uint32_value(out, 0);
        case Live::kShutdownReason: {
            UA_LocalizedText none;
            UA_LocalizedText_init(&none);
            return status_of_rc(UA_Variant_copySetValue(out, UA_LOCALIZEDTEXT, &none));
        }
        case Live::kServiceLevel:
            return status_of_rc(UA_Variant_copySetValue(out, UA_BYTE, &s->config.serviceLevel));
        case Live::kBrowseContinuationPoints: {
            // The variable is a UInt16, so the wider setting is narrowed into a local whose
            // address the variant can copy from.
            const auto n = static_cast<UA_UInt16>(s->config.maxBrowseContinuationPoints);
            return status_of_rc(UA_Variant_copySetValue(out, UA_UINT16, &n));
        }
        case Live::kDiagnosticsEnabled: {
            const UA_Boolean none = UA_FALSE;  // the server keeps no diagnostics
            return status_of_rc(UA_Variant_copySetValue(out, UA_BOOLEAN, &none));
        }
        case Live::kMaxSessions:
            return uint32_value(out, s->config.maxSessions);
        case Live::kLimit:
            // A request has to pass the server's general bound and the bound of the service, so
            // the variable shows the lower one.
            return uint32_value(out, lower(s->config.maxOperationsPerRequest, as.config.*v.limit));
        case Live::kSetting:
            return uint32_value(out, s->config.*v.setting);
        case Live::kSelectClauses:
            return uint32_value(out, UA_EVENTFILTER_MAX_SELECT_CLAUSES);
        case Live::kWhereClauses:
            return uint32_value(out, UA_EVENTFILTER_MAX_WHERE_ELEMENTS);
        case Live::kMinSampleRate:
            return status_of_rc(UA_Variant_copySetValue(out, UA_DOUBLE, &s->config.minSamplingInterval));
    }
    return UA_STATUSCODE_BADINTERNALERROR;
}

// Serves all rows through one function: the context is the server and the node id picks the row. A
// linear search is enough for a table this small.
UA_StatusCode read_live(void* context, const UA_NodeId* nodeId, UA_DataValue* value) {
    const auto* s = static_cast<const UA_Server*>(context);
    for (const LiveVariable& v : kLive) {
        // The type of the id is tested before identifier.numeric is read, since that member is
        // meaningful only for numeric ids. The mask drops the flag bits above the low six, and the
        // comparison accepts the two-byte, four-byte and full numeric forms.
        if (nodeId->namespace_ != 0 || (nodeId->encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC ||
            nodeId->identifier.numeric != v.id)
            continue;
        // The clock is read once, so CurrentTime and the source timestamp of the same answer are
        // equal.
        const UA_DateTime now = UA_DateTime_now();
        const UA_StatusCode status = live_value(s, v, &value->value, now);
        // On failure the mask and timestamp are left as they came, so the data value does not
        // announce a value that was not made.
        if (status != UA_STATUSCODE_GOOD) return status;
        value->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
        value->sourceTimestamp = now;
        return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADINTERNALERROR;  // a callback set on a variable of no row
}

}  // namespace

UA_StatusCode server_object_install(UA_Server* s) {
    // The context is the bare server pointer, so the server must stay at this address for as long
    // as the callbacks can be called.
    const UA_ValueCallbacks callbacks{&read_live, nullptr, s};
    for (const LiveVariable& v : kLive) {
        UA_NodeId id;
        UA_NodeId_init(&id);
        id.encodingByte = UA_NODEIDTYPE_NUMERIC;
        id.identifier.numeric = v.id;
        const UA_StatusCode status = UA_AddressSpace_setValueCallbacks(&s->addressSpace, &id, &callbacks);
        // Stops at the first node that refuses its callback. Rows installed before it keep theirs,
        // so a caller should treat a failure as a failed start of the server.
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua
