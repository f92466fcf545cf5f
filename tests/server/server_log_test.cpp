// The server's log: what an operator is told, at which level and in which
// category, driven by a real client on the loopback interface and by a
// connection that sends what it likes; and that the library itself writes
// nothing to standard output or standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace {

using srv::Client;
using srv::Raw;
using srv::ServerThread;
using Bytes = srv::Bytes;

// The text is an owned copy of the message, so an entry stays valid after the logging call has
// returned and after the server is gone.
struct Line {
    UA_LogLevel level;
    UA_LogCategory category;
    std::string text;
};

// Collects what the server logs, from the server's thread.
class Capture {
  public:
    // A plain function pointer can't carry an object, so the context brings back the Capture that
    // logger() stored. The lock is needed because the server's thread appends while the test's
    // thread polls.
    static void callback(void* context, UA_LogLevel level, UA_LogCategory category, const char* message) {
        auto* self = static_cast<Capture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({level, category, message});
    }
    // The logger holds a bare pointer to this object, so the Capture must outlive whatever logs
    // through it; the tests with a logging server declare the Capture first, to have it destroyed
    // last.
    UA_Logger logger(UA_LogLevel min) { return UA_Logger{callback, this, min}; }
    // Returns a copy taken under the lock, so that callers can walk the lines while the server
    // goes on appending.
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits up to 5 s for a line with the fragment; the first such line.
    bool wait_for(const std::string& fragment, Line* found) const {
        // 500 rounds of 10 ms make the 5 s. Each round searches the whole log from its start, so a
        // line logged before the call counts too, and *found is left alone on a timeout.
        for (int i = 0; i < 500; ++i) {
            for (const Line& l : lines())
                if (l.text.find(fragment) != std::string::npos) {
                    *found = l;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

std::string all(const std::vector<Line>& lines) {
    std::string out;
    // Yields one "level text" row per entry, for failure messages. The level must be a valid one:
    // UA_LogLevel_name returns null for others, and a std::string can't be built from null.
    for (const Line& l : lines) out += std::string(UA_LogLevel_name(l.level)) + " " + l.text + "\n";
    return out;
}

// Bytes as lower-case hex digits.
std::string hex(const UA_ByteString& b) {
    std::string out;
    // Two digits and the terminating null; the byte 0x0a becomes "0a", with its leading zero kept.
    char two[3];
    for (UA_Int32 i = 0; i < b.length; ++i) {
        std::snprintf(two, sizeof two, "%02x", b.data[i]);
        out += two;
    }
    return out;
}

// A CreateSession request whose session name is the peer's text.
UA_StatusCode create_session_named(Raw& raw, const char* name) {
    UA_CreateSessionRequest r;
    UA_CreateSessionRequest_init(&r);
    UA_String_copycstring(name, &r.sessionName);
    r.requestedSessionTimeout = 60000;
    const bool sent = raw.send(raw.request(UA_CREATESESSIONREQUEST, &r, 7));
    // The request has been encoded and sent by now, so the copy of the name can be freed before
    // the response is read.
    UA_CreateSessionRequest_deleteMembers(&r);
    UA_Int32 type = 0;
    UA_StatusCode result = UA_STATUSCODE_BADUNEXPECTEDERROR;
    // A failed send skips the wait for a response. Both failures come back as BadConnectionClosed,
    // which keeps them apart from a result the server sent.
    if (!sent || !raw.response(&type, &result)) return UA_STATUSCODE_BADCONNECTIONCLOSED;
    return result;
}

// The steps run in order and build on each other: each finds the connections and sessions that the
// earlier ones left. The log is searched from its start for each expectation, so a fragment should
// not occur in the lines of an earlier step, or it would match there; the order of lines within a
// step is not checked.
TEST(ServerLog, TellsTheOperatorWhatHappensAtItsLevelAndCategory) {
    Capture capture;
    std::string url;
    struct Step {
        const char* what;
        std::function<void()> act;
        struct Expect {
            UA_LogLevel level;
            UA_LogCategory category;
            const char* fragment;
        };
        std::vector<Expect> expect;
    };
    // Held by pointer so that the "stop" step can end the server while the capture is still there
    // to be searched.
    auto server = std::make_unique<ServerThread>([&](UA_ServerConfig& c) {
        // The line for an answered request is logged at debug level, so a higher minimum would
        // make that step time out.
        c.logger = capture.logger(UA_LOGLEVEL_DEBUG);
        // browse(1) fits this limit and browse(3) exceeds it.
        c.maxOperationsPerRequest = 2;
        // The client's own session takes the one place, so the second UA_Client_createSession on
        // its channel is refused.
        c.maxSessionsPerChannel = 1;
        // With both bounds at 300 ms the session left behind by the disconnect expires well within
        // the 5 s that wait_for allows, whatever timeout the client asked for.
        c.minSessionTimeout = c.maxSessionTimeout = 300;
    });
    url = server->url();
    std::unique_ptr<Client> client;
    // Not empty on purpose of the last loop: an empty string is found in any text, so it would
    // fail the search for the secret on each line.
    std::string secret = "(no token yet)";
    std::unique_ptr<Raw> raw;
    // The lambdas capture by reference and run only in the loop below, so client and raw may still
    // be null while this table is built.
    const Step steps[] = {
        {"start", [] {}, {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "listening on opc.tcp://127.0.0.1:"}}},
        {"a client with a session",
         [&] {
             client = std::make_unique<Client>(url);
             // A failed ASSERT inside a lambda leaves only the lambda; the loop still goes on to
             // this step's expectations.
             ASSERT_EQ(client->connected, UA_STATUSCODE_GOOD);
             secret = hex(client->c.authenticationToken.identifier.byteString);
         },
         {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connection 1 from 127.0.0.1:"},
          {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL, "opened on connection 1: token"},
          {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "created on secure channel"},
          {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "activated on secure channel"}}},
        {"a request answered",
         [&] { EXPECT_EQ(client->browse(1), UA_STATUSCODE_GOOD); },
         {{UA_LOGLEVEL_DEBUG, UA_LOGCATEGORY_SERVICES, "UA_BrowseRequest on secure channel"}}},
        {"a request beyond the operations limit",
         [&] { EXPECT_EQ(client->browse(3), UA_STATUSCODE_BADTOOMANYOPERATIONS); },
         {{UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SERVICES, "refused: BadTooManyOperations"}}},
        {"a second session on a channel that may have one",
         [&] { EXPECT_EQ(UA_Client_createSession(&client->c), UA_STATUSCODE_BADTOOMANYSESSIONS); },
         {{UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SESSION, "session refused: secure channel"}}},
        {"the client closes its session and channel",
         [&] { EXPECT_EQ(UA_Client_disconnect(&client->c), UA_STATUSCODE_GOOD); },
         {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL, "of connection 1 closed"},
          {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connection 1 closed: the client closed the secure channel"}}},
        {"its session times out without a channel", [] {}, {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "timed out"}}},
        {"a session name with control characters",
         [&] {
             raw = std::make_unique<Raw>(server->port());
             ASSERT_TRUE(raw->handshake());
             // The expected text shows the escaping: the ESC byte becomes the four characters
             // \x1b, the newline becomes \n, and each quote gets a backslash. The session is left
             // unactivated for the next step.
             EXPECT_EQ(create_session_named(*raw, "evil\x1b[2J\n\"x\""), UA_STATUSCODE_GOOD);
         },
         {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "\"evil\\x1b[2J\\n\\\"x\\\"\""}}},
        {"its channel ends before the session is activated",
         [&] { raw.reset(); },
         {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "closed: its secure channel ended before it was activated"},
          {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "closed: closed by the client"}}},
        {"a first message that is no Hello",
         [&] {
             Raw bad(server->port());
             Bytes junk = bad.hello();
             // Only the three type letters change; the rest stays a well-formed Hello, so the type
             // is what the server objects to.
             junk[0] = 'M';  // a MSG chunk first
             junk[1] = 'S';
             junk[2] = 'G';
             bad.send(junk);
             EXPECT_EQ(bad.read_error(), UA_STATUSCODE_BADTCPMESSAGETYPEINVALID);
         },
         {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK,
           "ended with an Error message BadTcpMessageTypeInvalid: the first message must be a Hello"}}},
        {"stop", [&] { server.reset(); }, {{UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "server stopped"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        for (const auto& e : step.expect) {
            Line found;
            // The server logs from its own thread, perhaps after the client has its answer, hence
            // the wait. A missing line ends the test, since later steps depend on this one.
            ASSERT_TRUE(capture.wait_for(e.fragment, &found)) << e.fragment << "\nin:\n" << all(capture.lines());
            EXPECT_EQ(found.level, e.level) << found.text;
            EXPECT_EQ(found.category, e.category) << found.text;
        }
    }
    // Every line is printable text, whatever the peers sent, and tells no secret.
    for (const Line& l : capture.lines()) {
        EXPECT_LT(l.text.size(), static_cast<std::size_t>(UA_LOG_MESSAGE_MAX));
        // Where char is signed, a byte such as 0xe9 is -23 and fails the first comparison; where
        // it is unsigned, it is 233 and fails the second.
        for (char ch : l.text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << l.text;
        EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
    }
}

TEST(ServerLog, PassesOnlyTheMinimumLevelAndAbove) {
    Capture capture;
    {
        // The inner block destroys the server before the lines are read, so info lines from its
        // shutdown would be caught as well.
        ServerThread server([&](UA_ServerConfig& c) {
            c.logger = capture.logger(UA_LOGLEVEL_WARNING);
            c.maxOperationsPerRequest = 1;
        });
        Client client(server.url());
        ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
        EXPECT_EQ(client.browse(2), UA_STATUSCODE_BADTOOMANYOPERATIONS);
        Line found;
        // Without this check an empty log would pass the loop below.
        EXPECT_TRUE(capture.wait_for("BadTooManyOperations", &found));
    }
    const std::vector<Line> lines = capture.lines();
    for (const Line& l : lines) EXPECT_GE(l.level, UA_LOGLEVEL_WARNING) << l.text;
}

// Standard output and error go to a file while the block runs.
class Redirected {
  public:
    Redirected() {
        // Text buffered earlier must reach the real streams first, or it would land in the file
        // and count as written meanwhile.
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        // The duplicates keep the original targets open while descriptors 1 and 2 point to the
        // file.
        saved_[0] = ::dup(1);
        saved_[1] = ::dup(2);
        ::dup2(::fileno(file_), 1);
        ::dup2(::fileno(file_), 2);
    }
    // Puts them back; what was written meanwhile.
    std::string restore() {
        // Flushed while the descriptors still point to the file; later, buffered text would escape
        // to the real output and be missed.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_[0], 1);
        ::dup2(saved_[1], 2);
        ::close(saved_[0]);
        ::close(saved_[1]);
        std::string text;
        // The redirected descriptors share the file's offset, which stands after the last write.
        std::rewind(file_);
        // An int keeps EOF apart from the byte 0xff.
        for (int ch; (ch = std::fgetc(file_)) != EOF;) text += static_cast<char>(ch);
        std::fclose(file_);
        return text;
    }

  private:
    std::FILE* file_;
    // Only restore() puts these back, and it closes them and the file, so it must be called
    // exactly once.
    int saved_[2];
};

TEST(ServerLog, TheLibraryWritesNothingToStandardOutputOrError) {
    for (const bool with_logger : {false, true}) {
        SCOPED_TRACE(with_logger ? "with a logger" : "without one");
        Capture capture;
        Redirected redirect;
        // The results start at values the checks below reject, and are compared only after
        // restore(): a failure message printed earlier would go into the file itself.
        UA_StatusCode browsed = UA_STATUSCODE_BADUNEXPECTEDERROR, refused = UA_STATUSCODE_GOOD;
        UA_StatusCode junk = UA_STATUSCODE_GOOD;
        {
            ServerThread server([&](UA_ServerConfig& c) {
                if (with_logger) c.logger = capture.logger(UA_LOGLEVEL_DEBUG);
                c.maxOperationsPerRequest = 1;
            });
            {
                Client client(server.url());
                browsed = client.browse(1);
                refused = client.browse(2);
            }
            Raw bad(server.port());
            Bytes hello = bad.hello();
            // Here the type is no known one, where the earlier test sent a known type too early;
            // both get the same status.
            hello[0] = 'X';
            bad.send(hello);
            junk = bad.read_error();
        }
        const std::string written = redirect.restore();
        EXPECT_EQ(browsed, UA_STATUSCODE_GOOD);
        EXPECT_EQ(refused, UA_STATUSCODE_BADTOOMANYOPERATIONS);
        EXPECT_EQ(junk, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID);
        EXPECT_EQ(written, "");
        // With a logger the capture must hold lines, which shows that the silence on the streams
        // is not for want of anything to log.
        EXPECT_EQ(capture.lines().empty(), !with_logger) << all(capture.lines());
    }
}

// The client's side of the same events, at the client's logger.
TEST(ClientLog, TellsOfItsConnectionChannelSessionAndTheServersRefusal) {
    // The first client takes the only connection, so the second is turned away with an Error
    // message.
    ServerThread server([](UA_ServerConfig& c) { c.maxConnections = 1; });
    Capture capture;
    UA_Client first, second;
    // Both clients log to one capture, so the expectations below don't tell which of them wrote a
    // line.
    for (UA_Client* c : {&first, &second}) {
        UA_Client_init(c);
        c->config.logger = capture.logger(UA_LOGLEVEL_DEBUG);
    }
    ASSERT_EQ(UA_Client_connect(&first, server.url().c_str()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_createSession(&first), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_activateSession(&first), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_connect(&second, server.url().c_str()), UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES);
    EXPECT_EQ(UA_Client_closeSession(&first), UA_STATUSCODE_GOOD);
    UA_DataValue value;
    // Closing the session leaves the channel open, so the read still reaches the server, which
    // refuses the stale session.
    EXPECT_EQ(UA_Client_readAttribute(&first, &first.sessionId, 13, &value), UA_STATUSCODE_BADSESSIONIDINVALID);
    UA_DataValue_deleteMembers(&value);
    EXPECT_EQ(UA_Client_disconnect(&first), UA_STATUSCODE_GOOD);
    const struct {
        UA_LogLevel level;
        UA_LogCategory category;
        // A std::string rather than a pointer, because two fragments are put together with the
        // server's URL at run time.
        std::string fragment;
    } expected[] = {
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL, "secure channel "},
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connected to " + server.url()},
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, " created, timeout "},
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, " activated"},
        {UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_NETWORK,
         "ended the connection with an Error message BadTcpNotEnoughResources: \"too many connections\""},
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, " closed"},
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SERVICES, "UA_ReadRequest: BadSessionIdInvalid"},
        {UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "disconnected from " + server.url()},
    };
    for (const auto& e : expected) {
        Line found;
        ASSERT_TRUE(capture.wait_for(e.fragment, &found)) << e.fragment << "\nin:\n" << all(capture.lines());
        EXPECT_EQ(found.level, e.level) << found.text;
        EXPECT_EQ(found.category, e.category) << found.text;
    }
    UA_Client_deleteMembers(&first);
    UA_Client_deleteMembers(&second);
}

TEST(ServerLog, LevelsAndCategoriesHaveNames) {
    const struct {
        const char* name;
        UA_LogLevel level;
    } levels[] = {{"debug", UA_LOGLEVEL_DEBUG},
                  {"info", UA_LOGLEVEL_INFO},
                  {"warning", UA_LOGLEVEL_WARNING},
                  {"error", UA_LOGLEVEL_ERROR}};
    for (const auto& l : levels) {
        EXPECT_STREQ(UA_LogLevel_name(l.level), l.name);
        UA_LogLevel parsed = UA_LOGLEVEL_ERROR;
        EXPECT_EQ(UA_LogLevel_parse(l.name, &parsed), 0);
        EXPECT_EQ(parsed, l.level);
    }
    // Shared by all the failing calls: a refused name must leave the output as it was. Names match
    // in lower case and in full, so "warn" and "error " with its trailing space fail.
    UA_LogLevel untouched = UA_LOGLEVEL_INFO;
    for (const char* bad : {"", "Info", "warn", "error "}) EXPECT_EQ(UA_LogLevel_parse(bad, &untouched), -1) << bad;
    EXPECT_EQ(UA_LogLevel_parse(nullptr, &untouched), -1);
    EXPECT_EQ(untouched, UA_LOGLEVEL_INFO);
    EXPECT_EQ(UA_LogLevel_name(static_cast<UA_LogLevel>(4)), nullptr);
    EXPECT_STREQ(UA_LogCategory_name(UA_LOGCATEGORY_SERVICES), "services");
    EXPECT_EQ(UA_LogCategory_name(static_cast<UA_LogCategory>(4)), nullptr);
}

}  // namespace
