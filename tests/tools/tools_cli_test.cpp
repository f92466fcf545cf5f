// The tools as a user runs them: each case a command line, the exit status
// and the first line of standard output or error (a regular expression);
// usage errors say what was wrong on one line and point to --help on the
// next. ua-client talks to a ua-server started for the suite on a free
// port, named by a host name; --json documents go through node's JSON
// parser and a check of what they hold. The bash completion runs in bash
// with a stand-in for bash-completion's _init_completion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "ua_version.h"

// Runs the command line programs as child processes and compares their exit status and output with
// tables of expectations. run() spawns a program with both output streams on pipes and returns a
// Result, from which line() picks single lines to check. ToolsCli starts one Server for its whole
// suite and words() puts that server's URL and port into the arguments, so its tests share the
// server's state, and a value written by one row is there for later rows. The completion test
// needs no server and runs bash scripts through the same run().
extern char** environ;

namespace {

// A program that could not be started keeps the default status of -1 as well. The tables expect 0
// to 3, so each of these failures shows up as a status mismatch.
struct Result {
    int status = -1;  // the exit status; -1 when killed or out of time
    std::string out, err;
};

// Runs the program with the arguments and stdin from /dev/null, for 30 s at
// most.
Result run(const std::string& program, const std::vector<std::string>& args) {
    Result r;
    int out[2], err[2];
    // Close-on-exec keeps the raw pipe ends out of the child: only the copies that adddup2 makes
    // as descriptors 1 and 2 survive the exec, because a duplicate does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // argv points into the strings of words, so words is filled completely before a pointer is
    // taken; a later insertion could move the strings. posix_spawn also needs the null pointer
    // that ends the list.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child inherits the test's environment through environ. A failed start is only noted at
    // this point, so that the pipe ends are closed on both paths.
    const bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&r.out, &r.err};
    // open counts the streams that have not reached their end. Both are drained in one loop,
    // because a program that fills one pipe while the test waits on the other would block. When
    // the program did not start, open begins at 0 and the loop is skipped.
    for (int open = started ? 2 : 0; open > 0 && std::chrono::steady_clock::now() < deadline;) {
        // Waits a second at most, so the deadline is looked at again even when the program prints
        // nothing. A timeout (0) and an interrupted call (-1) both just go round again.
        if (::poll(fds, 2, 1000) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: once the child's end is closed and the
            // pipe is empty, poll may report POLLHUP alone, and the read that returns 0 is what
            // ends the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t k = ::read(fds[i].fd, buffer, sizeof buffer);
            if (k > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(k));
            } else {
                // poll ignores entries with a negative descriptor, so a finished stream no longer
                // wakes the loop. out and err still hold the real descriptors for the closing
                // below.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (!started) return r;
    int status = 0;
    // Past the deadline the program may still be running, and the waitpid that follows blocks
    // until it ends, so it is killed first.
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A program that exits with 3 gives 3. One ended by a signal, such as the SIGKILL above, has
    // no exit status and gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Line n of the text, counted from 0, without its newline; empty when there is no such line. For
// "a\nb" and n = 1 the newline at index 1 moves start to 2, and the result is "b".
std::string line(const std::string& text, std::size_t n) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos || start >= text.size()) return "";
    // On a last line without a newline find gives npos, and npos - start is still more than what
    // is left, so substr takes the rest.
    return text.substr(start, text.find('\n', start) - start);
}

// A ua-server for the suite: its URL and port once it listens.
class Server {
  public:
    // Leaves url and port empty when the pipe, the start or the wait for output fails. The
    // constructor reports nothing itself; ToolsCli::SetUp turns a missing URL into a test failure.
    Server() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Port 0 lets the system choose a free port, so the actual number is known only from the
        // line the server prints.
        char* argv[] = {const_cast<char*>(UA_SERVER_PROGRAM), const_cast<char*>("--host"),
                        const_cast<char*>("localhost"), const_cast<char*>("--port=0"), nullptr};
        // Resetting pid_ after a failed start makes the read loop below and the destructor skip
        // their work.
        if (posix_spawn(&pid_, UA_SERVER_PROGRAM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The URL is the first line of the server's output, read a byte at a time up to the
        // newline. Each wait for a byte is limited to 10 s, and a server that exits early ends the
        // loop through a read of 0.
        pollfd p{out[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') url += c;
        ::close(out[0]);
        port = url.substr(url.rfind(':') + 1);
    }
    ~Server() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string url, port;

  private:
    pid_t pid_ = -1;
};

class ToolsCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new Server; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // rfind with position 0 can match only at the start, so this tests the prefix. A fatal failure
    // in SetUp makes GoogleTest skip the test body, so no row runs against a server that did not
    // start.
    void SetUp() override { ASSERT_EQ(server_->url.rfind("opc.tcp://127.0.0.1:", 0), 0u) << server_->url; }

    // The words with URL and PORT for the server's.
    static std::vector<std::string> words(std::vector<std::string> args) {
        for (std::string& a : args) {
            if (a == "URL") a = server_->url;
            if (a == "PORT") a = server_->port;
            // PORT inside a longer word is replaced as well: --port=PORT would become
            // --port=40123. URL is replaced only as a whole word.
            const auto at = a.find("PORT");
            if (at != std::string::npos && a != server_->port) a.replace(at, 4, server_->port);
        }
        return args;
    }
    static Server* server_;
};
Server* ToolsCli::server_ = nullptr;

const std::string kDump = UA_DUMP_PROGRAM;
const std::string kClient = UA_CLIENT_PROGRAM;
const std::string kServer = UA_SERVER_PROGRAM;
const std::string kHex = std::string(UA_DUMP_DATA) + "/browse_response.hex";
const std::string kTry = "^Try '(ua-dump|ua-client|ua-server) --help' for more information\\.$";

// Rows run in order against the shared server: the write of -42 to Demo.Writable has to come
// before the row that reads -42 back. The row with PORT asks a second ua-server for the port that
// the suite's server holds, so it fails with 1 only while that one is listening.
TEST_F(ToolsCli, CommandLines) {
    struct Case {
        const std::string& program;
        std::vector<std::string> args;
        // In these rows 0 is success, 1 a failure to connect or listen, 2 a usage error and 3 a
        // request that the server refused.
        int status;
        bool on_stdout;     // the line checked is standard output's, else standard error's
        const char* first;  // the first line
        // Status 2 before anything is sent: the message, then a pointer
        // to --help. A value that the server's types refuse gets none.
        bool before_sending = true;
    } cases[] = {
        {kDump, {"--help"}, 0, true, "^usage: ua-dump \\[--hex\\] \\[--json\\] TYPE \\[FILE\\]$"},
        {kDump, {"-h"}, 0, true, "^usage: ua-dump "},
        {kDump, {"--version"}, 0, true, "^ua-dump " UA_VERSION_STRING "$"},
        {kDump, {"--bogus", "Int32"}, 2, false, "^ua-dump: unknown option --bogus$"},
        {kDump, {"-x"}, 2, false, "^ua-dump: unknown option -x$"},
        {kDump, {"--hex=yes", "Int32"}, 2, false, "^ua-dump: option --hex takes no value$"},
        {kDump, {}, 2, false, "^ua-dump: no TYPE given$"},
        {kDump, {"Int32", "a", "b"}, 2, false, "^ua-dump: unexpected argument b$"},
        {kDump, {"--hex", "BrowseResponse", kHex}, 0, true, "^BrowseResponse$"},
        {kDump, {"BrowseResponse", "--hex", kHex}, 0, true, "^BrowseResponse$"},
        {kServer, {"--help"}, 0, true, "^usage: ua-server "},
        {kServer, {"--version"}, 0, true, "^ua-server " UA_VERSION_STRING "$"},
        {kServer, {"--frob"}, 2, false, "^ua-server: unknown option --frob$"},
        {kServer, {"--port=x"}, 2, false, "^ua-server: --port takes a number from 0 to 65535$"},
        {kServer, {"--max-connections"}, 2, false, "^ua-server: option --max-connections needs a value$"},
        {kServer,
         {"--port", "PORT"},
         1,
         false,
         "^ua-server: cannot listen on 127\\.0\\.0\\.1 port [0-9]+: port [0-9]+ is in use$"},
        {kClient, {"--help"}, 0, true, "^usage: ua-client \\[OPTION\\.\\.\\.\\] URL COMMAND \\[ARGS\\]$"},
        {kClient, {"--version"}, 0, true, "^ua-client " UA_VERSION_STRING "$"},
        {kClient, {"--bogus", "URL", "endpoints"}, 2, false, "^ua-client: unknown option --bogus$"},
        {kClient, {"URL", "frobnicate"}, 2, false, "^ua-client: unknown command \"frobnicate\"$"},
        {kClient,
         {"URL", "read"},
         2,
         false,
         "^ua-client: usage: ua-client \\[OPTION\\.\\.\\.\\] URL read NODEID \\[ATTRIBUTE\\]$"},
        {kClient, {"URL"}, 2, false, "^ua-client: no command given"},
        {kClient, {"--timeout=0", "URL", "endpoints"}, 2, false, "^ua-client: --timeout takes a number$"},
        {kClient,
         {"URL", "endpoints", "--value"},
         2,
         false,
         "^ua-client: an option that endpoints does not take: --value$"},
        {kClient, {"URL", "read", "i=85", "--json=1"}, 2, false, "^ua-client: option --json takes no value$"},
        {kClient,
         {"URL", "browse", "i=85", "--reference-type", "NoSuchType"},
         2,
         false,
         "^ua-client: --reference-type takes a reference type of namespace zero by name"},
        {kClient,
         {"opc.tcp://127.0.0.1:1", "endpoints"},
         1,
         false,
         "^ua-client: cannot connect to opc\\.tcp://127\\.0\\.0\\.1:1: BadConnectionRejected \\(0x80AC0000\\): the "
         "connection was refused"},
        {kClient,
         {"opc.tcp://127.0.0.2/x", "endpoints"},
         1,
         false,
         "^ua-client: cannot connect to opc\\.tcp://127\\.0\\.0\\.2:4840/x: BadConnectionRejected"},
        {kClient, {"URL", "endpoints"}, 0, true, "^URL +MODE +POLICY +TOKENS +THUMBPRINT$"},
        {kClient, {"--verbose", "URL", "endpoints"}, 0, true, "^GetEndpointsResponse$"},
        {kClient, {"URL", "read", "i=2259"}, 0, true, "^ReadResponse$"},
        {kClient, {"URL", "read", "i=2259", "--value"}, 0, true, "^Running$"},
        {kClient, {"URL", "read", "i=85", "NodeClass", "--value"}, 0, true, "^Object$"},
        {kClient, {"URL", "read", "i=85", "BrowseName", "--value"}, 0, true, "^0:\"Objects\"$"},
        {kClient, {"URL", "read", "i=2255", "--value"}, 0, true, "^http://opcfoundation\\.org/UA/$"},
        {kClient, {"URL", "write", "ns=2;s=Demo.Writable", "-42"}, 0, true, "^Write Int32: Good \\(0x00000000\\)$"},
        {kClient, {"URL", "read", "--value", "--", "ns=2;s=Demo.Writable"}, 0, true, "^-42$"},
        // Names on input: the server refuses what it gets, but only once
        // the name has been read as its value.
        {kClient,
         {"URL", "write", "ns=2;s=Demo.Writable", "BadNodeIdUnknown", "--type", "StatusCode"},
         3,
         false,
         "^ua-client: Write failed: BadTypeMismatch"},
        {kClient, {"URL", "write", "i=1", "BadNoSuchName", "--type", "StatusCode"}, 2, false, "is no StatusCode"},
        {kClient, {"URL", "write", "i=2259", "Running"}, 3, false, "^ua-client: Write failed: BadNotWritable"},
        {kClient, {"URL", "write", "i=2259", "Flying"}, 2, false, "^ua-client: \"Flying\" is no Int32", false},
        {kClient,
         {"URL", "browse", "i=85", "--reference-type=Organizes", "--node-class-mask", "Object,Variable"},
         0,
         true,
         "^BrowseResponse$"},
        {kClient, {"URL", "tree", "i=85", "--depth=1"}, 0, true, "^Objects  i=85  Object$"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = words(c.args);
        std::string shown = c.program.substr(c.program.rfind('/') + 1);
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        const Result r = run(c.program, args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string first = line(c.on_stdout ? r.out : r.err, 0);
        // regex_search accepts a match anywhere in the line, so a row is strict only as far as its
        // ^ and $ make it; "is no StatusCode" passes wherever it stands.
        EXPECT_TRUE(std::regex_search(first, std::regex(c.first))) << "first line: " << first;
        // A usage error: the message, then where the usage is, and no more.
        if (c.status == 2 && c.before_sending) {
            EXPECT_TRUE(std::regex_search(line(r.err, 1), std::regex(kTry))) << r.err;
            EXPECT_EQ(line(r.err, 2), "") << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// The JSON documents, each checked by a JavaScript expression over the
// parsed document d.
TEST_F(ToolsCli, JsonOutputs) {
    // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing. That and an
    // empty path both mean there is no node, and the test is skipped, not failed.
    if (std::string(UA_NODE_PROGRAM).find("NOTFOUND") != std::string::npos || *UA_NODE_PROGRAM == '\0')
        GTEST_SKIP() << "no node to parse the documents with";
    struct Case {
        const std::string& program;
        std::vector<std::string> args;
        const char* check;
        // The translate row expects 3 and still has its document checked, as one of its two paths
        // resolves and the other does not.
        int status = 0;
    } cases[] = {
        {kDump,
         {"--json", "--hex", "BrowseResponse", kHex},
         "d.results[0].references[0].referenceTypeId === 'i=35' && d.results[0].references[0].nodeClass === 'Object' "
         "&& d.responseHeader.serviceResult === 'Good' && d.responseHeader.timestamp === '2024-05-13T07:30:00.125Z'"},
        // Escapes: what JSON reserves, control bytes, and a byte of no valid
        // UTF-8 sequence as the code point of its value; valid UTF-8 as it is.
        {kDump,
         {"--json", "--hex", "String", std::string(UA_DUMP_DATA) + "/string_escapes.hex"},
         "d === '\"\\\\\\n\\u0001\u00e9\\u00ff\\u007f'"},
        // A Float in the fewest digits that read back as it, not as a double.
        {kDump, {"--json", "--hex", "Float", std::string(UA_DUMP_DATA) + "/float.hex"}, "d === 3.14"},
        {kClient,
         {"--json", "URL", "endpoints"},
         "d.length === 1 && d[0].endpointUrl === 'URL' && d[0].securityMode === 'None' && "
         "d[0].securityPolicyUri.endsWith('#None') && d[0].userTokenTypes.join() === 'Anonymous' && "
         "d[0].thumbprint === null"},
        {kClient,
         {"--json", "--verbose", "URL", "endpoints"},
         "d.endpoints[0].securityMode === 'None' && d.endpoints[0].userIdentityTokens[0].policyId === 'anonymous'"},
        {kClient,
         {"--json", "URL", "read", "i=2259"},
         "d.nodeId === 'i=2259' && d.value.type === 'Int32' && d.value.value === 0 && d.name === 'Running' && "
         "d.status === 'Good' && !isNaN(Date.parse(d.sourceTimestamp)) && !isNaN(Date.parse(d.serverTimestamp))"},
        {kClient,
         {"--json", "--value", "URL", "read", "i=2255"},
         "d.type === 'String' && d.value[0] === 'http://opcfoundation.org/UA/' && d.value[2] === 'urn:uatypes:demo'"},
        {kClient,
         {"--json", "URL", "read", "i=2256"},
         "d.value.value.decoded.state === 'Running' && d.value.value.decoded.buildInfo.productUri.length > 0"},
        {kClient,
         {"--json", "URL", "read", "ns=2;s=Demo.Scalars.Guid"},
         "/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(d.value.value)"},
        {kClient,
         {"--json", "URL", "browse", "i=85", "--reference-type", "Organizes", "--node-class-mask", "Object"},
         "d.nodeId === 'i=85' && d.references.length > 1 && "
         "d.references.every(r => r.referenceTypeId === 'i=35' && r.nodeClass === 'Object') && "
         "d.references.some(r => r.browseName.name === 'Server' && r.nodeId === 'i=2253')"},
        {kClient,
         {"--json", "URL", "tree", "i=85", "--depth", "1"},
         "d[0].depth === 0 && d[0].nodeId === 'i=85' && d.some(n => n.depth === 1 && n.nodeId === 'i=2253' && "
         "n.nodeClass === 'Object')"},
        {kClient,
         {"--json", "URL", "translate", "i=84", "/Objects/Server", "/Objects/NoSuchNode"},
         "d[0].statusCode === 'Good' && d[0].targets[0].targetId === 'i=2253' && d[1].statusCode === 'BadNoMatch'",
         3},
        {kClient, {"--json", "URL", "write", "ns=2;s=Demo.Writable", "7"}, "d.status === 'Good' && d.type === 'Int32'"},
        {kClient,
         {"--json", "URL", "call", "ns=2;s=Demo.Calculator", "ns=2;s=Demo.Calculator.Add", "1.5", "-4"},
         "d.statusCode === 'Good' && d.outputArguments[0].type === 'Double' && d.outputArguments[0].value === -2.5"},
    };
    const std::string file = ::testing::TempDir() + "tools_cli_test.json";
    for (const Case& c : cases) {
        const std::vector<std::string> args = words(c.args);
        std::string shown = c.program.substr(c.program.rfind('/') + 1);
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        const Result r = run(c.program, args);
        ASSERT_EQ(r.status, c.status) << r.err;
        // The one newline is the end of the document; a line break inside a string value has to
        // come out escaped.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one document on one line: " << r.out;
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(r.out.data(), 1, r.out.size(), f);
        std::fclose(f);
        std::string check = c.check;
        // The quotes are part of what is searched, so only the whole JavaScript literal 'URL' is
        // replaced. The server's URL contains no such literal, so the loop ends.
        for (std::size_t at; (at = check.find("'URL'")) != std::string::npos;)
            check.replace(at, 5, "'" + server_->url + "'");
        // With -e there is no script file, so process.argv[1] is the path given after the script.
        // The parentheses around the check make ! apply to a whole chain of &&. Node exits nonzero
        // both when the check is false and when the script throws, on text that is not JSON or on
        // a missing object along the way, so 0 means parsed and as expected.
        const Result parsed =
            run(UA_NODE_PROGRAM, {"-e",
                                  "const d = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
                                  "if (!(" +
                                      check + ")) { console.error('fails: ' + JSON.stringify(d)); process.exit(1); }",
                                  file});
        EXPECT_EQ(parsed.status, 0) << parsed.err << "\n" << r.out;
    }
    std::remove(file.c_str());
}

// The completion's words for a command line whose last word is being typed.
TEST(ToolsCompletion, CommandsOptionsAndAttributes) {
    struct Case {
        std::string line;
        const char* expected;  // COMPREPLY, joined with spaces
    } cases[] = {
        {"ua-client opc.tcp://h:4840 re", "read"},
        {"ua-client opc.tcp://h:4840 t", "tree translate"},
        {"ua-client --json opc.tcp://h:4840 read i=85 Disp", "DisplayName"},
        {"ua-client --timeout 5 opc.tcp://h read 'i=85' Value", "Value ValueRank"},
        {"ua-client opc.tcp://h browse i=85 --direction i", "inverse"},
        {"ua-client opc.tcp://h write i=85 1 --type Int1", "Int16"},
        {"ua-client opc.tcp://h read i=85 --ver", "--verbose --version"},
        {"ua-client --user alice opc.tcp://h re", "read"},
        {"ua-client opc.tcp://h read i=85 --user-", "--user-certificate --user-key"},
        {"ua-client opc.tcp://h browse i=85 --reference-type Org", "Organizes"},
        {"ua-server --no", "--no-demo --no-anonymous"},
        {"ua-server --p", "--port --private-key --pki"},
        {"ua-dump --h", "--hex --help"},
        {"ua-dump BrowseResp", "BrowseResponse"},
        {"ua-cert us", "user"},
        {"ua-cert user r", "remove"},
        {"ua-cert user add users alice --r", "--roles"},
        {"ua-cert --format p", "pem"},
        {"ua-cert --uri urn:x --pr", "--private-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string program = c.line.substr(0, c.line.find(' '));
        std::string function = "_" + program;
        std::replace(function.begin(), function.end(), '-', '_');
        // ua-dump completes its types from `ua-dump --list`: the program built.
        const std::string script =
            "source '" UA_COMPLETION
            "'\n"
            "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${words[cword]}; "
            "prev=${words[cword-1]}; }\n"
            "_filedir() { :; }\n_known_hosts_real() { :; }\n"
            "COMP_WORDS=(" +
            c.line +
            ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "COMP_WORDS[0]='" +
            (program == "ua-dump" ? kDump : program) + "'\n" + function + "\necho \"${COMPREPLY[*]}\"\n";
        const Result r = run("/bin/bash", {"-c", script});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole reply is compared, so the order of the words counts too.
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << r.err;
    }
}

}  // namespace
