// What ua-client writes besides the printer's trees: the messages of failed
// steps and bad results, the usage, and the records that a read's extension
// objects carry, decoded.
#include <cstdio>
#include <vector>

#include "cli.h"
#include "json.h"
#include "node_text.h"
#include "ns0_names.h"
#include "printer.h"
#include "run.h"
#include "ua_current.h"

#if UA_CLIENT_OPENSSL
#include <openssl/evp.h>
#endif

namespace uaclient {
namespace {

// Only the top bit counts: Good (0) and Uncertain codes such as 0x40000000 are not bad, so check
// lets an uncertain result pass in silence.
bool is_bad(UA_StatusCode code) {
    return (code & 0x80000000u) != 0;
}

// A count for a message: "1 result", "0 results".
std::string counted(UA_Int32 n, const char* what) {
    // A null list may carry a negative length, which a message shows as 0 rather than as "-1
    // results".
    const UA_Int32 shown = n < 0 ? 0 : n;
    std::string out = std::to_string(shown) + " " + what;
    if (shown != 1) out += 's';
    return out;
}

// Why a step failed, after its status, when the status alone does not say.
void explain(std::ostream& err, const UA_Client& client, UA_UInt32 timeout, UA_StatusCode status,
             const std::string& detail) {
    // These sizes are worth printing only once client.acknowledged is set; the branch for
    // BadConnectionRejected tests that first.
    const UA_ConnectionConfig& ack = client.serverConfig;
    switch (status) {
        case UA_STATUSCODE_BADCONNECTIONREJECTED:
            // One status covers two moments: after the Acknowledge the announced buffers were too
            // small, before it no usable connection came about.
            if (client.acknowledged) {
                err << ": the server's Acknowledge announced a receive buffer of " << ack.receiveBufferSize
                    << " and a send buffer of " << ack.sendBufferSize << " bytes; at least " << UA_TCP_MIN_BUFFER_SIZE
                    << " are required";
            } else {
                err << ": the connection was refused or the server could not be reached";
            }
            break;
        case UA_STATUSCODE_BADTIMEOUT:
            // This is the timeout of the whole run, as report passes it, not the shorter rest that
            // timed() may have given the step.
            err << ": no answer within " << timeout << " ms";
            break;
        case UA_STATUSCODE_BADCONNECTIONCLOSED:
            err << ": the server closed the connection";
            break;
        case UA_STATUSCODE_BADUNKNOWNRESPONSE:
            err << ": the server's response does not answer the request";
            // The detail is empty when the lists had the right lengths, as mismatch returns it;
            // then the sentence stands without brackets.
            if (!detail.empty()) err << " (" << detail << ")";
            break;
        case UA_STATUSCODE_BADCERTIFICATEUNTRUSTED:
            // Either side may have refused the other's certificate; a refusal
            // by the server's Error message is told by the caller.
            if (client.config.pkiDirectory != nullptr) {
                err << ": a certificate is not trusted: the server's was copied into " << client.config.pkiDirectory
                    << "/rejected/certs if this client refused it (move it into trusted/certs, or pass "
                       "--accept-server-certificate); otherwise the server refused this client's";
            } else {
                err << ": a certificate is not trusted";
            }
            break;
        case UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED:
            err << ": decoding the response needs more than the " << client.config.maxDecodeBytes
                << " bytes of memory one decode may take";
            break;
        default:
            // A negative socket means the connection is closed. With an open one nothing is added,
            // since the status text that report wrote before is then the whole message.
            if (client.socket < 0)
                err << ": the server broke the protocol; the connection was ended with an Error message";
    }
}

// Both numbers go through named to enum_value_name, where they choose the enumeration whose value
// names are looked up.
constexpr UA_UInt32 kMessageSecurityMode = 302;
constexpr UA_UInt32 kUserTokenType = 303;
constexpr std::string_view kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// Copies the bytes by length, since a UA_String has no terminating null, and leaves them unescaped
// for endpoint_json. A null string (length -1) gives "" without its data being read.
std::string text_of(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}

// The SHA-1 of a DER certificate in lowercase hex, or "-" without one (or
// without OpenSSL in the build).
std::string thumbprint(const UA_ByteString& certificate) {
    // The "-" is also a signal: endpoint_json compares with it to write null, so the two places
    // must change together.
    if (certificate.length <= 0) return "-";
#if UA_CLIENT_OPENSSL
    // EVP_MAX_MD_SIZE has room for the digests of OpenSSL's algorithms; SHA-1 fills 20 bytes of
    // it, and size receives that number.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest hashes in one call and returns 1 on success; a failure is shown like a missing
    // certificate.
    if (EVP_Digest(certificate.data, static_cast<std::size_t>(certificate.length), digest, &size, EVP_sha1(),
                   nullptr) != 1)
        return "-";
    std::string out;
    // Two digits and the null that snprintf appends. The 02 in the format keeps a leading zero, so
    // byte 0x0a becomes "0a" and a SHA-1 comes out at 40 digits.
    char hex[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
#else
    return "-";
#endif
}

// A server may send a value that the enumeration does not know; it is then shown as its decimal
// number, so a cell or JSON string is not left empty.
std::string named(UA_UInt32 enumeration, UA_UInt32 value) {
    const std::string name = uatools::enum_value_name(enumeration, value);
    return name.empty() ? std::to_string(value) : name;
}

// The policy's name after the standard prefix, or the whole URI.
std::string policy_text(const UA_String& uri) {
    const std::string text = uatools::escape(uri);
    // rfind with position 0 looks for the prefix at the start alone, so a URI that contains it
    // further on stays whole. For the prefix followed by "None" the result is "None", the text
    // that usable compares with.
    return text.rfind(kPolicyPrefix, 0) == 0 ? text.substr(kPolicyPrefix.size()) : text;
}

std::vector<std::string> token_types(const UA_EndpointDescription& e) {
    std::vector<std::string> out;
    // Keeps the server's order and its repetitions: two token policies of the same type give the
    // same name twice. A null list, with a size of 0 or less, skips the loop.
    for (UA_Int32 k = 0; k < e.userIdentityTokensSize; ++k)
        out.push_back(named(kUserTokenType, e.userIdentityTokens[k]->tokenType));
    return out;
}

// Whether ua-client can use the endpoint: security mode None, policy None.
bool usable(const UA_EndpointDescription& e) {
    // Mode 1 is None in the OPC UA enumeration, while 0 is Invalid, so a description left at zeros
    // does not count as usable. Both conditions must hold: mode None with another policy is
    // refused too.
    return e.securityMode == 1 && policy_text(e.securityPolicyUri) == "None";
}

}  // namespace

void endpoint_table(std::ostream& out, const UA_GetEndpointsResponse& response) {
    // The header is a row like the others, so its words take part in the column widths, and
    // rows[0] gives the number of columns even when the server lists no endpoint.
    std::vector<std::vector<std::string>> rows{{"URL", "MODE", "POLICY", "TOKENS", "THUMBPRINT"}};
    for (UA_Int32 i = 0; i < response.endpointsSize; ++i) {
        const UA_EndpointDescription& e = *response.endpoints[i];
        std::string tokens;
        // The comma goes before a name once there is text already, so two names give "A,B" with
        // none at either end.
        for (const std::string& t : token_types(e)) tokens += (tokens.empty() ? "" : ",") + t;
        // A row needs one cell for each header word, in the same order, because the widths below
        // are indexed by column. A new column means a change here and in the header.
        rows.push_back({uatools::escape(e.endpointUrl), named(kMessageSecurityMode, e.securityMode),
                        policy_text(e.securityPolicyUri), tokens.empty() ? "-" : tokens,
                        thumbprint(e.serverCertificate)});
    }
    // Widths are counted in bytes over the complete set of rows, which is why the rows are
    // collected before the first is written.
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        // Cells are filled up to their column's width plus two blanks: with a widest cell of 14
        // bytes, one of 4 gets 12 blanks. The last cell gets none, so lines do not end in blanks.
        for (std::size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size() + 2, ' ') : row[c];
        out << line << "\n";
    }
}

std::string endpoint_json(const UA_GetEndpointsResponse& response) {
    // The calls on j must nest as the document does: each begin_object and begin_array needs its
    // end before text() is taken at the bottom. No endpoints give an empty array.
    uatools::Json j;
    j.begin_array();
    for (UA_Int32 i = 0; i < response.endpointsSize; ++i) {
        const UA_EndpointDescription& e = *response.endpoints[i];
        j.begin_object().key("endpointUrl").string(text_of(e.endpointUrl));
        j.key("securityMode").string(named(kMessageSecurityMode, e.securityMode));
        // The whole URI goes out here, unlike in the table, where policy_text shortens it.
        j.key("securityPolicyUri").string(text_of(e.securityPolicyUri));
        j.key("userTokenTypes").begin_array();
        for (const std::string& t : token_types(e)) j.string(t);
        j.end_array();
        const std::string print = thumbprint(e.serverCertificate);
        // A missing thumbprint becomes a JSON null, so a reader of the document need not know the
        // table's "-".
        if (print == "-") {
            j.key("thumbprint").null();
        } else {
            j.key("thumbprint").string(print);
        }
        j.end_object();
    }
    return j.end_array().text();
}

bool no_usable_endpoint(Run& r, UA_StatusCode status) {
    // The codes of a server that refuses the session for its security.
    const UA_StatusCode refusals[] = {
        UA_STATUSCODE_BADSECURITYMODEREJECTED,  UA_STATUSCODE_BADSECURITYPOLICYREJECTED,
        UA_STATUSCODE_BADSECURITYCHECKSFAILED,  UA_STATUSCODE_BADIDENTITYTOKENINVALID,
        UA_STATUSCODE_BADIDENTITYTOKENREJECTED, UA_STATUSCODE_BADUSERACCESSDENIED,
    };
    bool refused = false;
    for (UA_StatusCode c : refusals) refused = refused || status == c;
    // Another kind of failure is not explained by the endpoints, and the question needs a
    // connection that is still open. On this return nothing has been written to err.
    if (!refused || r.client->socket < 0) return false;
    UA_GetEndpointsResponse response;
    // Initialised before the request, so that the deleteMembers at the end is valid however the
    // request went.
    UA_GetEndpointsResponse_init(&response);
    // A failed GetEndpoints proves nothing about what is offered, so none turns false and the
    // function stays silent.
    bool none = UA_Client_getEndpoints(r.timed(), &response) == UA_STATUSCODE_GOOD;
    // Starts from true and drops to false at the first usable endpoint, which also ends the loop.
    // An empty list leaves it true: the message then comes with the table's header alone.
    for (UA_Int32 i = 0; none && i < response.endpointsSize; ++i) none = !usable(*response.endpoints[i]);
    if (none) {
        r.err << "ua-client: the server refused the session (" << uadump::status_text(status)
              << ") and offers no endpoint that ua-client can use (security mode None with the policy None); "
                 "it offers:\n";
        // Reads the response's own members, so it has to run before they are deleted.
        endpoint_table(r.err, response);
    }
    UA_GetEndpointsResponse_deleteMembers(&response);
    return none;
}

// Builds one line from lead, status and reason, notes a timeout in the run, and picks the exit
// status. The reason is the server's own Error message where there is one, else what explain can
// tell from the client's state.
int Run::report(const std::string& lead, UA_StatusCode status, const std::string& detail) {
    err << "ua-client: " << lead << ": " << uadump::status_text(status);
    // Once set, the flag stays set: a later failure with another status does not clear it.
    timed_out = timed_out || status == UA_STATUSCODE_BADTIMEOUT;
    // A timeout counts as a lost connection even while the socket is open, since the answer did
    // not come in the run's time.
    const bool connection_gone = client->socket < 0 || status == UA_STATUSCODE_BADTIMEOUT;
    // Comparing the two codes keeps an Error message with a different code from being given as the
    // reason for this failure.
    if (client->errorStatus != UA_STATUSCODE_GOOD && status == client->errorStatus) {
        err << ": the server sent an Error message";
        if (client->errorReason.length > 0) err << " \"" << uatools::escape(client->errorReason, true) << "\"";
    } else {
        explain(err, *client, timeout, status, detail);
    }
    err << "\n";
    // A BadTimeout, or any status with the socket closed, gives kConnectionFailed; a bad status
    // over a connection that still stands gives kBadStatus.
    return connection_gone ? kConnectionFailed : kBadStatus;
}

void Run::check(const std::string& what, UA_StatusCode status) {
    // A result that is good or uncertain leaves both the output and bad_result as they were.
    if (!is_bad(status)) return;
    err << "ua-client: " << what << ": " << uadump::status_text(status) << "\n";
    // Only noted here, without a return value, so the caller can go on with its remaining results;
    // no later good result takes it back.
    bad_result = true;
}

std::string mismatch(UA_Int32 results, UA_Int32 diagnostics, UA_Int32 operations) {
    // Null lists may come with a length of -1; as 0 they compare like empty ones.
    if (results < 0) results = 0;
    if (diagnostics < 0) diagnostics = 0;
    const std::string sent = " for " + counted(operations, "operation");
    // The results are looked at first, so with both lists wrong only they are named. One result
    // for two operations gives "1 result for 2 operations".
    if (results != operations) return counted(results, "result") + sent;
    // Diagnostics are optional, so none is fine, but if there are some there must be one per
    // operation: 3 for 2 operations give "3 diagnostic infos for 2 operations".
    if (diagnostics != 0 && diagnostics != operations) return counted(diagnostics, "diagnostic info") + sent;
    return "";
}

void print_extension_bodies(std::ostream& out, const UA_ReadResponse& response, const UA_Client& client) {
    // A limit of 0 means no limit and is passed on as such, hence the 1 when the response used
    // everything up: a 0 would lift the limit. With a limit of 1000 and 400 used the budget is
    // 600. It is not reduced from one body to the next.
    const UA_UInt32 limit = client.config.maxDecodeBytes;
    const std::size_t budget = limit == 0                       ? 0
                               : limit > client.lastDecodeBytes ? limit - client.lastDecodeBytes
                                                                : 1;  // 1: nothing left
    for (UA_Int32 i = 0; i < response.resultsSize; ++i) {
        const UA_DataValue* value = response.results[i];
        // The tests run from the outside in: the value must be present, have a type, be of
        // extension objects and hold data before the cast below may be made. Other values are
        // passed over without a message.
        if (!(value->encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) || value->value.vt == nullptr ||
            value->value.vt->ns0Id != UA_[UA_EXTENSIONOBJECT].ns0Id || value->value.data == nullptr)
            continue;
        const bool array = value->value.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY;
        // A scalar is handled as a list of one, its element at data[0]; arrayLength is read for
        // arrays alone, and a negative one skips the loop.
        const UA_Int32 count = array ? value->value.arrayLength : 1;
        for (UA_Int32 k = 0; k < count; ++k) {
            const auto* x = static_cast<const UA_ExtensionObject*>(value->value.data[k]);
            // Only a binary body can be decoded here, and only encoding ids of namespace 0 are
            // known. The mask 0x3F takes the two flag bits off the encoding byte, leaving the id's
            // format; the numeric formats are the lowest values, so the comparison shuts out
            // string, GUID and opaque ids, whose identifier.numeric must not be read.
            if (x == nullptr || x->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
                x->typeId.namespace_ != 0 || (x->typeId.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC)
                continue;
            // The id names the type's encoding, not the type itself, so it is translated into a
            // type index first; a negative index means the id is not known.
            const UA_Int32 type = UA_ns0EncodingToTypeIndex(static_cast<UA_Int32>(x->typeId.identifier.numeric));
            // Built up in place: GCC 12 warns wrongly on chains of std::string +.
            std::string where = "results[";
            where += std::to_string(i);
            where += "].value";
            // The index appears for arrays alone: "results[0].value[2]" for the third element,
            // "results[0].value" for a scalar.
            if (array) {
                where += '[';
                where += std::to_string(k);
                where += ']';
            }
            if (type < 0) {
                out << where << ": extension object of unknown encoding i=" << x->typeId.identifier.numeric << '\n';
                continue;
            }
            // A null body has length -1, which is taken as 0 so that the end pointer does not lie
            // before the start.
            const std::vector<UA_Byte> body(x->body.data, x->body.data + (x->body.length > 0 ? x->body.length : 0));
            // The deleter carries the type index, so the holder is made anew for each object and
            // releases what was decoded at the end of each round, also when the round ends early
            // with a problem.
            uadump::Value decoded(nullptr, uadump::ValueDeleter{type});
            const std::string problem = uadump::problem(uadump::decode(type, body, budget, &decoded), type);
            if (!problem.empty()) {
                // A body that fails to decode costs one line, and the loop goes on with the next
                // object.
                out << where << ": " << problem << '\n';
                continue;
            }
            out << where << " decoded:\n";
            uadump::print_value(out, type, decoded.get(), 1);
        }
    }
}

int usage(std::ostream& out) {
    // The defaults and limits in this text are plain words, not taken from constants: whoever
    // changes one, such as the 10000 ms of --timeout, must change it here as well. Entries are
    // aligned by hand.
    out << "usage: ua-client [OPTION...] URL COMMAND [ARGS]\n"
           "  URL endpoints                  the server's endpoints as a table (GetEndpoints)\n"
           "  URL browse NODEID              the references of a node (Browse, BrowseNext)\n"
           "  URL read NODEID [ATTRIBUTE]    an attribute of a node by name (DisplayName, DataType,\n"
           "                                 ...) or number, Value by default, with its time stamps\n"
           "  URL write NODEID VALUE         the Value of a variable, in its DataType or --type (Write)\n"
           "  URL call OBJECTID METHODID [ARG...]\n"
           "                                 a method, its arguments in the types of its\n"
           "                                 InputArguments (Call)\n"
           "  URL tree NODEID                the nodes under a node over hierarchical references\n"
           "  URL translate NODEID PATH...   the targets of relative paths (TranslateBrowsePathsToNodeIds)\n"
           "  URL monitor NODEID...          a line for each change of the nodes' values (time, node,\n"
           "                                 value, status) until --count or Ctrl-C (a subscription)\n"
           "  URL events NODEID              a line for each event of a notifier such as i=2253 (time,\n"
           "                                 severity, source, message, type) until --count or Ctrl-C\n"
           "Options:\n"
           "  --json                   every result as one JSON document on standard output\n"
           "  --value                  read: the value alone\n"
           "  --verbose                endpoints: the whole response instead of the table\n"
           "  --timeout MS             bounds the whole run (default 10000); monitor, events: each\n"
           "                           request\n"
           "  --interval MS            monitor: sampling and publishing interval (default 1000)\n"
           "  --count N                monitor, events: end after N changes or events\n"
           "  --buffer BYTES           the send and receive buffers of the Hello (at least 8192,\n"
           "                           default 65536)\n"
           "  --direction forward|inverse|both, --reference-type TYPE, --no-subtypes,\n"
           "  --node-class-mask MASK   browse: which references (TYPE by name, Organizes, or node\n"
           "                           id; MASK a number or names, Object,Variable)\n"
           "  --type TYPE              write: the value's built-in scalar type\n"
           "  --depth N, --max-nodes M tree: N levels deep (default 3, at most 100), M nodes at\n"
           "                           most (default 10000)\n"
           "  --certificate FILE, --private-key FILE, --pki DIR\n"
           "                           the client's certificate and key (DER or PEM, made with\n"
           "                           ua-cert) and the store whose trusted/certs decides which\n"
           "                           servers are trusted: with them the client connects signed\n"
           "                           and encrypted, or as asked below\n"
           "  --security-mode none|sign|signandencrypt, --security-policy NAME\n"
           "                           the endpoint to use (NAME: Basic256Sha256,\n"
           "                           Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss); by default the\n"
           "                           best the server offers\n"
           "  --accept-server-certificate\n"
           "                           go on with a server certificate the store does not trust\n"
           "  --user NAME              the session's user: the password from --password-file FILE\n"
           "                           (its first line; - for standard input), else from the\n"
           "                           terminal without echo or standard input; never an argument.\n"
           "                           It goes encrypted with the server's certificate\n"
           "  --user-certificate FILE, --user-key FILE\n"
           "                           the session's user as a certificate and its private key\n"
           "  -h, --help, --version\n"
           "URL is opc.tcp://host[:port][/path], port 4840 by default; NODEID as ua-dump prints it\n"
           "(i=85, 'ns=2;s=Tag': quoted, since ';' ends a shell command); PATH in the\n"
           "relative-path text form (/Objects/Server, /2:Folder.Tag, <!HasChild>Parent).\n"
           "TYPE and the arguments' types: the built-in scalar types (Boolean, SByte to UInt64,\n"
           "Float, Double, String, DateTime as 2024-01-31T12:00:00Z, Guid, ByteString in base64,\n"
           "XmlElement, NodeId, StatusCode by name or number, QualifiedName as [NS:]NAME,\n"
           "LocalizedText); a variable of an enumeration takes its value by name or number.\n"
           "Exit status: 0 done, 1 connection failed or no usable endpoint, 2 usage, 3 the server\n"
           "answered with a bad status, with a response that does not answer the request, or did\n"
           "not finish a browse.\n";
    return kUsage;
}

}  // namespace uaclient
