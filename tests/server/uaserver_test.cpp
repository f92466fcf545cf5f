// ua-server as a program: started on a free loopback port it prints its
// endpoint URL, serves the library's client, keeps its connection limit and
// stops cleanly on SIGINT and SIGTERM; its usage errors and a port in use
// (named by a host name).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "ua_version.h"

// Runs the ua-server program as a child process and judges it from outside, by its exit status,
// its two output streams and what an OPC UA client gets from it. Program owns the child and the
// pipes: its constructor spawns the child, first_line waits for the printed URL, signal asks it to
// stop, and wait drains both pipes and then collects the exit status. Tests that need a running
// server ask for port 0 and connect to the URL that first_line returns. Standard error is read
// only inside wait, so checks of err() have to come after it.
extern char** environ;

namespace {

using srv::Client;

// ua-server running with its standard output and error on pipes.
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        int out[2], err[2];
        // Close-on-exec keeps the pipes' own descriptors out of this child and of others started
        // later. The copies made by dup2 below do not carry the flag, so the child is left with
        // its standard output and error.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child between fork and exec, so this process keeps its own
        // standard output and error.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // By convention argv[0] is the program itself. The vector was taken by value, so the
        // caller's arguments stay as they were.
        args.insert(args.begin(), UA_SERVER_PROGRAM);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which therefore must not be changed or moved
        // until posix_spawn has returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno, so any value but 0 is a
        // failure.
        if (posix_spawn(&pid_, UA_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " UA_SERVER_PROGRAM);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // Only the read ends are kept. The write ends had to be closed above: a pipe reports end
        // of file once nobody holds its write end, and a copy left open here would make wait sit
        // out its 10 s polls.
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        // A positive id means the child was not reaped yet, as when an ASSERT left the test early.
        // The check matters because kill with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // The first line of its standard output, or "" when none came in 10 s.
    std::string first_line() {
        // The limit of 10 s holds for each read, so output that arrives in pieces starts it anew.
        // The loop also ends when the child closes its output without a newline.
        while (out_text_.find('\n') == std::string::npos && read_some(out_, &out_text_)) {
        }
        // Whatever came after the newline stays in out_text_, so out() later shows the whole
        // output and not just what follows the first line.
        const auto newline = out_text_.find('\n');
        return newline == std::string::npos ? "" : out_text_.substr(0, newline);
    }
    // Waits for the program to end (10 s at most) and returns its exit
    // status, -1 when it did not end or ended by a signal.
    int wait() {
        // The pipes are emptied before the exit status is asked for, because a child blocked on a
        // full pipe would never get to its exit. Each loop ends at end of file, or after 10 s of
        // silence.
        while (read_some(err_, &err_text_)) {
        }
        while (read_some(out_, &out_text_)) {
        }
        int status = 0;
        // 1000 turns of 10 ms make the 10 s, counted after the pipes were drained.
        for (int i = 0; i < 1000; ++i) {
            // With WNOHANG waitpid returns 0 while the child still runs, so the loop can give up
            // on a child that hangs.
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Once reaped, the id may be given to another process, so the destructor must no
                // longer signal it.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The child still runs here and pid_ is kept, which leaves it to the destructor to kill
        // and reap it.
        return -1;
    }
    // To be called before wait has reaped the child: afterwards pid_ is -1, which kill takes as a
    // broadcast.
    void signal(int s) { ::kill(pid_, s); }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

  private:
    // One poll and one read of at most 4096 bytes. False stands for a timeout, end of file and an
    // error alike, so callers just stop reading.
    static bool read_some(int fd, std::string* text) {
        pollfd p{fd, POLLIN, 0};
        // A closed pipe also makes poll return a positive count; the read below then returns 0 and
        // ends the caller's loop.
        if (::poll(&p, 1, 10000) <= 0) return false;
        char buffer[4096];
        const ssize_t k = ::read(fd, buffer, sizeof buffer);
        if (k <= 0) return false;
        text->append(buffer, static_cast<std::size_t>(k));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
};

// The limit is two connections, so the clients a and b use it up and the third is turned away. A
// new server is started for each signal, since the signal ends it.
TEST(UaServer, ServesUntilASignalStopsIt) {
    for (int s : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(s == SIGINT ? "SIGINT" : "SIGTERM");
        Program server({"--port", "0", "--max-connections", "2"});
        const std::string url = server.first_line();
        // rfind with position 0 can match at the start alone, so this asks whether the URL begins
        // with the prefix, without searching the rest.
        ASSERT_EQ(url.rfind("opc.tcp://127.0.0.1:", 0), 0u) << url << server.err();
        {
            // The second argument false connects without a session; the log test below shows the
            // difference, as browse then gives BadSessionIdInvalid. The block ends these clients
            // before the signal is sent.
            Client a(url), b(url, false);
            ASSERT_EQ(a.connected, UA_STATUSCODE_GOOD);
            ASSERT_EQ(b.connected, UA_STATUSCODE_GOOD);
            EXPECT_EQ(a.browse(), UA_STATUSCODE_GOOD);
            EXPECT_EQ(a.translate(2), UA_STATUSCODE_GOOD);
            // Even without a session a client takes up a connection: b counts towards the two, and
            // this third one is refused at the transport level.
            Client refused(url, false);
            EXPECT_EQ(refused.connected, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES);
            EXPECT_EQ(UA_Client_closeSession(&a.c), UA_STATUSCODE_GOOD);
        }
        server.signal(s);
        EXPECT_EQ(server.wait(), 0) << server.err();
        EXPECT_NE(server.err().find(s == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
            << server.err();
        // Counted after wait, when the whole output has been read. One newline means that log
        // lines went to standard error and none slipped in beside the URL.
        EXPECT_EQ(std::count(server.out().begin(), server.out().end(), '\n'), 1) << "the URL alone: " << server.out();
    }
}

// A string node id of the demonstration namespace (2); it borrows the text.
UA_NodeId demo_id(std::string& s) {
    // The id points into s, so s has to outlive it and must not be changed or moved. For the same
    // reason the id must not be released with deleteMembers.
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 2;
    id.identifier.string = UA_String{static_cast<UA_Int32>(s.size()), reinterpret_cast<UA_Byte*>(s.data())};
    return id;
}

// The values of the nodes, read at once; the response is the caller's.
UA_ReadResponse read_values(Client& client, const std::vector<UA_NodeId>& nodes) {
    // The results come in the order of nodes, which lets callers pick them by index.
    std::vector<Client::ReadOf> what;
    for (const UA_NodeId& n : nodes) what.push_back({n, UA_ATTRIBUTEID_VALUE});
    UA_ReadResponse r;
    EXPECT_EQ(client.read(what, &r), UA_STATUSCODE_GOOD);
    // An EXPECT does not stop the function, so callers assert resultsSize themselves before they
    // index the results.
    EXPECT_EQ(r.resultsSize, static_cast<UA_Int32>(nodes.size()));
    return r;
}

// The status field counts only when its mask bit is set; an absent status means Good.
UA_StatusCode status_of(const UA_DataValue& dv) {
    return (dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) ? dv.status : UA_STATUSCODE_GOOD;
}

// The names stand in the order of the built-in type ids, so builtins[b - 1] is the type with id b,
// from Boolean with 1 to DiagnosticInfo with 25.
TEST(UaServer, ServesItsDemonstrationNamespaceOrNamespaceZeroAlone) {
    const char* builtins[] = {"Boolean",       "SByte",           "Byte",           "Int16",        "UInt16",
                              "Int32",         "UInt32",          "Int64",          "UInt64",       "Float",
                              "Double",        "String",          "DateTime",       "Guid",         "ByteString",
                              "XmlElement",    "NodeId",          "ExpandedNodeId", "StatusCode",   "QualifiedName",
                              "LocalizedText", "ExtensionObject", "DataValue",      "BaseDataType", "DiagnosticInfo"};
    Program server({"--port", "0"});
    const std::string url = server.first_line();
    ASSERT_EQ(url.rfind("opc.tcp://", 0), 0u) << server.err();
    Client client(url);
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    std::vector<std::string> ids;
    for (const char* b : builtins) {
        ids.push_back(std::string("Demo.Scalars.") + b);
        ids.push_back(std::string("Demo.Arrays.") + b);
    }
    // The 25 types gave 50 ids, so Matrix is at index 50, Writable at 51, Counter at 52 and Sine
    // at 53. The namespace array pushed below follows at 54.
    ids.insert(ids.end(), {"Demo.Matrix", "Demo.Writable", "Demo.Counter", "Demo.Sine"});
    std::vector<UA_NodeId> nodes;
    // This waits until ids is complete: the node ids borrow the text, and a vector that grew
    // afterwards could move the strings.
    for (std::string& id : ids) nodes.push_back(demo_id(id));
    nodes.push_back(srv::numeric_id(2255));
    UA_ReadResponse r = read_values(client, nodes);
    ASSERT_EQ(r.resultsSize, static_cast<UA_Int32>(nodes.size()));
    for (UA_UInt32 b = 1; b <= 25; ++b) {
        SCOPED_TRACE(builtins[b - 1]);
        // Scalars and arrays alternate. For b = 3, Byte, the scalar is result 4 and the array
        // result 5.
        const UA_DataValue& scalar = *r.results[2 * (b - 1)];
        const UA_DataValue& array = *r.results[2 * (b - 1) + 1];
        const UA_Byte type = b == 24 ? 6 : static_cast<UA_Byte>(b);  // BaseDataType holds an Int32
        // Good is 0, so the two codes joined by OR are Good only when both are.
        EXPECT_EQ(status_of(scalar) | status_of(array), UA_STATUSCODE_GOOD);
        // The whole mask equals the type id, which also shows that the array and dimensions bits
        // are clear.
        EXPECT_EQ(scalar.value.encodingMask, type) << "a scalar of the type";
        EXPECT_EQ(array.value.encodingMask, type | UA_VARIANT_ENCODINGMASKTYPE_ARRAY);
        EXPECT_EQ(array.value.arrayLength, 3);
    }
    const UA_Variant& matrix = r.results[50]->value;
    ASSERT_EQ(matrix.arrayDimensionsLength, 2);
    // Both dimensions in one number: 2 * 10 + 3 = 23.
    EXPECT_EQ(*matrix.arrayDimensions[0] * 10 + *matrix.arrayDimensions[1], 23) << "2 x 3";
    // Taken out by value, because the response it lies in is released before the second read.
    const UA_UInt32 counter = *static_cast<UA_UInt32*>(r.results[52]->value.data[0]);
    const UA_Double sine = *static_cast<UA_Double*>(r.results[53]->value.data[0]);
    EXPECT_TRUE(sine >= -1.0 && sine <= 1.0) << sine;
    const UA_Variant& namespaces = r.results[54]->value;
    ASSERT_EQ(namespaces.arrayLength, 3);
    // Index 2 is the demonstration namespace. The text is not zero-terminated, so the 16
    // characters of the expected name are copied by count.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<UA_String*>(namespaces.data[2])->data), 16),
              "urn:uatypes:demo");
    UA_ReadResponse_deleteMembers(&r);
    // A little over a second, so that a counter stepping once a second has moved at least once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    r = read_values(client, {demo_id(ids[52])});
    ASSERT_EQ(r.resultsSize, 1);
    EXPECT_GT(*static_cast<UA_UInt32*>(r.results[0]->value.data[0]), counter) << "the counter moves each second";
    UA_ReadResponse_deleteMembers(&r);

    // The first server is still running; port 0 gives each its own port.
    Program bare({"--port", "0", "--no-demo"});
    const std::string bare_url = bare.first_line();
    Client plain(bare_url);
    ASSERT_EQ(plain.connected, UA_STATUSCODE_GOOD);
    // The same id of namespace 2 that was read above must be unknown here, while the namespace
    // array shrinks from three entries to two.
    r = read_values(plain, {srv::numeric_id(2255), demo_id(ids[52])});
    ASSERT_EQ(r.resultsSize, 2);
    EXPECT_EQ(r.results[0]->value.arrayLength, 2) << "namespace zero and the server's own";
    EXPECT_EQ(status_of(*r.results[1]), UA_STATUSCODE_BADNODEIDUNKNOWN);
    UA_ReadResponse_deleteMembers(&r);
}

// These runs must end by themselves, as no signal is sent. Status 0 goes with help and version, 2
// with wrong usage and 1 with a start that failed. The text of the certificate case depends on
// whether the build has security.
TEST(UaServer, UsageAndStartErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // found in standard output
        const char* err;  // found in standard error
    } cases[] = {
        {{"--help"}, 0, "usage: ua-server", ""},
        {{"--version"}, 0, "ua-server " UA_VERSION_STRING "\n", ""},
        {{"--port", "65536"}, 2, "", "--port takes a number"},
        {{"--port"}, 2, "", "option --port needs a value\nTry 'ua-server --help'"},
        {{"--port=65536"}, 2, "", "--port takes a number"},
        {{"--max-connections", "0"}, 2, "", "--max-connections takes"},
        {{"--bogus"}, 2, "", "unknown option --bogus\nTry 'ua-server --help' for more information.\n"},
        {{"--no-demo=1"}, 2, "", "option --no-demo takes no value\n"},
        {{"--port", "0", "extra"}, 2, "", "unexpected argument extra\n"},
        {{"--log-level", "loud"}, 2, "", "--log-level takes error, warning, info or debug"},
        {{"--log-level"}, 2, "", "option --log-level needs a value\n"},
        {{"--users", "users.txt"}, 2, "", "--users takes the server's --certificate, --private-key and --pki"},
        {{"--certificate", "c.der", "--private-key", "k.der"}, 2, "", "--certificate, --private-key and --pki go together"},
        {{"--no-anonymous"}, 2, "", "--no-anonymous leaves no one to log in"},
        {{"--users", "/nonexistent/users", "--certificate", "/nonexistent/c.der", "--private-key", "/nonexistent/k",
          "--pki", "/nonexistent/pki"},
         1,
         "",
         UA_TEST_SECURITY ? "cannot read the certificate /nonexistent/c.der" : "this build has no security"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        Program p(k.args);
        EXPECT_EQ(p.wait(), k.status);
        EXPECT_NE(p.out().find(k.out), std::string::npos) << p.out();
        EXPECT_NE(p.err().find(k.err), std::string::npos) << p.err();
    }
    // A port that is taken.
    Program first({"--port", "0"});
    const std::string url = first.first_line();
    const std::string port = url.substr(url.rfind(':') + 1);
    Program second({"--port", port, "--host", "localhost"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("cannot listen on 127.0.0.1 port " + port + ": port " + port + " is in use\n"),
              std::string::npos)
        << second.err();
    // The first server must have come through the second one's failed start unharmed and still
    // stop with status 0.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST(UaServer, LogsOnStandardErrorAtTheLevelAsked) {
    struct Case {
        std::vector<std::string> level;
        std::vector<const char*> present, absent;
    } cases[] = {
        {{},
         {"ua-server: info network: listening on opc.tcp://127.0.0.1:", "ua-server: info network: connection 1 from ",
          "ua-server: info session: session ns=1;g=", "ua-server: warning services: UA_BrowseRequest"},
         {"ua-server: debug"}},
        {{"--log-level", "debug"}, {"ua-server: debug services: UA_BrowseRequest on secure channel"}, {}},
        {{"--log-level", "warning"}, {"refused: BadSessionIdInvalid"}, {"ua-server: info", "ua-server: debug"}},
        {{"--log-level", "error"}, {}, {"ua-server: warning", "ua-server: info", "ua-server: debug"}},
    };
    for (const Case& k : cases) {
        // A level that is not empty holds the option and then its value, so index 1 is the level's
        // name.
        SCOPED_TRACE(k.level.empty() ? "default" : k.level[1]);
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), k.level.begin(), k.level.end());
        Program server(args);
        const std::string url = server.first_line();
        ASSERT_EQ(url.rfind("opc.tcp://", 0), 0u) << server.err();
        {
            // One client with a session and one without produce both kinds of line: a served
            // browse and a refused one, which is logged as a warning.
            Client with(url), without(url, false);
            EXPECT_EQ(with.browse(), UA_STATUSCODE_GOOD);
            EXPECT_EQ(without.browse(), UA_STATUSCODE_BADSESSIONIDINVALID);
        }
        server.signal(SIGTERM);
        // The log is complete only after this call, so the searches below must follow it.
        EXPECT_EQ(server.wait(), 0);
        for (const char* p : k.present) EXPECT_NE(server.err().find(p), std::string::npos) << p << "\n" << server.err();
        for (const char* a : k.absent) EXPECT_EQ(server.err().find(a), std::string::npos) << a << "\n" << server.err();
        // The stop message is expected at every level of the table, even at error, where the info
        // and warning lines are absent.
        EXPECT_NE(server.err().find("stopped by SIGTERM"), std::string::npos);
    }
}

// The client's calls of one operation each, against ua-server's
// demonstration namespace: each one's code and what it filled in.
TEST(UaServer, ServesTheClientsOneOperationCalls) {
    Program server({"--port", "0"});
    const std::string url = server.first_line();
    ASSERT_EQ(url.rfind("opc.tcp://", 0), 0u) << server.err();
    Client client(url);
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    UA_Client* c = &client.c;
    // The node ids below borrow these strings, which therefore stay unchanged until the end of the
    // test.
    std::string writable = "Demo.Writable", counter = "Demo.Counter", demo = "Demo", calculator = "Demo.Calculator",
                add = "Demo.Calculator.Add", missing = "Demo.Missing";
    const UA_NodeId w = demo_id(writable), n = demo_id(counter), d = demo_id(demo), calc = demo_id(calculator),
                    sum = demo_id(add), unknown = demo_id(missing);

    // The variants borrow these values as well, so they have to live as long as the variants do.
    UA_Int32 seven = 7;
    UA_Double a = 2.5, b = 4.0;
    UA_String text{2, reinterpret_cast<UA_Byte*>(const_cast<char*>("no"))};
    UA_Variant v_int, v_a, v_b, v_text;
    for (UA_Variant* v : {&v_int, &v_a, &v_b, &v_text}) UA_Variant_init(v);
    UA_Variant_borrowSetValue(&v_int, UA_INT32, &seven);
    UA_Variant_borrowSetValue(&v_a, UA_DOUBLE, &a);
    UA_Variant_borrowSetValue(&v_b, UA_DOUBLE, &b);
    UA_Variant_borrowSetValue(&v_text, UA_STRING, &text);
    UA_Variant* both[2] = {&v_a, &v_b};

    // Each call fills a record left as garbage before it: the call
    // initialises it, and what is left is released whatever the code.
    enum Filled { kNothing, kVariant, kDataValue, kCallResult, kBrowseResult, kPathResult };
    struct Case {
        const char* what;
        std::function<UA_StatusCode()> call;
        UA_StatusCode status;
        Filled filled;
    };
    // Raw storage shared by all the cases. It holds one result at a time, so each result is
    // released before the next call overwrites it.
    alignas(8) unsigned char record[512];
    auto garbage = [&]() -> void* {
        // The pattern turns pointers and lengths into nonsense, so a call that left a field unset
        // would show in the checks or in the release.
        std::memset(record, 0xA5, sizeof record);
        return record;
    };
    auto* dv = reinterpret_cast<UA_DataValue*>(record);
    auto* var = reinterpret_cast<UA_Variant*>(record);
    auto* call = reinterpret_cast<UA_CallMethodResult*>(record);
    auto* browse = reinterpret_cast<UA_BrowseResult*>(record);
    auto* path = reinterpret_cast<UA_BrowsePathResult*>(record);
    static_assert(sizeof(UA_DataValue) <= sizeof record && sizeof(UA_BrowseResult) <= sizeof record);

    UA_QualifiedName demo_name{2, {4, reinterpret_cast<UA_Byte*>(demo.data())}};
    // The first 7 characters of \"Demo.Missing\", which is \"Demo.Mi\", a name that nothing under
    // Objects has.
    UA_QualifiedName wrong_name{2, {7, reinterpret_cast<UA_Byte*>(missing.data())}};
    auto translate = [&](const UA_QualifiedName& target) {
        UA_RelativePathElement element;
        UA_RelativePathElement_init(&element);
        element.referenceTypeId = srv::numeric_id(35);  // Organizes
        element.targetName = target;
        // The path borrows this array and the element on the stack, which is enough because the
        // call ends before they do.
        UA_RelativePathElement* elements[1] = {&element};
        UA_BrowsePath p;
        p.startingNode = srv::numeric_id(85);  // Objects
        p.relativePath = UA_RelativePath{1, elements};
        garbage();
        return UA_Client_translate(c, &p, path);
    };
    // With per_round 0 the browse is done in one round; with 1 the client has to fetch the
    // references one at a time and join them.
    auto browse_of = [&](const UA_NodeId& node, UA_UInt32 per_round) {
        UA_BrowseDescription bd;
        UA_BrowseDescription_init(&bd);
        bd.nodeId = node;
        bd.browseDirection = 0;  // forward
        bd.resultMask = 63;
        garbage();
        return UA_Client_browse(c, &bd, per_round, 0, browse);
    };
    // A size of 0 compares no bytes and so checks the type alone, which suits a value not known
    // beforehand. The ASSERT leaves only this lambda, not the test.
    auto check_variant = [&](UA_Int32 type, const void* value, std::size_t size) {
        ASSERT_EQ(var->vt, &UA_[type]);
        EXPECT_EQ(std::memcmp(var->data[0], value, size), 0);
    };
    auto target_of = [](const UA_ReferenceDescription& r) {
        const UA_NodeId& id = r.nodeId.nodeId;
        // The two high bits of the encoding byte are flags of an expanded node id, so they are
        // masked off before the kind of id is compared.
        if ((id.encodingByte & 0x3F) != UA_NODEIDTYPE_STRING) return std::to_string(id.identifier.numeric);
        return std::string(reinterpret_cast<const char*>(id.identifier.string.data), id.identifier.string.length);
    };
    // Filled by the browse in one round and compared by the case after it, so these two must keep
    // their order. The write likewise has to come before the case that reads 7 back.
    std::string all_at_once;
    const Case cases[] = {
        {"readValue of a variable",
         [&] {
             garbage();
             const UA_StatusCode s = UA_Client_readValue(c, &w, var);
             check_variant(UA_INT32, &seven, 0);
             return s;
         },
         UA_STATUSCODE_GOOD, kVariant},
        {"writeValue of an Int32", [&] { return UA_Client_writeValue(c, &w, &v_int); }, UA_STATUSCODE_GOOD, kNothing},
        {"readValue reads it back",
         [&] {
             garbage();
             const UA_StatusCode s = UA_Client_readValue(c, &w, var);
             check_variant(UA_INT32, &seven, sizeof seven);
             return s;
         },
         UA_STATUSCODE_GOOD, kVariant},
        {"readValue of an unknown node",
         [&] {
             garbage();
             const UA_StatusCode s = UA_Client_readValue(c, &unknown, var);
             EXPECT_EQ(var->vt, &UA_[UA_INVALIDTYPE]) << "left empty";
             EXPECT_EQ(var->data, nullptr);
             return s;
         },
         UA_STATUSCODE_BADNODEIDUNKNOWN, kVariant},
        {"readValue of an object, which has none",
         [&] {
             garbage();
             return UA_Client_readValue(c, &d, var);
         },
         UA_STATUSCODE_BADATTRIBUTEIDINVALID, kVariant},
        {"readAttribute BrowseName",
         [&] {
             garbage();
             const UA_StatusCode s = UA_Client_readAttribute(c, &w, 3, dv);
             EXPECT_EQ(dv->value.vt, &UA_[UA_QUALIFIEDNAME]);
             return s;
         },
         UA_STATUSCODE_GOOD, kDataValue},
        {"readAttribute of no attribute",
         [&] {
             garbage();
             return UA_Client_readAttribute(c, &w, 99, dv);
         },
         UA_STATUSCODE_BADATTRIBUTEIDINVALID, kDataValue},
        {"read, the former name",
         [&] {
             garbage();
             return UA_Client_read(c, &unknown, 13, dv);
         },
         UA_STATUSCODE_BADNODEIDUNKNOWN, kDataValue},
        {"writeValue of the wrong type", [&] { return UA_Client_writeValue(c, &w, &v_text); },
         UA_STATUSCODE_BADTYPEMISMATCH, kNothing},
        {"writeValue of a variable that is only read", [&] { return UA_Client_writeValue(c, &n, &v_int); },
         UA_STATUSCODE_BADNOTWRITABLE, kNothing},
        {"call of Add",
         [&] {
             garbage();
             const UA_StatusCode s = UA_Client_call(c, &calc, &sum, 2, both, call);
             EXPECT_EQ(call->outputArgumentsSize, 1);
             if (call->outputArgumentsSize == 1) {
                 // 2.5 + 4.0 is exact in binary, so the sum can be compared with 6.5 directly.
                 EXPECT_EQ(*static_cast<UA_Double*>(call->outputArguments[0]->data[0]), 6.5);
             }
             return s;
         },
         UA_STATUSCODE_GOOD, kCallResult},
        {"call with an argument missing",
         [&] {
             garbage();
             // The same two variants with a count of 1, so b is not passed.
             return UA_Client_call(c, &calc, &sum, 1, both, call);
         },
         UA_STATUSCODE_BADARGUMENTSMISSING, kCallResult},
        {"call of a method that is not there",
         [&] {
             garbage();
             return UA_Client_call(c, &calc, &unknown, 0, nullptr, call);
         },
         UA_STATUSCODE_BADMETHODINVALID, kCallResult},
        {"browse in one round",
         [&] {
             const UA_StatusCode s = browse_of(d, 0);
             EXPECT_GT(browse->referencesSize, 3);
             EXPECT_EQ(browse->continuationPoint.length, -1);
             for (UA_Int32 i = 0; i < browse->referencesSize; ++i)
                 all_at_once += target_of(*browse->references[i]) + " ";
             return s;
         },
         UA_STATUSCODE_GOOD, kBrowseResult},
        {"browse one reference a round finds the same",
         [&] {
             const UA_StatusCode s = browse_of(d, 1);
             std::string rounds;
             for (UA_Int32 i = 0; i < browse->referencesSize; ++i) rounds += target_of(*browse->references[i]) + " ";
             EXPECT_EQ(rounds, all_at_once);
             EXPECT_LE(browse->continuationPoint.length, 0) << "no point left";
             return s;
         },
         UA_STATUSCODE_GOOD, kBrowseResult},
        {"browse of an unknown node", [&] { return browse_of(unknown, 0); }, UA_STATUSCODE_BADNODEIDUNKNOWN,
         kBrowseResult},
        {"translate Objects/Demo",
         [&] {
             const UA_StatusCode s = translate(demo_name);
             EXPECT_EQ(path->targetsSize, 1);
             if (path->targetsSize == 1) {
                 const UA_NodeId& t = path->targets[0]->targetId.nodeId;
                 EXPECT_EQ(t.namespace_, 2);
                 EXPECT_EQ(std::string(reinterpret_cast<char*>(t.identifier.string.data), t.identifier.string.length),
                           "Demo");
             }
             return s;
         },
         UA_STATUSCODE_GOOD, kPathResult},
        {"translate to a name that is not there", [&] { return translate(wrong_name); }, UA_STATUSCODE_BADNOMATCH,
         kPathResult},
        {"a null argument",
         [&] {
             garbage();
             const UA_StatusCode s = UA_Client_readValue(c, nullptr, var);
             EXPECT_EQ(var->vt, &UA_[UA_INVALIDTYPE]);
             return s;
         },
         UA_STATUSCODE_BADINVALIDARGUMENT, kVariant},
    };
    auto release = [&](Filled f) {
        switch (f) {
            case kVariant:
                UA_Variant_deleteMembers(var);
                break;
            case kDataValue:
                UA_DataValue_deleteMembers(dv);
                break;
            case kCallResult:
                UA_CallMethodResult_deleteMembers(call);
                break;
            case kBrowseResult:
                UA_BrowseResult_deleteMembers(browse);
                break;
            case kPathResult:
                UA_BrowsePathResult_deleteMembers(path);
                break;
            case kNothing:
                break;
        }
    };
    // Released after failures too, which works only if a failing call has initialised its record.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), k.status);
        release(k.filled);
    }

    // Without a connection every call says so.
    UA_Client_disconnect(c);
    garbage();
    EXPECT_EQ(UA_Client_readValue(c, &w, var), UA_STATUSCODE_BADSERVERNOTCONNECTED);
    UA_Variant_deleteMembers(var);
    EXPECT_EQ(translate(demo_name), UA_STATUSCODE_BADSERVERNOTCONNECTED);
    UA_BrowsePathResult_deleteMembers(path);
    for (UA_Variant* v : {&v_int, &v_a, &v_b, &v_text}) UA_Variant_deleteMembers(v);
}

}  // namespace
