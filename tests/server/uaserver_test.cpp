// ua-server as a program: started on a free loopback port it prints its
// endpoint URL, serves the library's client, keeps its connection limit and
// stops cleanly on SIGINT and SIGTERM; its usage errors and a port in use.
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
        {{"--port"}, 2, "", "--port takes a number"},
        {{"--max-connections", "0"}, 2, "", "--max-connections takes"},
        {{"--bogus"}, 2, "", "unknown argument --bogus"},
        {{"--host", "localhost", "--port", "0"}, 1, "", "not a numeric address"},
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
    Program second({"--port", port});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("cannot listen on 127.0.0.1 port " + port), std::string::npos) << second.err();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
