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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "ua_version.h"

extern char** environ;

namespace {

using srv::Client;

// ua-server running with its standard output and error on pipes.
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        args.insert(args.begin(), UA_SERVER_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, UA_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " UA_SERVER_PROGRAM);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // The first line of its standard output, or "" when none came in 10 s.
    std::string first_line() {
        while (out_text_.find('\n') == std::string::npos && read_some(out_, &out_text_)) {
        }
        const auto newline = out_text_.find('\n');
        return newline == std::string::npos ? "" : out_text_.substr(0, newline);
    }
    // Waits for the program to end (10 s at most) and returns its exit
    // status, -1 when it did not end or ended by a signal.
    int wait() {
        while (read_some(err_, &err_text_)) {
        }
        while (read_some(out_, &out_text_)) {
        }
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void signal(int s) { ::kill(pid_, s); }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

  private:
    static bool read_some(int fd, std::string* text) {
        pollfd p{fd, POLLIN, 0};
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

TEST(UaServer, ServesUntilASignalStopsIt) {
    for (int s : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(s == SIGINT ? "SIGINT" : "SIGTERM");
        Program server({"--port", "0", "--max-connections", "2"});
        const std::string url = server.first_line();
        ASSERT_EQ(url.rfind("opc.tcp://127.0.0.1:", 0), 0u) << url << server.err();
        {
            Client a(url), b(url, false);
            ASSERT_EQ(a.connected, UA_STATUSCODE_GOOD);
            ASSERT_EQ(b.connected, UA_STATUSCODE_GOOD);
            EXPECT_EQ(a.browse(), UA_STATUSCODE_GOOD);
            EXPECT_EQ(a.translate(2), UA_STATUSCODE_GOOD);
            Client refused(url, false);
            EXPECT_EQ(refused.connected, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES);
            EXPECT_EQ(UA_Client_closeSession(&a.c), UA_STATUSCODE_GOOD);
        }
        server.signal(s);
        EXPECT_EQ(server.wait(), 0) << server.err();
        EXPECT_NE(server.err().find(s == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
            << server.err();
        EXPECT_EQ(std::count(server.out().begin(), server.out().end(), '\n'), 1) << "the URL alone: " << server.out();
    }
}

// A string node id of the demonstration namespace (2); it borrows the text.
UA_NodeId demo_id(std::string& s) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 2;
    id.identifier.string = UA_String{static_cast<UA_Int32>(s.size()), reinterpret_cast<UA_Byte*>(s.data())};
    return id;
}

// The values of the nodes, read at once; the response is the caller's.
UA_ReadResponse read_values(Client& client, const std::vector<UA_NodeId>& nodes) {
    std::vector<Client::ReadOf> what;
    for (const UA_NodeId& n : nodes) what.push_back({n, UA_ATTRIBUTEID_VALUE});
    UA_ReadResponse r;
    EXPECT_EQ(client.read(what, &r), UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.resultsSize, static_cast<UA_Int32>(nodes.size()));
    return r;
}

UA_StatusCode status_of(const UA_DataValue& dv) {
    return (dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) ? dv.status : UA_STATUSCODE_GOOD;
}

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
    ids.insert(ids.end(), {"Demo.Matrix", "Demo.Writable", "Demo.Counter", "Demo.Sine"});
    std::vector<UA_NodeId> nodes;
    for (std::string& id : ids) nodes.push_back(demo_id(id));
    nodes.push_back(srv::numeric_id(2255));
    UA_ReadResponse r = read_values(client, nodes);
    ASSERT_EQ(r.resultsSize, static_cast<UA_Int32>(nodes.size()));
    for (UA_UInt32 b = 1; b <= 25; ++b) {
        SCOPED_TRACE(builtins[b - 1]);
        const UA_DataValue& scalar = *r.results[2 * (b - 1)];
        const UA_DataValue& array = *r.results[2 * (b - 1) + 1];
        const UA_Byte type = b == 24 ? 6 : static_cast<UA_Byte>(b);  // BaseDataType holds an Int32
        EXPECT_EQ(status_of(scalar) | status_of(array), UA_STATUSCODE_GOOD);
        EXPECT_EQ(scalar.value.encodingMask, type) << "a scalar of the type";
        EXPECT_EQ(array.value.encodingMask, type | UA_VARIANT_ENCODINGMASKTYPE_ARRAY);
        EXPECT_EQ(array.value.arrayLength, 3);
    }
    const UA_Variant& matrix = r.results[50]->value;
    ASSERT_EQ(matrix.arrayDimensionsLength, 2);
    EXPECT_EQ(*matrix.arrayDimensions[0] * 10 + *matrix.arrayDimensions[1], 23) << "2 x 3";
    const UA_UInt32 counter = *static_cast<UA_UInt32*>(r.results[52]->value.data[0]);
    const UA_Double sine = *static_cast<UA_Double*>(r.results[53]->value.data[0]);
    EXPECT_TRUE(sine >= -1.0 && sine <= 1.0) << sine;
    const UA_Variant& namespaces = r.results[54]->value;
    ASSERT_EQ(namespaces.arrayLength, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<UA_String*>(namespaces.data[2])->data), 16),
              "urn:uatypes:demo");
    UA_ReadResponse_deleteMembers(&r);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    r = read_values(client, {demo_id(ids[52])});
    ASSERT_EQ(r.resultsSize, 1);
    EXPECT_GT(*static_cast<UA_UInt32*>(r.results[0]->value.data[0]), counter) << "the counter moves each second";
    UA_ReadResponse_deleteMembers(&r);

    Program bare({"--port", "0", "--no-demo"});
    const std::string bare_url = bare.first_line();
    Client plain(bare_url);
    ASSERT_EQ(plain.connected, UA_STATUSCODE_GOOD);
    r = read_values(plain, {srv::numeric_id(2255), demo_id(ids[52])});
    ASSERT_EQ(r.resultsSize, 2);
    EXPECT_EQ(r.results[0]->value.arrayLength, 2) << "namespace zero and the server's own";
    EXPECT_EQ(status_of(*r.results[1]), UA_STATUSCODE_BADNODEIDUNKNOWN);
    UA_ReadResponse_deleteMembers(&r);
}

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
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
