// One run of ua-client, which its commands share: the client, where the
// output goes, the time that is left, and what went wrong so far; with the
// messages of failed steps and bad results (output.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "ua_client.h"

namespace uaclient {

// How the commands write their results: the text (the printer's trees),
// --json (one JSON document on standard output), --value (read: the value
// alone), --verbose (endpoints: the whole response rather than a table).
struct Output {
    bool json = false;
    bool value_only = false;
    bool verbose = false;

    // Whether the command takes what is asked; else a message on err.
    bool fit(const std::string& command, std::ostream& err) const {
        const char* wrong = value_only && command != "read"     ? "--value"
                            : verbose && command != "endpoints" ? "--verbose"
                                                                : nullptr;
        if (wrong != nullptr) err << "ua-client: an option that " << command << " does not take: " << wrong << "\n";
        return wrong == nullptr;
    }
};

struct Run {
    UA_Client* client;
    std::ostream& out;
    std::ostream& err;
    UA_UInt32 timeout;     // ms for the whole run
    std::int64_t started;  // ms of the steady clock
    Output output;
    bool bad_result = false;
    bool timed_out = false;

    // The client with its timeout set to what is left of the run's.
    UA_Client* timed() {
        const std::int64_t left = static_cast<std::int64_t>(timeout) - (now_ms() - started);
        client->config.timeout = left > 1 ? static_cast<UA_UInt32>(left) : 1;
        return client;
    }

    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // A failed step: the message and the exit status. `detail` says what a
    // response that does not answer its request got wrong.
    int failed(const char* step, UA_StatusCode status, const std::string& detail = "") {
        return report(std::string(step) + " failed", status, detail);
    }
    // As failed, with the whole lead of the message: "cannot connect to URL".
    int report(const std::string& lead, UA_StatusCode status, const std::string& detail = "");

    // A bad operation result: its message, and the run ends with kBadStatus.
    void check(const std::string& what, UA_StatusCode status);
};

// What a response that does not answer its request got wrong, or "" when
// its lists fit (then its type was wrong).
std::string mismatch(UA_Int32 results, UA_Int32 diagnostics, UA_Int32 operations);

// The records inside the extension objects of a read's values, decoded with
// the encoding id of their type; each decode may allocate what the response's
// decode left of the client's budget.
void print_extension_bodies(std::ostream& out, const UA_ReadResponse& response, const UA_Client& client);

// The usage text, to out; returns kUsage.
int usage(std::ostream& out);

// The endpoints as a table, one line each: URL, security mode, policy, the
// user token types, the SHA-1 thumbprint of the certificate ("-" without one
// or without OpenSSL in the build).
void endpoint_table(std::ostream& out, const UA_GetEndpointsResponse& response);
// The same as a JSON array.
std::string endpoint_json(const UA_GetEndpointsResponse& response);

// After CreateSession or ActivateSession failed with `status`: when the
// server offers no endpoint that ua-client can use (security mode None with
// the policy None), says so with what it offers and returns true.
bool no_usable_endpoint(Run& r, UA_StatusCode status);

}  // namespace uaclient
