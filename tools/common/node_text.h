// The text forms that the tools print and read back: bytes with their
// escapes, and node ids as ua-dump prints them and ua-client takes them on
// its command line ("i=85", "ns=2;s=Tag",
// "g=09087e75-8e5e-499b-954f-f2a9603db28a", "b=AQID").
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "ua_namespace_0.h"
#include "ua_text.h"

namespace uatools {

// The bytes with every one that is not printable ASCII escaped, by the
// library's escape of one byte (core/escape.h): \\, \n, \r, \t, and \xNN
// (two lowercase hex digits) for the others; in_quotes escapes '"' as \"
// too. All text that the tools print of what a peer or a user sent goes
// through it, so that no control byte reaches a terminal.
std::string escape(std::string_view bytes, bool in_quotes = false);
std::string escape(const UA_String& s, bool in_quotes = false);

// Undoes escape() without in_quotes into *out; false on an escape that
// stands for no byte.
bool unescape(std::string_view text, std::string* out);

// A decimal number of at most 20 digits and no sign, at most max.
template <typename T>
bool parse_number(std::string_view text, T max, T* value) {
    std::uint64_t v = 0;
    if (text.empty() || text.size() > 20) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *value = static_cast<T>(v);
    return true;
}

// The library's text forms (ua_text.h) as the tools print and read them:
// with the escapes of escape() over the whole text, so that a string
// identifier of any bytes reaches no terminal raw and reads back.

// The bytes in base64 with its padding ("" for none).
std::string base64(const UA_ByteString& s);
// A GUID's 8-4-4-4-12 lowercase hex digits.
std::string guid_text(const UA_Guid& g);
// A time in ISO 8601, UTC, to the last tick that is set.
std::string date_time_text(UA_DateTime t);

// A node id's text: "ns=N;" unless the namespace is 0, then i=, s=, g= or
// b= (base64); "(node id of unknown form N)" for none of the six forms.
std::string node_id_text(const UA_NodeId& id);
// As node_id_text, after "svr=N;" and "nsu=URI;" when their flags are set.
std::string expanded_node_id_text(const UA_ExpandedNodeId& id);

// Reads node_id_text's forms back (a guid's hex digits of either case). The
// node id must be fresh; on failure it owns nothing and *error says why.
bool parse_node_id(std::string_view text, UA_NodeId* id, std::string* error);

// A fresh copy of the bytes in *out (null data for none); false, with *out
// null, when memory ran out.
bool copy_bytes(std::string_view bytes, UA_String* out);

}  // namespace uatools
