// ua-client's arguments and the order of its steps: the options, the
// endpoint URL and the command's request are checked before anything is
// sent; then connect, the session (but for endpoints), the command, and the
// close.
#include "cli.h"

#include <getopt.h>
#include <strings.h>

#include <cstdint>

#include "commands.h"
#include "identity.h"
#include "node_text.h"
#include "ns0_names.h"
#include "options.h"
#include "run.h"
#include "ua_security.h"
#include "ua_version.h"

namespace uaclient {
namespace {

// The options of the commands, as given; each command takes its own.
struct Options {
    // In the string fields an empty string means the option was not given. That holds because
    // read_options refuses an empty value such as "--type=", so fit and the prepare functions can
    // test with empty().
    std::string direction;        // browse
    std::string reference_type;   // browse
    bool no_subtypes = false;     // browse
    std::string node_class_mask;  // browse
    std::string type;             // write
    std::string depth;            // tree
    std::string max_nodes;        // tree
    std::string interval;         // monitor
    std::string count;            // monitor, events

    // Whether every option given is one of the command's.
    bool fit(const std::string& command) const {
        // The four browse options are folded into one flag. Each term then reads "not given, or
        // the command is the right one": with --depth 3 and the command browse, the tree term is
        // false and the whole set is refused.
        const bool browse = !direction.empty() || !reference_type.empty() || no_subtypes || !node_class_mask.empty();
        return (!browse || command == "browse") && (type.empty() || command == "write") &&
               ((depth.empty() && max_nodes.empty()) || command == "tree") &&
               (interval.empty() || command == "monitor") &&
               (count.empty() || command == "monitor" || command == "events");
    }
};

// The request of a command, built before anything is sent.
struct Command {
    std::string name;
    // Owned by the command, as are second, the reference type in browse, translate and each entry
    // of nodes; the destructor frees them.
    UA_NodeId node;
    UA_NodeId second;          // call's method
    UA_UInt32 attribute = 13;  // Value
    UA_BrowseDescription browse;
    // Stays -1 without --type, and write is then handed -1 in place of a type index.
    UA_Int32 type = -1;  // write's, when given
    UA_UInt32 depth = kTreeDepth;
    UA_UInt32 max_nodes = kTreeNodes;
    std::vector<std::string> values;  // write's value, call's arguments
    UA_TranslateBrowsePathsToNodeIdsRequest translate;
    // Holds all the nodes to monitor, including a copy of the first one, which is also in node.
    std::vector<UA_NodeId> nodes;  // monitor's
    UA_UInt32 interval = kMonitorInterval;
    UA_UInt32 count = 0;

    // Puts every member that the destructor frees into an empty state, so that a Command can be
    // dropped at whatever point prepare gives up.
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
        // Only the reference type is freed here and not browse as a whole: run puts a shallow copy
        // of node into browse.nodeId, and freeing that too would free the same identifier twice.
        UA_NodeId_deleteMembers(&browse.referenceTypeId);
        UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&translate);
        for (UA_NodeId& n : nodes) UA_NodeId_deleteMembers(&n);
    }
    // A copy would share the heap parts of the node ids and of the request, and both destructors
    // would free them.
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
};

// Parses one node id and writes the message on failure, so callers only have to return false. A
// failed parse leaves nothing in *id to free.
bool node_id(const std::string& text, UA_NodeId* id, std::ostream& err) {
    std::string error;
    if (parse_node_id(text, id, &error)) return true;
    err << "ua-client: bad node id \"" << uatools::escape(text, true) << "\": " << error << "\n";
    return false;
}

// --node-class-mask: a number, or node classes by name joined with ','.
bool node_class_mask(const std::string& text, UA_UInt32* mask) {
    // The number is tried first; only text that is no number up to 255 is read as a list of names.
    if (uatools::parse_number<UA_UInt32>(text, 255, mask)) return true;
    *mask = 0;
    // Walks the pieces between commas. For "Object,Variable" the pieces are 0 to 6 and 7 to 15,
    // then start becomes 16, past the size of 15, and the loop ends. The comparison is <= so that
    // the piece after a trailing comma is looked up as well, as an empty name, instead of being
    // passed over.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        UA_UInt32 one = 0;
        // One unknown name refuses the whole list. *mask may by then hold the classes before it,
        // so it is of use only when the result is true.
        if (!uatools::node_class_by_name(std::string_view(text).substr(start, end - start), &one)) return false;
        *mask |= one;
        start = end + 1;
    }
    return true;
}

bool prepare_browse(const Options& o, Command* c, std::ostream& err) {
    // The position in this array is the value sent as browseDirection, so the order matters:
    // "inverse" is found at 1 and "both" at 2.
    const char* const directions[] = {"forward", "inverse", "both"};
    // Without --direction this starts out true, the loop does not run and browseDirection keeps
    // its initial value.
    bool known = o.direction.empty();
    for (UA_UInt32 d = 0; d < 3 && !known; ++d)
        if (o.direction == directions[d]) known = true, c->browse.browseDirection = d;
    if (!known) {
        err << "ua-client: --direction takes forward, inverse or both\n";
        return false;
    }
    if (!o.node_class_mask.empty() && !node_class_mask(o.node_class_mask, &c->browse.nodeClassMask)) {
        err << "ua-client: --node-class-mask takes a number up to 255 or node classes by name (Object,Variable)\n";
        return false;
    }
    c->browse.includeSubtypes = !o.no_subtypes;
    if (o.reference_type.empty()) return true;
    UA_UInt32 type = 0;
    // The names of namespace zero are tried before the node id syntax. A known name becomes a
    // numeric id in namespace 0; any other text, such as "ns=2;i=5", goes on to parse_node_id.
    if (uatools::reference_type_by_name(o.reference_type, &type)) {
        UA_NodeId_numeric(0, type, &c->browse.referenceTypeId);
        return true;
    }
    std::string error;
    if (parse_node_id(o.reference_type, &c->browse.referenceTypeId, &error)) return true;
    err << "ua-client: --reference-type takes a reference type of namespace zero by name (Organizes, HasChild, "
           "...) or a node id, not \""
        << uatools::escape(o.reference_type, true) << "\"\n";
    return false;
}

// write's value, when its type is given, is checked before anything is sent.
bool prepare_write(const Options& o, Command* c, std::ostream& err) {
    // Without a type there is nothing to check the text against here, and c->type stays -1.
    if (o.type.empty()) return true;
    c->type = scalar_type_by_name(o.type);
    if (c->type < 0) {
        err << "ua-client: --type takes a built-in scalar type (Boolean, Int32, Double, String, ...), not \""
            << uatools::escape(o.type, true) << "\"\n";
        return false;
    }
    // This is a trial parse: the variant is dropped at once, whether or not it succeeded, and run
    // later hands write the text and the type index. It is there so that a malformed value ends
    // the run before a connection is opened.
    UA_Variant v;
    std::string error;
    const bool ok = parse_named_value(c->values[0], c->type, &v, &error);
    UA_Variant_deleteMembers(&v);
    if (!ok)
        err << "ua-client: \"" << uatools::escape(c->values[0], true) << "\" is no " << o.type << ": " << error << "\n";
    return ok;
}

bool prepare_tree(const Options& o, Command* c, std::ostream& err) {
    // parse_number enforces the upper bound, and zero is refused separately. An option that was
    // not given skips the check and leaves the default set in Command. The same pattern is used
    // for --max-nodes, --interval and --count.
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

// monitor's and events' options, and monitor's nodes.
bool prepare_monitor(const std::vector<std::string>& words, const Options& o, Command* c, std::ostream& err) {
    // The upper bound of 3600000 ms is one hour.
    if (!o.interval.empty() &&
        (!uatools::parse_number<UA_UInt32>(o.interval, 3600000, &c->interval) || c->interval == 0)) {
        err << "ua-client: --interval takes a number of ms from 1 to 3600000\n";
        return false;
    }
    // Zero is what count holds when the option is absent, so an explicit 0 is refused rather than
    // taken for that.
    if (!o.count.empty() && (!uatools::parse_number<UA_UInt32>(o.count, UINT32_MAX, &c->count) || c->count == 0)) {
        err << "ua-client: --count takes a number from 1\n";
        return false;
    }
    // Starts at 2 because words[0] is the command and prepare has already stored words[1]. With
    // "monitor i=2258 i=2259" the loop adds only the second id. For events the condition is false
    // from the start.
    for (std::size_t i = 2; c->name == "monitor" && i < words.size(); ++i) {
        UA_NodeId id;
        // Returning here loses nothing: the failed id owns nothing, and the ids pushed before it
        // are freed by Command's destructor.
        if (!node_id(words[i], &id, err)) return false;
        // The vector takes over what the id owns, so the local one must not be freed as well.
        c->nodes.push_back(id);
    }
    return true;
}

// The commands with the words they take and the least and most of them.
struct Synopsis {
    // The name is what prepare compares with the command word. The words text starts with a space
    // where it isn't empty, because the usage message appends it straight to the name.
    const char* name;
    const char* words;
    std::size_t least, most;
};
// The bounds count the words after the command name: read with 1 and 2 accepts "read i=85" and
// "read i=85 Value". prepare indexes words on the strength of these bounds, so lowering a minimum
// here means checking the indexes there.
constexpr Synopsis kCommands[] = {
    {"endpoints", "", 0, 0},
    {"browse", " NODEID", 1, 1},
    {"read", " NODEID [ATTRIBUTE]", 1, 2},
    {"write", " NODEID VALUE", 2, 2},
    {"call", " OBJECTID METHODID [ARG...]", 2, SIZE_MAX},
    {"tree", " NODEID", 1, 1},
    {"translate", " NODEID PATH...", 2, SIZE_MAX},
    {"monitor", " NODEID...", 1, kMonitorNodes},
    {"events", " NODEID", 1, 1},
};

// Turns the words, with the URL already taken off, into a checked request. The order matters: the
// command is looked up first, then the number of words is checked, then the options; only after
// that are words[1], words[2] and later ones known to exist. At least the command word must be
// present, which read_options ensures.
bool prepare(const std::vector<std::string>& words, const Options& o, Command* c, std::ostream& err) {
    c->name = words[0];
    const std::size_t n = words.size();
    const Synopsis* command = nullptr;
    for (const Synopsis& k : kCommands)
        if (c->name == k.name) command = &k;
    if (command == nullptr) {
        err << "ua-client: unknown command \"" << uatools::escape(c->name, true) << "\"\n";
        return false;
    }
    if (n - 1 < command->least || n - 1 > command->most) {
        err << "ua-client: usage: ua-client [OPTION...] URL " << command->name << command->words << "\n";
        return false;
    }
    if (!o.fit(c->name)) {
        err << "ua-client: an option that " << c->name << " does not take\n";
        return false;
    }
    // Only endpoints gets past the count check with no further word, and it has nothing more to
    // prepare.
    if (n == 1) return true;
    // Each remaining command takes a node id as its first word, so it is parsed once here for all
    // of them.
    if (!node_id(words[1], &c->node, err)) return false;
    if (c->name == "browse") return prepare_browse(o, c, err);
    if (c->name == "tree") return prepare_tree(o, c, err);
    if (c->name == "monitor" || c->name == "events") {
        UA_NodeId first;
        // A deep copy, since Command frees both node and the entries of nodes. Pushing node itself
        // would have its identifier freed twice.
        if (c->name == "monitor" && UA_NodeId_copy(&c->node, &first) == UA_RETVAL_OK) c->nodes.push_back(first);
        return prepare_monitor(words, o, c, err);
    }
    if (c->name == "write") {
        c->values.push_back(words[2]);
        return prepare_write(o, c, err);
    }
    if (c->name == "call") {
        // Words 0 to 2 are the command, the object and the method, and the rest are arguments.
        // "call i=1 i=2 5" gives the one value "5"; without arguments the range is empty, which is
        // valid because at least three words are present.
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
        // The cast comes after the test for a negative result, which stands for an unknown
        // attribute. Without a second word the attribute stays 13.
        c->attribute = static_cast<UA_UInt32>(attribute);
    }
    if (c->name != "translate") return true;
    // All words but the command and the starting node are paths: "translate i=85 /A /B" has four
    // words and makes two browse paths.
    const auto paths = static_cast<UA_Int32>(n - 2);
    if (UA_Array_new(reinterpret_cast<void***>(&c->translate.browsePaths), paths, UA_BROWSEPATH) != UA_RETVAL_OK)
        return false;
    // Set before the paths are filled, so that an early return from the loop leaves a request
    // whose destructor reaches the whole array.
    c->translate.browsePathsSize = paths;
    for (UA_Int32 i = 0; i < paths; ++i) {
        UA_BrowsePath* path = c->translate.browsePaths[i];
        // Each path gets its own copy of the starting node, because the request is freed path by
        // path and c->node is freed on its own.
        if (UA_NodeId_copy(&c->node, &path->startingNode) != UA_RETVAL_OK) return false;
        if (!parse_relative_path(words[2 + i], &path->relativePath, &error)) {
            err << "ua-client: bad relative path \"" << uatools::escape(words[2 + i], true)
                << "\": " << uatools::escape(error) << "\n";
            return false;
        }
    }
    return true;
}

// What the command line sets besides the command's options.
struct Settings {
    UA_UInt32 timeout = 10000;
    // Zero means that --buffer was not given; the client's configuration then keeps its own sizes.
    UA_UInt32 buffer = 0;
    // apply_security puts pointers to the characters of these strings into the client's
    // configuration, so the settings must stay unchanged and alive as long as the client.
    std::string certificate, private_key, pki, security_mode, security_policy;
    bool accept_server_certificate = false;
    Output output;
    UserSettings user;
    // The words in their order: the URL first, then the command and what it takes.
    std::vector<std::string> words;
};

// A word of the command line rather than an option: "-" and negative
// numbers ("-7.25") are words, and so is everything after "--".
bool is_word(const char* a) {
    // "-7" and "-.5" are words through the digit and the dot, a lone "-" through the end of the
    // string, and an empty argument because it doesn't start with '-'. "--" is not a word, and
    // neither is "-h".
    return a[0] != '-' || a[1] == '\0' || (a[1] >= '0' && a[1] <= '9') || a[1] == '.';
}

// What read_options returns after --help or --version: the run is done.
constexpr int kAnswered = -1;

// kOk when the run goes on, kAnswered after --help or --version, else the
// exit status of a usage error, after its message.
int read_options(const std::vector<std::string>& args, Settings* s, Options* o, std::ostream& out, std::ostream& err) {
    // The codes start above the range of a character, so they can't collide with 'h' or with the
    // ':' and '?' that getopt_long returns for errors.
    enum {
        kTimeout = 256,
        kBuffer,
        kDirection,
        kReferenceType,
        kNoSubtypes,
        kMask,
        kType,
        kDepth,
        kMaxNodes,
        kJson,
        kValue,
        kVerbose,
        kVersion,
        kCertificate,
        kPrivateKey,
        kPki,
        kSecurityMode,
        kSecurityPolicy,
        kAccept,
        kUser,
        kPasswordFile,
        kUserCertificate,
        kUserKey,
        kInterval,
        kCount
    };
    const option options[] = {{"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, kVersion},
                              {"timeout", required_argument, nullptr, kTimeout},
                              {"buffer", required_argument, nullptr, kBuffer},
                              {"direction", required_argument, nullptr, kDirection},
                              {"reference-type", required_argument, nullptr, kReferenceType},
                              {"no-subtypes", no_argument, nullptr, kNoSubtypes},
                              {"node-class-mask", required_argument, nullptr, kMask},
                              {"type", required_argument, nullptr, kType},
                              {"depth", required_argument, nullptr, kDepth},
                              {"max-nodes", required_argument, nullptr, kMaxNodes},
                              {"json", no_argument, nullptr, kJson},
                              {"value", no_argument, nullptr, kValue},
                              {"verbose", no_argument, nullptr, kVerbose},
                              {"certificate", required_argument, nullptr, kCertificate},
                              {"private-key", required_argument, nullptr, kPrivateKey},
                              {"pki", required_argument, nullptr, kPki},
                              {"security-mode", required_argument, nullptr, kSecurityMode},
                              {"security-policy", required_argument, nullptr, kSecurityPolicy},
                              {"accept-server-certificate", no_argument, nullptr, kAccept},
                              {"user", required_argument, nullptr, kUser},
                              {"password-file", required_argument, nullptr, kPasswordFile},
                              {"user-certificate", required_argument, nullptr, kUserCertificate},
                              {"user-key", required_argument, nullptr, kUserKey},
                              {"interval", required_argument, nullptr, kInterval},
                              {"count", required_argument, nullptr, kCount},
                              {nullptr, 0, nullptr, 0}};
    // getopt_long wants writable strings and a program name in slot 0, since it starts scanning at
    // 1; args has neither.
    std::vector<std::string> copies{"ua-client"};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of copies, so copies must not grow or change from here
    // on.
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    // Maps each option that simply stores its text to the field it fills. A new option of this
    // kind needs an entry here, in the enum and in the options array. --timeout and --buffer are
    // missing because their numbers are checked while reading.
    const std::pair<int, std::string*> valued[] = {{kDirection, &o->direction},
                                                   {kReferenceType, &o->reference_type},
                                                   {kMask, &o->node_class_mask},
                                                   {kType, &o->type},
                                                   {kDepth, &o->depth},
                                                   {kMaxNodes, &o->max_nodes},
                                                   {kCertificate, &s->certificate},
                                                   {kPrivateKey, &s->private_key},
                                                   {kPki, &s->pki},
                                                   {kSecurityMode, &s->security_mode},
                                                   {kSecurityPolicy, &s->security_policy},
                                                   {kUser, &s->user.name},
                                                   {kPasswordFile, &s->user.password_file},
                                                   {kUserCertificate, &s->user.certificate},
                                                   {kUserKey, &s->user.key},
                                                   {kInterval, &o->interval},
                                                   {kCount, &o->count}};
    const std::pair<int, bool*> flags[] = {{kAccept, &s->accept_server_certificate},
                                           {kNoSubtypes, &o->no_subtypes},
                                           {kJson, &s->output.json},
                                           {kValue, &s->output.value_only},
                                           {kVerbose, &s->output.verbose}};
    optind = 0;  // a fresh scan: run() may be called more than once
    // Keeps getopt_long from printing messages of its own to stderr; the errors go to err instead.
    opterr = 0;
    // optind is 0 only before the first call of getopt_long, which sets it up, hence the extra
    // condition and the tests for optind > 0 below. If the URL comes first, that call returns -1
    // with optind at 1, and the next round takes the URL as a word.
    while (optind < argc || optind == 0) {
        // What follows is taken as it stands, so in "write i=1 -- --text" the value is "--text"
        // and not an option.
        if (optind > 0 && copies[optind] == "--") {
            for (++optind; optind < argc;) s->words.push_back(argv[optind++]);
            break;
        }
        // Words are picked out here before getopt_long sees them. That allows options before,
        // between and after the words, and keeps "-7.25" from being read as a bundle of short
        // options.
        if (optind > 0 && is_word(argv[optind])) {
            s->words.push_back(argv[optind++]);
            continue;
        }
        // The '+' stops the scan at a word instead of reordering argv, which the handling of
        // optind in this loop depends on. The ':' makes a missing value come back as ':' and not
        // as '?', so the two errors can be told apart.
        const int c = getopt_long(argc, argv.data(), "+:h", options, nullptr);
        if (c == -1) continue;  // at a word (the first call only)
        if (c == 'h') {
            usage(out);
            return kAnswered;
        }
        if (c == kVersion) {
            out << "ua-client " << UA_version() << "\n";
            return kAnswered;
        }
        bool known = false;
        // A later use of the same option overwrites the earlier one.
        for (auto [code, field] : valued) {
            if (c != code) continue;
            if (*optarg == '\0') {
                const char* name = "";
                // Finds the option's name for the message by its code. The closing entry has a
                // null name but the code 0, which no option with a value has, so it is never
                // picked.
                for (const option& x : options)
                    if (x.val == c) name = x.name;
                uatools::usage_error(err, "ua-client", std::string("option --") + name + " needs a value");
                return kUsage;
            }
            *field = optarg;
            known = true;
        }
        for (auto [code, flag] : flags)
            if (c == code) *flag = known = true;
        if (known) continue;
        if (c == kTimeout || c == kBuffer) {
            UA_UInt32 value = 0;
            // Values are limited to INT32_MAX and zero is refused for both options; the buffer has
            // a lower bound on top of that.
            if (!uatools::parse_number<UA_UInt32>(optarg, INT32_MAX, &value) || value == 0 ||
                (c == kBuffer && value < UA_TCP_MIN_BUFFER_SIZE)) {
                uatools::usage_error(err, "ua-client",
                                     std::string(c == kTimeout ? "--timeout takes a number"
                                                               : "--buffer takes a number of at least 8192"));
                return kUsage;
            }
            (c == kTimeout ? s->timeout : s->buffer) = value;
            continue;
        }
        uatools::usage_error(err, "ua-client", uatools::option_error(c, argv.data()));
        return kUsage;
    }
    const UserSettings& u = s->user;
    // Either half of the certificate pair counts as by_certificate, so that giving only one of
    // them is noticed below and not silently ignored.
    const bool by_name = !u.name.empty(), by_certificate = !u.certificate.empty() || !u.key.empty();
    // The first rule that is broken gives the message. With --password-file and --user-certificate
    // but no --user, it is the one about --password-file.
    const char* user_problem = by_name && by_certificate ? "--user and --user-certificate/--user-key exclude each other"
                               : !u.password_file.empty() && !by_name ? "--password-file goes with --user"
                               : by_certificate && (u.certificate.empty() || u.key.empty())
                                   ? "--user-certificate and --user-key go together"
                                   : nullptr;
    if (user_problem != nullptr) {
        uatools::usage_error(err, "ua-client", user_problem);
        return kUsage;
    }
    // From here to the end the number of words is settled: a result of kOk promises at least a URL
    // and a command, and run takes the first word without checking.
    if (s->words.empty()) {
        uatools::usage_error(err, "ua-client", "no URL given");
        return kUsage;
    }
    if (s->words.size() == 1) {
        uatools::usage_error(
            err, "ua-client",
            "no command given (endpoints, browse, read, write, call, tree, translate, monitor, events)");
        return kUsage;
    }
    return kOk;
}

// The URL with its port, the default one when it names none:
// "opc.tcp://host:4840/path".
std::string with_port(const UA_String& host, UA_UInt16 port, const UA_String& path) {
    // A length of zero or below gives an empty string, so a negative length never turns into a
    // huge size.
    const std::string h(reinterpret_cast<const char*>(host.data), host.length > 0 ? host.length : 0);
    const std::string p(reinterpret_cast<const char*>(path.data), path.length > 0 ? path.length : 0);
    const bool v6 = h.find(':') != std::string::npos;
    return "opc.tcp://" + (v6 ? "[" + h + "]" : h) + ":" + std::to_string(port) + p;
}

// The security settings into the client's configuration (pointing into
// the settings); false, after a usage error, for a mode or policy not known.
bool apply_security(const Settings& s, std::string* policy_uri, UA_ClientConfig* config, std::ostream& err) {
    // The three files make sense only together, so one or two of them are refused even when no
    // signing was asked for.
    const bool some = !s.certificate.empty() || !s.private_key.empty() || !s.pki.empty();
    if (some && (s.certificate.empty() || s.private_key.empty() || s.pki.empty())) {
        uatools::usage_error(err, "ua-client", "--certificate, --private-key and --pki go together");
        return false;
    }
    const std::pair<const char*, UA_UInt32> modes[] = {{"none", UA_MESSAGESECURITYMODE_NONE},
                                                       {"sign", UA_MESSAGESECURITYMODE_SIGN},
                                                       {"signandencrypt", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}};
    // Without --security-mode the configuration keeps the mode it already has, as an empty string
    // matches none of the names. The comparison ignores case, so "SignAndEncrypt" works too.
    bool mode_known = s.security_mode.empty();
    for (auto [name, mode] : modes)
        if (strcasecmp(s.security_mode.c_str(), name) == 0) {
            config->securityMode = mode;
            mode_known = true;
        }
    if (!mode_known) {
        uatools::usage_error(err, "ua-client", "--security-mode takes none, sign or signandencrypt");
        return false;
    }
    if (!s.security_policy.empty()) {
        *policy_uri = std::string("http://opcfoundation.org/UA/SecurityPolicy#") + s.security_policy;
        // A view of policy_uri's characters for the lookup; it owns nothing and must not be freed.
        // The const_cast is needed only because the type's data pointer is not const.
        const UA_String uri{static_cast<UA_Int32>(policy_uri->size()),
                            reinterpret_cast<UA_Byte*>(const_cast<char*>(policy_uri->data()))};
        if (UA_SecurityPolicy_byUri(&uri) == nullptr) {
            uatools::usage_error(err, "ua-client",
                                 "--security-policy takes None, Basic256Sha256, "
                                 "Aes128_Sha256_RsaOaep or Aes256_Sha256_RsaPss");
            return false;
        }
        // The configuration keeps this pointer, which is why the text lives in a string of the
        // caller's and not in a local one. Changing that string later would leave the pointer
        // dangling.
        config->securityPolicyUri = policy_uri->c_str();
    }
    // Relies on the mode values rising from none over sign to signandencrypt. A policy other than
    // None counts as well, so --security-policy Basic256Sha256 without the three files is refused
    // even when no mode was given.
    const bool secured = config->securityMode >= UA_MESSAGESECURITYMODE_SIGN ||
                         (!s.security_policy.empty() && s.security_policy != "None");
    if (secured && !some) {
        uatools::usage_error(err, "ua-client", "signed channels need --certificate, --private-key and --pki");
        return false;
    }
    // The files are passed on whenever they are given, also when the channel itself is not signed.
    if (some) {
        config->certificateFile = s.certificate.c_str();
        config->privateKeyFile = s.private_key.c_str();
        config->pkiDirectory = s.pki.c_str();
    }
    config->acceptServerCertificate = s.accept_server_certificate;
    return true;
}

}  // namespace

// Usage errors return before a connection is tried. After that, the first failure decides the exit
// status, and the later steps only close what is still open.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Settings settings;
    Options o;
    const int parsed = read_options(args, &settings, &o, out, err);
    if (parsed == kAnswered) return kOk;
    if (parsed != kOk) return parsed;
    const UA_UInt32 timeout = settings.timeout;
    const UA_UInt32 buffer = settings.buffer;
    std::vector<std::string>& words = settings.words;
    // A copy, because the next line removes the word; url_text points into it, and the connection
    // is made with it.
    const std::string url = words[0];
    words.erase(words.begin());
    UA_String url_text{static_cast<UA_Int32>(url.size()), reinterpret_cast<UA_Byte*>(const_cast<char*>(url.data()))};
    UA_String host, path;
    UA_UInt16 port = 0;
    const bool url_ok = UA_EndpointUrl_split(&url_text, &host, &port, &path) == UA_STATUSCODE_GOOD;
    // Used only in the message of a failed connection, to show the port that was really tried. It
    // has to be built before host and path are freed.
    const std::string shown = url_ok ? with_port(host, port, path) : "";
    UA_String_deleteMembers(&host);
    UA_String_deleteMembers(&path);
    if (!url_ok) {
        std::string problem = "\"";  // appended piece by piece: g++ 12 at -O3 misreads a chain of +
        problem += uatools::escape(url, true);
        problem += "\" is not an endpoint URL of the form opc.tcp://host[:port][/path]";
        uatools::usage_error(err, "ua-client", problem);
        return kUsage;
    }
    Command command;
    // The output options are checked only once the command is known to be valid, so at most one of
    // the two checks writes a message before the hint.
    if (!prepare(words, o, &command, err) || !settings.output.fit(command.name, err)) {
        err << "Try 'ua-client --help' for more information.\n";
        return kUsage;
    }

    UA_Client client;
    UA_Client_init(&client);
    // Has to happen before connecting; one number sets both directions.
    if (buffer != 0) client.config.connection.receiveBufferSize = client.config.connection.sendBufferSize = buffer;
    // Declared beside the client and not inside apply_security, since the configuration points to
    // its characters until the client is done.
    std::string policy_uri;
    UserIdentity identity;
    // The user's identity is left out for endpoints, which runs without a session. A failure in
    // either step frees the client and counts as a usage error.
    if (!apply_security(settings, &policy_uri, &client.config, err) ||
        (settings.user.any() && command.name != "endpoints" && !identity.set_up(settings.user, &client.config, err))) {
        UA_Client_deleteMembers(&client);
        return kUsage;
    }
    // The clock starts here, after all the checks, so reading the options and files above takes
    // nothing from the timeout.
    Run r{&client, out, err, timeout, Run::now_ms(), settings.output};
    int status = kOk;
    UA_StatusCode s = UA_Client_connect(r.timed(), url.c_str());
    if (s != UA_STATUSCODE_GOOD) {
        status = r.report("cannot connect to " + uatools::escape(shown), s);
    } else if (command.name == "endpoints") {
        status = endpoints(r);
    } else if ((s = UA_Client_createSession(r.timed())) != UA_STATUSCODE_GOOD) {
        // A failure that comes down to having no usable endpoint exits with the status of a failed
        // connection; others go through r.failed. Activating the session follows the same rule.
        status = no_usable_endpoint(r, s) ? kConnectionFailed : r.failed("CreateSession", s);
    } else if ((s = UA_Client_activateSession(r.timed())) != UA_STATUSCODE_GOOD) {
        status = no_usable_endpoint(r, s) ? kConnectionFailed : r.failed("ActivateSession", s);
    } else {
        command.browse.nodeId = command.node;  // borrowed
        // The name matches exactly one of these tests, since prepare let only known commands
        // through and endpoints was handled above.
        if (command.name == "browse") status = browse(r, command.browse);
        if (command.name == "write") status = write(r, command.node, command.values[0], command.type);
        if (command.name == "call") status = call(r, command.node, command.second, command.values);
        if (command.name == "tree") status = tree(r, command.node, command.depth, command.max_nodes);
        if (command.name == "read") status = read(r, command.node, command.attribute);
        if (command.name == "translate") status = translate(r, &command.translate);
        if (command.name == "monitor") status = monitor(r, command.nodes, command.interval, command.count);
        if (command.name == "events") status = events(r, command.node, command.count);
        // monitor and events last as long as they are let: the close gets the whole timeout.
        if (command.name == "monitor" || command.name == "events") r.started = Run::now_ms();
        // A server that let the run's time pass is not waited for again.
        if (client.socket >= 0 && !r.timed_out && (s = UA_Client_closeSession(r.timed())) != UA_STATUSCODE_GOOD &&
            status == kOk)
            status = r.failed("CloseSession", s);
    }
    // Reached from all the branches above, so the channel is also closed after endpoints or a
    // failed session, provided the socket is still open. An error in closing is reported only if
    // nothing failed earlier, so it can't hide the first cause.
    if (client.socket >= 0 && (s = UA_Client_disconnect(r.timed())) != UA_STATUSCODE_GOOD && status == kOk)
        status = r.failed("CloseSecureChannel", s);
    UA_Client_deleteMembers(&client);
    // A bad result noted along the way changes the exit status only when nothing else went wrong:
    // 0 becomes 3, while a failed connection stays 1.
    if (status == kOk && r.bad_result) status = kBadStatus;
    return status;
}

}  // namespace uaclient
