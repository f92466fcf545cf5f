// What ua-client writes besides the printer's trees: the messages of failed
// steps and bad results, the usage, and the records that a read's extension
// objects carry, decoded.
#include <vector>

#include "cli.h"
#include "node_text.h"
#include "printer.h"
#include "run.h"
#include "ua_current.h"

namespace uaclient {
namespace {

bool is_bad(UA_StatusCode code) {
    return (code & 0x80000000u) != 0;
}

// A count for a message: "1 result", "0 results".
std::string counted(UA_Int32 n, const char* what) {
    const UA_Int32 shown = n < 0 ? 0 : n;
    std::string out = std::to_string(shown) + " " + what;
    if (shown != 1) out += 's';
    return out;
}

// Why a step failed, after its status, when the status alone does not say.
void explain(std::ostream& err, const UA_Client& client, UA_UInt32 timeout, UA_StatusCode status,
             const std::string& detail) {
    const UA_ConnectionConfig& ack = client.serverConfig;
    switch (status) {
        case UA_STATUSCODE_BADCONNECTIONREJECTED:
            if (client.acknowledged) {
                err << ": the server's Acknowledge announced a receive buffer of " << ack.receiveBufferSize
                    << " and a send buffer of " << ack.sendBufferSize << " bytes; at least " << UA_TCP_MIN_BUFFER_SIZE
                    << " are required";
            } else {
                err << ": the connection was refused or the server could not be reached";
            }
            break;
        case UA_STATUSCODE_BADTIMEOUT:
            err << ": no answer within " << timeout << " ms";
            break;
        case UA_STATUSCODE_BADCONNECTIONCLOSED:
            err << ": the server closed the connection";
            break;
        case UA_STATUSCODE_BADUNKNOWNRESPONSE:
            err << ": the server's response does not answer the request";
            if (!detail.empty()) err << " (" << detail << ")";
            break;
        case UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED:
            err << ": decoding the response needs more than the " << client.config.maxDecodeBytes
                << " bytes of memory one decode may take";
            break;
        default:
            if (client.socket < 0)
                err << ": the server broke the protocol; the connection was ended with an Error message";
    }
}

}  // namespace

int Run::failed(const char* step, UA_StatusCode status, const std::string& detail) {
    err << "ua-client: " << step << " failed: " << uadump::status_text(status);
    timed_out = timed_out || status == UA_STATUSCODE_BADTIMEOUT;
    const bool connection_gone = client->socket < 0 || status == UA_STATUSCODE_BADTIMEOUT;
    if (client->errorStatus != UA_STATUSCODE_GOOD && status == client->errorStatus) {
        err << ": the server sent an Error message";
        if (client->errorReason.length > 0) err << " \"" << uatools::escape(client->errorReason, true) << "\"";
    } else {
        explain(err, *client, timeout, status, detail);
    }
    err << "\n";
    return connection_gone ? kConnectionFailed : kBadStatus;
}

void Run::check(const std::string& what, UA_StatusCode status) {
    if (!is_bad(status)) return;
    err << "ua-client: " << what << ": " << uadump::status_text(status) << "\n";
    bad_result = true;
}

std::string mismatch(UA_Int32 results, UA_Int32 diagnostics, UA_Int32 operations) {
    if (results < 0) results = 0;
    if (diagnostics < 0) diagnostics = 0;
    const std::string sent = " for " + counted(operations, "operation");
    if (results != operations) return counted(results, "result") + sent;
    if (diagnostics != 0 && diagnostics != operations) return counted(diagnostics, "diagnostic info") + sent;
    return "";
}

void print_extension_bodies(std::ostream& out, const UA_ReadResponse& response, const UA_Client& client) {
    const UA_UInt32 limit = client.config.maxDecodeBytes;
    const std::size_t budget = limit == 0                       ? 0
                               : limit > client.lastDecodeBytes ? limit - client.lastDecodeBytes
                                                                : 1;  // 1: nothing left
    for (UA_Int32 i = 0; i < response.resultsSize; ++i) {
        const UA_DataValue* value = response.results[i];
        if (!(value->encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) || value->value.vt == nullptr ||
            value->value.vt->ns0Id != UA_[UA_EXTENSIONOBJECT].ns0Id || value->value.data == nullptr)
            continue;
        const bool array = value->value.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY;
        const UA_Int32 count = array ? value->value.arrayLength : 1;
        for (UA_Int32 k = 0; k < count; ++k) {
            const auto* x = static_cast<const UA_ExtensionObject*>(value->value.data[k]);
            if (x == nullptr || x->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
                x->typeId.namespace_ != 0 || (x->typeId.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC)
                continue;
            const UA_Int32 type = UA_ns0EncodingToTypeIndex(static_cast<UA_Int32>(x->typeId.identifier.numeric));
            // Built up in place: GCC 12 warns wrongly on chains of std::string +.
            std::string where = "results[";
            where += std::to_string(i);
            where += "].value";
            if (array) {
                where += '[';
                where += std::to_string(k);
                where += ']';
            }
            if (type < 0) {
                out << where << ": extension object of unknown encoding i=" << x->typeId.identifier.numeric << '\n';
                continue;
            }
            const std::vector<UA_Byte> body(x->body.data, x->body.data + (x->body.length > 0 ? x->body.length : 0));
            uadump::Value decoded(nullptr, uadump::ValueDeleter{type});
            const std::string problem = uadump::problem(uadump::decode(type, body, budget, &decoded), type);
            if (!problem.empty()) {
                out << where << ": " << problem << '\n';
                continue;
            }
            out << where << " decoded:\n";
            uadump::print_value(out, type, decoded.get(), 1);
        }
    }
}

int usage(std::ostream& out) {
    out << "usage: ua-client [--timeout MS] [--buffer BYTES] URL COMMAND [ARGS]\n"
           "  URL endpoints                  the server's endpoints (GetEndpoints)\n"
           "  URL browse NODEID [--direction forward|inverse|both] [--reference-type NODEID]\n"
           "             [--no-subtypes] [--node-class-mask N]\n"
           "                                 the references of a node (Browse, BrowseNext)\n"
           "  URL read NODEID [ATTRIBUTE]    an attribute of a node by name (DisplayName, DataType,\n"
           "                                 ...) or number, Value by default (Read)\n"
           "  URL write NODEID VALUE [--type TYPE]\n"
           "                                 the Value of a variable, in its DataType or TYPE (Write)\n"
           "  URL call OBJECTID METHODID ARG...\n"
           "                                 a method, its arguments in the types of its\n"
           "                                 InputArguments (Call)\n"
           "  URL tree NODEID [--depth N] [--max-nodes M]\n"
           "                                 the nodes under a node over hierarchical references,\n"
           "                                 each once, N levels deep (default 3, at most 100),\n"
           "                                 M nodes at most (default 10000)\n"
           "  URL translate NODEID PATH...   the targets of relative paths (TranslateBrowsePathsToNodeIds)\n"
           "URL is opc.tcp://host[:port][/path]; NODEID as ua-dump prints it (i=85, ns=2;s=Tag);\n"
           "PATH in the relative-path text form (/Objects/Server, /2:Folder.Tag, <!HasChild>Parent).\n"
           "TYPE and the arguments' types: the built-in scalar types (Boolean, SByte to UInt64,\n"
           "Float, Double, String, DateTime as 2024-01-31T12:00:00Z, Guid, ByteString in base64,\n"
           "XmlElement, NodeId, StatusCode, QualifiedName as [NS:]NAME, LocalizedText).\n"
           "--timeout bounds the whole run (default 10000 ms); --buffer sets the send and\n"
           "receive buffer sizes of the Hello (at least 8192, default 65536).\n"
           "Exit status: 0 done, 1 connection failed, 2 usage, 3 the server answered with a bad\n"
           "status, with a response that does not answer the request, or did not finish a browse.\n";
    return kUsage;
}

}  // namespace uaclient
