#include "cli.h"

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "printer.h"
#include "ua_current.h"

namespace uaclient {
namespace {

// ---- Node ids --------------------------------------------------------------

template <typename T>
bool parse_number(std::string_view text, T max, T* value) {
    std::uint64_t v = 0;
    if (text.empty() || text.size() > 20) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *value = static_cast<T>(v);
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the printer's escapes of a string identifier.
bool unescape(std::string_view text, std::string* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                *out += '\\';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'x': {
                const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                *out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool parse_guid(std::string_view text, UA_Guid* g) {
    // 8-4-4-4-12 hex digits
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        if (hex_value(text[i]) < 0) return false;
        digits += text[i];
    }
    auto byte = [&](std::size_t k) {
        return static_cast<UA_Byte>(hex_value(digits[2 * k]) * 16 + hex_value(digits[2 * k + 1]));
    };
    g->data1 = static_cast<UA_UInt32>(byte(0)) << 24 | static_cast<UA_UInt32>(byte(1)) << 16 |
               static_cast<UA_UInt32>(byte(2)) << 8 | byte(3);
    g->data2 = static_cast<UA_UInt16>(byte(4) << 8 | byte(5));
    g->data3 = static_cast<UA_UInt16>(byte(6) << 8 | byte(7));
    for (std::size_t k = 0; k < 8; ++k) g->data4[k] = byte(8 + k);
    return true;
}

bool parse_base64(std::string_view text, std::string* out) {
    static const std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            const std::size_t v = digits.find(c);
            if (v == std::string_view::npos || pad > 0) return false;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        *out += static_cast<char>(group >> 16);
        if (pad < 2) *out += static_cast<char>(group >> 8 & 0xFF);
        if (pad < 1) *out += static_cast<char>(group & 0xFF);
    }
    return true;
}

bool copy_string(const std::string& s, UA_String* out) {
    out->length = static_cast<UA_Int32>(s.size());
    out->data = nullptr;
    if (s.empty()) return true;
    if (UA_alloc(&out->data, out->length) != UA_RETVAL_OK) {
        out->length = -1;
        return false;
    }
    std::memcpy(out->data, s.data(), s.size());
    return true;
}

void set_numeric(UA_NodeId* id, UA_UInt16 ns, UA_UInt32 value) {
    id->namespace_ = ns;
    id->identifier.numeric = value;
    id->encodingByte = ns == 0 && value <= 0xFF        ? UA_NODEIDTYPE_TWOBYTE
                       : ns <= 0xFF && value <= 0xFFFF ? UA_NODEIDTYPE_FOURBYTE
                                                       : UA_NODEIDTYPE_NUMERIC;
}

// ---- Relative paths --------------------------------------------------------

struct ReferenceType {
    const char* name;
    UA_UInt32 id;
};
// The reference types of namespace zero, by browse name.
constexpr ReferenceType kReferenceTypes[] = {
    {"References", 31},
    {"NonHierarchicalReferences", 32},
    {"HierarchicalReferences", 33},
    {"HasChild", 34},
    {"Organizes", 35},
    {"HasEventSource", 36},
    {"HasModellingRule", 37},
    {"HasEncoding", 38},
    {"HasDescription", 39},
    {"HasTypeDefinition", 40},
    {"GeneratesEvent", 41},
    {"Aggregates", 44},
    {"HasSubtype", 45},
    {"HasProperty", 46},
    {"HasComponent", 47},
    {"HasNotifier", 48},
    {"HasOrderedComponent", 49},
    {"FromState", 51},
    {"ToState", 52},
    {"HasCause", 53},
    {"HasEffect", 54},
    {"HasHistoricalConfiguration", 56},
    {"HasSubStateMachine", 117},
    {"AlwaysGeneratesEvent", 3065},
    {"HasTrueSubState", 9004},
    {"HasFalseSubState", 9005},
    {"HasCondition", 9006},
    {"HasInterface", 17603},
    {"HasAddIn", 17604},
};
constexpr UA_UInt32 kHierarchicalReferences = 33;
constexpr UA_UInt32 kAggregates = 44;
constexpr std::string_view kReserved = "/.<>:#!&";

struct PathElement {
    UA_UInt32 referenceType = kHierarchicalReferences;
    bool inverse = false;
    bool subtypes = true;
    UA_UInt16 ns = 0;
    std::string name;
};

// A browse name up to the next element (or up to '>' in a reference type);
// leading digits and ':' give its namespace index.
bool read_name(std::string_view text, std::size_t* i, bool in_brackets, UA_UInt16* ns, std::string* name,
               std::string* error) {
    bool has_ns = false;
    bool escaped_any = false;
    for (; *i < text.size(); ++*i) {
        const char c = text[*i];
        if (c == '&') {
            if (*i + 1 == text.size() || kReserved.find(text[*i + 1]) == std::string_view::npos) {
                *error = "'&' must be followed by one of " + std::string(kReserved);
                return false;
            }
            *name += text[++*i];
            escaped_any = true;
            continue;
        }
        if (kReserved.find(c) == std::string_view::npos) {
            *name += c;
            continue;
        }
        if (c == ':' && !has_ns && !escaped_any && !name->empty() &&
            name->find_first_not_of("0123456789") == std::string::npos) {
            if (!parse_number<UA_UInt16>(*name, 0xFFFF, ns)) {
                *error = "namespace index " + *name + " is out of range";
                return false;
            }
            has_ns = true;
            name->clear();
            continue;
        }
        if (in_brackets ? c == '>' : (c == '/' || c == '.' || c == '<')) return true;
        *error =
            std::string("reserved character '") + c + "' at " + std::to_string(*i + 1) + " must be escaped with '&'";
        return false;
    }
    if (in_brackets) {
        *error = "a reference type in '<' has no closing '>'";
        return false;
    }
    return true;
}

bool read_element(std::string_view text, std::size_t* i, PathElement* e, std::string* error) {
    const char c = text[(*i)++];
    if (c == '.') {
        e->referenceType = kAggregates;
    } else if (c == '<') {
        for (; *i < text.size() && (text[*i] == '#' || text[*i] == '!'); ++*i) {
            if (text[*i] == '#') e->subtypes = false;
            if (text[*i] == '!') e->inverse = true;
        }
        UA_UInt16 ns = 0;
        std::string type;
        if (!read_name(text, i, true, &ns, &type, error)) return false;
        ++*i;  // the '>'
        const ReferenceType* found = nullptr;
        for (const ReferenceType& r : kReferenceTypes)
            if (type == r.name) found = &r;
        if (ns != 0 || found == nullptr) {
            *error = "unknown reference type " + (ns ? std::to_string(ns) + ":" : "") + type +
                     " (ua-client knows those of namespace 0 by browse name)";
            return false;
        }
        e->referenceType = found->id;
    } else if (c != '/') {
        *error = std::string("a path element starts with '/', '.' or '<', not '") + c + "'";
        return false;
    }
    return read_name(text, i, false, &e->ns, &e->name, error);
}

// ---- Printing and status ---------------------------------------------------

std::string status_text(UA_StatusCode code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, code);
    const char* name = UA_StatusCode_name(code);
    return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

bool is_bad(UA_StatusCode code) {
    return (code & 0x80000000u) != 0;
}

std::string text_of(const UA_String& s) {
    return s.data && s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), s.length) : std::string();
}

void indented(std::ostream& out, const std::string& tree) {
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) out << "  " << line << '\n';
}

// The records inside the extension objects of a read's values, decoded with
// the encoding id of their type.
void print_extension_bodies(std::ostream& out, const UA_ReadResponse& response) {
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
            const uadump::DumpResult decoded = uadump::decode_and_print(type, body);
            const std::string problem = uadump::problem(decoded, type);
            if (!problem.empty()) {
                out << where << ": " << problem << '\n';
                continue;
            }
            out << where << " decoded:\n";
            indented(out, decoded.tree);
        }
    }
}

// ---- The commands ----------------------------------------------------------

struct Run {
    UA_Client* client;
    std::ostream& out;
    std::ostream& err;
    bool bad_result = false;

    // A failed step: the message and the exit status.
    int failed(const char* step, UA_StatusCode status) {
        err << "ua-client: " << step << " failed: " << status_text(status);
        const bool connection_gone = client->socket < 0 || status == UA_STATUSCODE_BADTIMEOUT;
        if (client->errorStatus != UA_STATUSCODE_GOOD && status == client->errorStatus) {
            err << ": the server sent an Error message";
            if (client->errorReason.length > 0) err << " \"" << text_of(client->errorReason) << "\"";
        } else {
            switch (status) {
                case UA_STATUSCODE_BADCONNECTIONREJECTED:
                    err << ": the connection was refused or the server could not be reached";
                    break;
                case UA_STATUSCODE_BADTIMEOUT:
                    err << ": no answer within " << client->config.timeout << " ms";
                    break;
                case UA_STATUSCODE_BADCONNECTIONCLOSED:
                    err << ": the server closed the connection";
                    break;
                default:
                    if (client->socket < 0)
                        err << ": the server broke the protocol; the connection was ended with an Error message";
            }
        }
        err << "\n";
        return connection_gone ? kConnectionFailed : kBadStatus;
    }

    void check(const std::string& what, UA_StatusCode status) {
        if (!is_bad(status)) return;
        err << "ua-client: " << what << ": " << status_text(status) << "\n";
        bad_result = true;
    }
};

int endpoints(Run& r) {
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    const UA_StatusCode status = UA_Client_getEndpoints(r.client, &response);
    if (status == UA_STATUSCODE_GOOD) uadump::print_value(r.out, UA_GETENDPOINTSRESPONSE, &response);
    UA_GetEndpointsResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("GetEndpoints", status);
}

int browse_next(Run& r, UA_ByteString* point) {
    for (int round = 0; round < 1000 && point->length > 0; ++round) {
        UA_BrowseNextRequest request;
        UA_BrowseNextResponse response;
        UA_BrowseNextRequest_init(&request);
        UA_BrowseNextResponse_init(&response);
        UA_ByteString* points[1] = {point};  // borrowed
        request.continuationPointsSize = 1;
        request.continuationPoints = points;
        const UA_StatusCode status =
            UA_Client_service(r.client, UA_BROWSENEXTREQUEST, &request, UA_BROWSENEXTRESPONSE, &response);
        UA_ByteString_deleteMembers(point);
        if (status == UA_STATUSCODE_GOOD) {
            uadump::print_value(r.out, UA_BROWSENEXTRESPONSE, &response);
            if (response.resultsSize == 1) {
                r.check("results[0]", response.results[0]->statusCode);
                *point = response.results[0]->continuationPoint;
                response.results[0]->continuationPoint = UA_ByteString{-1, nullptr};
            }
        }
        UA_BrowseNextResponse_deleteMembers(&response);
        if (status != UA_STATUSCODE_GOOD) return r.failed("BrowseNext", status);
    }
    return kOk;
}

int browse(Run& r, const UA_NodeId& node) {
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = node;        // borrowed, like the element block below
    description.browseDirection = 0;  // forward
    description.includeSubtypes = UA_TRUE;
    description.resultMask = 0x3F;  // every field of a reference description
    UA_BrowseDescription* descriptions[1] = {&description};
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse = descriptions;
    const UA_StatusCode status = UA_Client_service(r.client, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    UA_ByteString point{-1, nullptr};
    if (status == UA_STATUSCODE_GOOD) {
        uadump::print_value(r.out, UA_BROWSERESPONSE, &response);
        for (UA_Int32 i = 0; i < response.resultsSize; ++i)
            r.check("results[" + std::to_string(i) + "]", response.results[i]->statusCode);
        if (response.resultsSize == 1) {
            point = response.results[0]->continuationPoint;
            response.results[0]->continuationPoint = UA_ByteString{-1, nullptr};
        }
    }
    UA_BrowseResponse_deleteMembers(&response);
    if (status != UA_STATUSCODE_GOOD) return r.failed("Browse", status);
    const int next = browse_next(r, &point);
    UA_ByteString_deleteMembers(&point);
    return next;
}

int read(Run& r, const UA_NodeId& node, UA_UInt32 attribute) {
    UA_ReadRequest request;
    UA_ReadResponse response;
    UA_ReadRequest_init(&request);
    UA_ReadResponse_init(&response);
    UA_ReadValueId id;
    UA_ReadValueId_init(&id);
    id.nodeId = node;  // borrowed
    id.attributeId = attribute;
    UA_ReadValueId* ids[1] = {&id};
    request.timestampsToReturn = 3;  // neither
    request.nodesToReadSize = 1;
    request.nodesToRead = ids;
    const UA_StatusCode status = UA_Client_service(r.client, UA_READREQUEST, &request, UA_READRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        uadump::print_value(r.out, UA_READRESPONSE, &response);
        print_extension_bodies(r.out, response);
        for (UA_Int32 i = 0; i < response.resultsSize; ++i)
            if (response.results[i]->encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE)
                r.check("results[" + std::to_string(i) + "]", response.results[i]->status);
    }
    UA_ReadResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("Read", status);
}

int translate(Run& r, UA_TranslateBrowsePathsToNodeIdsRequest* request) {
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    const UA_StatusCode status = UA_Client_service(r.client, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, request,
                                                   UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        uadump::print_value(r.out, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
        for (UA_Int32 i = 0; i < response.resultsSize; ++i)
            r.check("results[" + std::to_string(i) + "]", response.results[i]->statusCode);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("TranslateBrowsePathsToNodeIds", status);
}

int usage(std::ostream& err) {
    err << "usage: ua-client [--timeout MS] [--buffer BYTES] URL COMMAND [ARGS]\n"
           "  URL endpoints                  the server's endpoints (GetEndpoints)\n"
           "  URL browse NODEID              the references of a node (Browse, forward)\n"
           "  URL read NODEID [ATTRIBUTE]    an attribute of a node, Value by default (Read)\n"
           "  URL translate NODEID PATH...   the targets of relative paths (TranslateBrowsePathsToNodeIds)\n"
           "URL is opc.tcp://host[:port][/path]; NODEID as ua-dump prints it (i=85, ns=2;s=Tag);\n"
           "PATH in the relative-path text form (/Objects/Server, /2:Folder.Tag, <!HasChild>Parent).\n"
           "--timeout bounds connecting and each request (default 10000 ms); --buffer sets the\n"
           "send and receive buffer sizes of the Hello (at least 8192, default 65536).\n"
           "Exit status: 0 done, 1 connection failed, 2 usage, 3 bad status from the server.\n";
    return kUsage;
}

// The request of a command, built before anything is sent.
struct Command {
    std::string name;
    UA_NodeId node;
    UA_UInt32 attribute = 13;  // Value
    UA_TranslateBrowsePathsToNodeIdsRequest translate;

    Command() {
        UA_NodeId_init(&node);
        UA_TranslateBrowsePathsToNodeIdsRequest_init(&translate);
    }
    ~Command() {
        UA_NodeId_deleteMembers(&node);
        UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&translate);
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
};

bool prepare(const std::vector<std::string>& words, Command* c, std::ostream& err) {
    c->name = words[0];
    const std::size_t n = words.size();
    const bool known = (c->name == "endpoints" && n == 1) || (c->name == "browse" && n == 2) ||
                       (c->name == "read" && (n == 2 || n == 3)) || (c->name == "translate" && n >= 3);
    if (!known) return false;
    if (n == 1) return true;
    std::string error;
    if (!parse_node_id(words[1], &c->node, &error)) {
        err << "ua-client: bad node id \"" << words[1] << "\": " << error << "\n";
        return false;
    }
    if (c->name == "read" && n == 3) {
        const int attribute = parse_attribute(words[2]);
        if (attribute < 0) {
            err << "ua-client: unknown attribute \"" << words[2] << "\"\n";
            return false;
        }
        c->attribute = static_cast<UA_UInt32>(attribute);
    }
    if (c->name != "translate") return true;
    const auto paths = static_cast<UA_Int32>(n - 2);
    if (UA_Array_new(reinterpret_cast<void***>(&c->translate.browsePaths), paths, UA_BROWSEPATH) != UA_RETVAL_OK)
        return false;
    c->translate.browsePathsSize = paths;
    for (UA_Int32 i = 0; i < paths; ++i) {
        UA_BrowsePath* path = c->translate.browsePaths[i];
        if (UA_NodeId_copy(&c->node, &path->startingNode) != UA_RETVAL_OK) return false;
        if (!parse_relative_path(words[2 + i], &path->relativePath, &error)) {
            err << "ua-client: bad relative path \"" << words[2 + i] << "\": " << error << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_node_id(std::string_view text, UA_NodeId* id, std::string* error) {
    UA_NodeId_init(id);
    UA_UInt16 ns = 0;
    if (text.substr(0, 3) == "ns=") {
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string_view::npos ||
            !parse_number<UA_UInt16>(text.substr(3, semicolon - 3), 0xFFFF, &ns)) {
            *error = "expected ns=<0..65535>; before the identifier";
            return false;
        }
        text.remove_prefix(semicolon + 1);
    }
    const std::string_view kind = text.substr(0, 2);
    const std::string_view value = text.size() > 2 ? text.substr(2) : std::string_view();
    std::string bytes;
    if (kind == "i=") {
        UA_UInt32 number = 0;
        if (!parse_number<UA_UInt32>(value, UINT32_MAX, &number)) {
            *error = "i= takes a number from 0 to 4294967295";
            return false;
        }
        set_numeric(id, ns, number);
        return true;
    }
    if (kind == "g=") {
        if (!parse_guid(value, &id->identifier.guid)) {
            *error = "g= takes a GUID of the form 8-4-4-4-12 hex digits";
            return false;
        }
        id->encodingByte = UA_NODEIDTYPE_GUID;
        id->namespace_ = ns;
        return true;
    }
    if (kind == "s=" && !unescape(value, &bytes)) {
        *error = "bad escape in the string identifier";
        return false;
    }
    if (kind == "b=" && !parse_base64(value, &bytes)) {
        *error = "b= takes base64";
        return false;
    }
    if (kind != "s=" && kind != "b=") {
        *error = "expected i=, s=, g= or b=, optionally after ns=N;";
        return false;
    }
    UA_String* target = kind == "s=" ? &id->identifier.string : &id->identifier.byteString;
    if (!copy_string(bytes, target)) {
        *error = "out of memory";
        return false;
    }
    id->encodingByte = kind == "s=" ? UA_NODEIDTYPE_STRING : UA_NODEIDTYPE_BYTESTRING;
    id->namespace_ = ns;
    return true;
}

bool parse_relative_path(std::string_view text, UA_RelativePath* path, std::string* error) {
    UA_RelativePath_init(path);
    std::vector<PathElement> elements;
    for (std::size_t i = 0; i < text.size();) {
        PathElement e;
        if (!read_element(text, &i, &e, error)) return false;
        elements.push_back(e);
    }
    if (elements.empty()) {
        *error = "a relative path has at least one element";
        return false;
    }
    for (std::size_t k = 0; k + 1 < elements.size(); ++k) {
        if (elements[k].name.empty()) {
            *error = "element " + std::to_string(k + 1) + " has no target name (only the last may omit it)";
            return false;
        }
    }
    const auto n = static_cast<UA_Int32>(elements.size());
    if (UA_Array_new(reinterpret_cast<void***>(&path->elements), n, UA_RELATIVEPATHELEMENT) != UA_RETVAL_OK) {
        *error = "out of memory";
        return false;
    }
    path->elementsSize = n;
    for (UA_Int32 k = 0; k < n; ++k) {
        UA_RelativePathElement* out = path->elements[k];
        const PathElement& e = elements[k];
        set_numeric(&out->referenceTypeId, 0, e.referenceType);
        out->isInverse = e.inverse;
        out->includeSubtypes = e.subtypes;
        out->targetName.namespaceIndex = e.ns;
        if (!copy_string(e.name, &out->targetName.name)) {
            UA_RelativePath_deleteMembers(path);
            *error = "out of memory";
            return false;
        }
    }
    return true;
}

int parse_attribute(std::string_view text) {
    static const char* const names[] = {
        "NodeId",
        "NodeClass",
        "BrowseName",
        "DisplayName",
        "Description",
        "WriteMask",
        "UserWriteMask",
        "IsAbstract",
        "Symmetric",
        "InverseName",
        "ContainsNoLoops",
        "EventNotifier",
        "Value",
        "DataType",
        "ValueRank",
        "ArrayDimensions",
        "AccessLevel",
        "UserAccessLevel",
        "MinimumSamplingInterval",
        "Historizing",
        "Executable",
        "UserExecutable",
        "DataTypeDefinition",
        "RolePermissions",
        "UserRolePermissions",
        "AccessRestrictions",
        "AccessLevelEx",
    };
    constexpr int count = sizeof names / sizeof names[0];
    UA_UInt32 number = 0;
    if (parse_number<UA_UInt32>(text, count, &number)) return number >= 1 ? static_cast<int>(number) : -1;
    for (int i = 0; i < count; ++i) {
        const std::string_view name = names[i];
        if (name.size() != text.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same =
                std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(text[k]));
        if (same) return i + 1;
    }
    return -1;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    UA_UInt32 timeout = 10000;
    UA_UInt32 buffer = 0;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            usage(out);
            return kOk;
        }
        if (a == "--timeout" || a == "--buffer") {
            UA_UInt32 value = 0;
            if (i + 1 == args.size() || !parse_number<UA_UInt32>(args[i + 1], INT32_MAX, &value) || value == 0 ||
                (a == "--buffer" && value < UA_TCP_MIN_BUFFER_SIZE)) {
                err << "ua-client: " << a << " takes a number" << (a == "--buffer" ? " of at least 8192" : "") << "\n";
                return usage(err);
            }
            (a == "--timeout" ? timeout : buffer) = value;
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a.substr(0, 2) == "--") {
            err << "ua-client: unknown option " << a << "\n";
            return usage(err);
        }
        words.push_back(a);
    }
    if (words.size() < 2) return usage(err);
    const std::string url = words[0];
    words.erase(words.begin());
    UA_String url_text{static_cast<UA_Int32>(url.size()), reinterpret_cast<UA_Byte*>(const_cast<char*>(url.data()))};
    UA_String host, path;
    UA_UInt16 port = 0;
    const bool url_ok = UA_EndpointUrl_split(&url_text, &host, &port, &path) == UA_STATUSCODE_GOOD;
    UA_String_deleteMembers(&host);
    UA_String_deleteMembers(&path);
    if (!url_ok) {
        err << "ua-client: \"" << url << "\" is not an endpoint URL of the form opc.tcp://host[:port][/path]\n";
        return usage(err);
    }
    Command command;
    if (!prepare(words, &command, err)) return usage(err);

    UA_Client client;
    UA_Client_init(&client);
    client.config.timeout = timeout;
    if (buffer != 0) client.config.connection.receiveBufferSize = client.config.connection.sendBufferSize = buffer;
    Run r{&client, out, err};
    int status = kOk;
    UA_StatusCode s = UA_Client_connect(&client, url.c_str());
    if (s != UA_STATUSCODE_GOOD) {
        status = r.failed(("connecting to " + url).c_str(), s);
    } else if (command.name == "endpoints") {
        status = endpoints(r);
    } else if ((s = UA_Client_createSession(&client)) != UA_STATUSCODE_GOOD) {
        status = r.failed("CreateSession", s);
    } else if ((s = UA_Client_activateSession(&client)) != UA_STATUSCODE_GOOD) {
        status = r.failed("ActivateSession", s);
    } else {
        if (command.name == "browse") status = browse(r, command.node);
        if (command.name == "read") status = read(r, command.node, command.attribute);
        if (command.name == "translate") status = translate(r, &command.translate);
        if (client.socket >= 0 && (s = UA_Client_closeSession(&client)) != UA_STATUSCODE_GOOD && status == kOk)
            status = r.failed("CloseSession", s);
    }
    if (client.socket >= 0 && (s = UA_Client_disconnect(&client)) != UA_STATUSCODE_GOOD && status == kOk)
        status = r.failed("CloseSecureChannel", s);
    UA_Client_deleteMembers(&client);
    if (status == kOk && r.bad_result) status = kBadStatus;
    return status;
}

}  // namespace uaclient
