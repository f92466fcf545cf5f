// ua-client's arguments and the order of its steps: the options, the
// endpoint URL and the command's request are checked before anything is
// sent; then connect, the session (but for endpoints), the command, and the
// close.
#include "cli.h"

#include "commands.h"
#include "node_text.h"
#include "run.h"

namespace uaclient {
namespace {

// The options of the commands, as given; each command takes its own.
struct Options {
    std::string direction;        // browse
    std::string reference_type;   // browse
    bool no_subtypes = false;     // browse
    std::string node_class_mask;  // browse
    std::string type;             // write
    std::string depth;            // tree
    std::string max_nodes;        // tree

    // Whether every option given is one of the command's.
    bool fit(const std::string& command) const {
        const bool browse = !direction.empty() || !reference_type.empty() || no_subtypes || !node_class_mask.empty();
        return (!browse || command == "browse") && (type.empty() || command == "write") &&
               ((depth.empty() && max_nodes.empty()) || command == "tree");
    }
};

// The request of a command, built before anything is sent.
struct Command {
    std::string name;
    UA_NodeId node;
    UA_NodeId second;          // call's method
    UA_UInt32 attribute = 13;  // Value
    UA_BrowseDescription browse;
    UA_Int32 type = -1;  // write's, when given
    UA_UInt32 depth = kTreeDepth;
    UA_UInt32 max_nodes = kTreeNodes;
    std::vector<std::string> values;  // write's value, call's arguments
    UA_TranslateBrowsePathsToNodeIdsRequest translate;

    Command() {
        UA_NodeId_init(&node);
        UA_NodeId_init(&second);
        UA_BrowseDescription_init(&browse);
        browse.includeSubtypes = UA_TRUE;
        UA_TranslateBrowsePathsToNodeIdsRequest_init(&translate);
    }
    ~Command() {
        UA_NodeId_deleteMembers(&node);
        UA_NodeId_deleteMembers(&second);
        UA_NodeId_deleteMembers(&browse.referenceTypeId);
        UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&translate);
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
};

bool node_id(const std::string& text, UA_NodeId* id, std::ostream& err) {
    std::string error;
    if (parse_node_id(text, id, &error)) return true;
    err << "ua-client: bad node id \"" << uatools::escape(text, true) << "\": " << error << "\n";
    return false;
}

bool prepare_browse(const Options& o, Command* c, std::ostream& err) {
    const char* const directions[] = {"forward", "inverse", "both"};
    bool known = o.direction.empty();
    for (UA_UInt32 d = 0; d < 3 && !known; ++d)
        if (o.direction == directions[d]) known = true, c->browse.browseDirection = d;
    if (!known) {
        err << "ua-client: --direction takes forward, inverse or both\n";
        return false;
    }
    if (!o.node_class_mask.empty() &&
        !uatools::parse_number<UA_UInt32>(o.node_class_mask, 255, &c->browse.nodeClassMask)) {
        err << "ua-client: --node-class-mask takes a number up to 255\n";
        return false;
    }
    c->browse.includeSubtypes = !o.no_subtypes;
    return o.reference_type.empty() || node_id(o.reference_type, &c->browse.referenceTypeId, err);
}

// write's value, when its type is given, is checked before anything is sent.
bool prepare_write(const Options& o, Command* c, std::ostream& err) {
    if (o.type.empty()) return true;
    c->type = scalar_type_by_name(o.type);
    if (c->type < 0) {
        err << "ua-client: --type takes a built-in scalar type (Boolean, Int32, Double, String, ...), not \""
            << uatools::escape(o.type, true) << "\"\n";
        return false;
    }
    UA_Variant v;
    std::string error;
    const bool ok = parse_value(c->values[0], c->type, &v, &error);
    UA_Variant_deleteMembers(&v);
    if (!ok)
        err << "ua-client: \"" << uatools::escape(c->values[0], true) << "\" is no " << o.type << ": " << error << "\n";
    return ok;
}

bool prepare_tree(const Options& o, Command* c, std::ostream& err) {
    if (!o.depth.empty() && (!uatools::parse_number<UA_UInt32>(o.depth, 100, &c->depth) || c->depth == 0)) {
        err << "ua-client: --depth takes a number from 1 to 100\n";
        return false;
    }
    if (!o.max_nodes.empty() &&
        (!uatools::parse_number<UA_UInt32>(o.max_nodes, 1000000, &c->max_nodes) || c->max_nodes == 0)) {
        err << "ua-client: --max-nodes takes a number from 1 to 1000000\n";
        return false;
    }
    return true;
}

bool prepare(const std::vector<std::string>& words, const Options& o, Command* c, std::ostream& err) {
    c->name = words[0];
    const std::size_t n = words.size();
    const bool known = (c->name == "endpoints" && n == 1) || (c->name == "browse" && n == 2) ||
                       (c->name == "read" && (n == 2 || n == 3)) || (c->name == "translate" && n >= 3) ||
                       (c->name == "write" && n == 3) || (c->name == "call" && n >= 3) || (c->name == "tree" && n == 2);
    if (!known) return false;
    if (!o.fit(c->name)) {
        err << "ua-client: an option that " << c->name << " does not take\n";
        return false;
    }
    if (n == 1) return true;
    if (!node_id(words[1], &c->node, err)) return false;
    if (c->name == "browse") return prepare_browse(o, c, err);
    if (c->name == "tree") return prepare_tree(o, c, err);
    if (c->name == "write") {
        c->values.push_back(words[2]);
        return prepare_write(o, c, err);
    }
    if (c->name == "call") {
        c->values.assign(words.begin() + 3, words.end());
        return node_id(words[2], &c->second, err);
    }
    std::string error;
    if (c->name == "read" && n == 3) {
        const int attribute = parse_attribute(words[2]);
        if (attribute < 0) {
            err << "ua-client: unknown attribute \"" << uatools::escape(words[2], true) << "\"\n";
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
            err << "ua-client: bad relative path \"" << uatools::escape(words[2 + i], true)
                << "\": " << uatools::escape(error) << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    UA_UInt32 timeout = 10000;
    UA_UInt32 buffer = 0;
    std::vector<std::string> words;
    Options o;
    std::pair<const char*, std::string*> valued[] = {{"--direction", &o.direction},
                                                     {"--reference-type", &o.reference_type},
                                                     {"--node-class-mask", &o.node_class_mask},
                                                     {"--type", &o.type},
                                                     {"--depth", &o.depth},
                                                     {"--max-nodes", &o.max_nodes}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            usage(out);
            return kOk;
        }
        if (a == "--no-subtypes") {
            o.no_subtypes = true;
            continue;
        }
        std::string* value = nullptr;
        for (auto& [name, field] : valued)
            if (a == name) value = field;
        if (value != nullptr) {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                err << "ua-client: " << a << " takes a value\n";
                return usage(err);
            }
            *value = args[++i];
            continue;
        }
        if (a == "--timeout" || a == "--buffer") {
            UA_UInt32 value = 0;
            if (i + 1 == args.size() || !uatools::parse_number<UA_UInt32>(args[i + 1], INT32_MAX, &value) ||
                value == 0 || (a == "--buffer" && value < UA_TCP_MIN_BUFFER_SIZE)) {
                err << "ua-client: " << a << " takes a number" << (a == "--buffer" ? " of at least 8192" : "") << "\n";
                return usage(err);
            }
            (a == "--timeout" ? timeout : buffer) = value;
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a.substr(0, 2) == "--") {
            err << "ua-client: unknown option " << uatools::escape(a) << "\n";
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
        err << "ua-client: \"" << uatools::escape(url, true)
            << "\" is not an endpoint URL of the form opc.tcp://host[:port][/path]\n";
        return usage(err);
    }
    Command command;
    if (!prepare(words, o, &command, err)) return usage(err);

    UA_Client client;
    UA_Client_init(&client);
    if (buffer != 0) client.config.connection.receiveBufferSize = client.config.connection.sendBufferSize = buffer;
    Run r{&client, out, err, timeout, Run::now_ms()};
    int status = kOk;
    UA_StatusCode s = UA_Client_connect(r.timed(), url.c_str());
    if (s != UA_STATUSCODE_GOOD) {
        status = r.failed(("connecting to " + uatools::escape(url)).c_str(), s);
    } else if (command.name == "endpoints") {
        status = endpoints(r);
    } else if ((s = UA_Client_createSession(r.timed())) != UA_STATUSCODE_GOOD) {
        status = r.failed("CreateSession", s);
    } else if ((s = UA_Client_activateSession(r.timed())) != UA_STATUSCODE_GOOD) {
        status = r.failed("ActivateSession", s);
    } else {
        command.browse.nodeId = command.node;  // borrowed
        if (command.name == "browse") status = browse(r, command.browse);
        if (command.name == "write") status = write(r, command.node, command.values[0], command.type);
        if (command.name == "call") status = call(r, command.node, command.second, command.values);
        if (command.name == "tree") status = tree(r, command.node, command.depth, command.max_nodes);
        if (command.name == "read") status = read(r, command.node, command.attribute);
        if (command.name == "translate") status = translate(r, &command.translate);
        // A server that let the run's time pass is not waited for again.
        if (client.socket >= 0 && !r.timed_out && (s = UA_Client_closeSession(r.timed())) != UA_STATUSCODE_GOOD &&
            status == kOk)
            status = r.failed("CloseSession", s);
    }
    if (client.socket >= 0 && (s = UA_Client_disconnect(r.timed())) != UA_STATUSCODE_GOOD && status == kOk)
        status = r.failed("CloseSecureChannel", s);
    UA_Client_deleteMembers(&client);
    if (status == kOk && r.bad_result) status = kBadStatus;
    return status;
}

}  // namespace uaclient
