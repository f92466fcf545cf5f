// The printing side of ua-dump: decodes the binary encoding of a value of
// any table type and shows it as an indented tree whose member names come
// from the generated member tables.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ua_namespace_0.h"

namespace uadump {

// The type index of `name` ("BrowseResponse" or "UA_BrowseResponse"; an
// exact match first, then ignoring case), or -1.
UA_Int32 find_type(std::string_view name);

// The table's name of a type without the "UA_" prefix ("BrowseResponse").
std::string_view type_name(UA_Int32 type);

// Writes the names of all table entries, one a line, in type-index order.
void list_types(std::ostream& out);

// Writes the value p of type index `type` as an indented tree, `depth`
// levels of two spaces in.
void print_value(std::ostream& out, UA_Int32 type, const void* p, int depth = 0);
std::string to_text(UA_Int32 type, const void* p);

// A value shown on one line by the printer, without its type's name
// ("3.5", "\"text\"", "i=85"); nothing for the types that take a block.
std::optional<std::string> value_text(UA_Int32 type, const void* p);

// A status code's name and value, "BadTimeout (0x800A0000)", or the value
// alone for a code without a name.
std::string status_text(UA_StatusCode code);

// A value of the enumeration of type index `type` by its name and number,
// "Running (0)", or its number alone when it has no name.
std::string enum_text(UA_Int32 type, UA_UInt32 value);

// The value p of type index `type` as one JSON value: records as objects
// of their members that travel, arrays as arrays, enumerations and status
// codes by name (a number when they have none), node ids in their text
// form, byte strings in base64, DateTime in ISO-8601, a variant as
// {"type", "value"}, an extension object as {"typeId", "body"} with its
// record as "decoded" when namespace zero's type of its encoding decodes
// it.
std::string to_json(UA_Int32 type, const void* p);

// Hex text to bytes: pairs of hex digits; whitespace is ignored and '#'
// starts a comment that runs to the end of the line. Null on bad text,
// with a description in *error.
std::optional<std::vector<UA_Byte>> parse_hex(std::string_view text, std::string* error);

struct DumpResult {
    UA_Int32 code = UA_RETVAL_OK;  // the decoder's return code
    UA_Int32 position = 0;         // where decoding stopped
    std::size_t length = 0;        // bytes of input
    std::string tree;              // the decoded value; empty when decoding failed
    bool overBudget = false;       // the decode needed more memory than it was allowed
};

// A value of a table type that releases itself.
struct ValueDeleter {
    UA_Int32 type;
    void operator()(void* p) const;
};
using Value = std::unique_ptr<void, ValueDeleter>;

// Decodes `input` as one value of type index `type` with UA_decodeBinary,
// allocating at most `budget` bytes (0: no bound); *value holds the value
// when the decode succeeded, bytes left over or not.
DumpResult decode(UA_Int32 type, const std::vector<UA_Byte>& input, std::size_t budget, Value* value);

// As decode without a bound, and prints the value; it is released before
// returning.
DumpResult decode_and_print(UA_Int32 type, const std::vector<UA_Byte>& input);

// What went wrong: a failed decode (code and position) or bytes left after
// the value; empty when the input was exactly one good value.
std::string problem(const DumpResult& result, UA_Int32 type);

}  // namespace uadump
