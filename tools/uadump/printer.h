// The printing side of ua-dump: decodes the binary encoding of a value of
// any table type and shows it as an indented tree whose member names come
// from the generated member tables.
#pragma once

#include <cstddef>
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

// Writes the value p of type index `type` as an indented tree.
void print_value(std::ostream& out, UA_Int32 type, const void* p);
std::string to_text(UA_Int32 type, const void* p);

// Hex text to bytes: pairs of hex digits; whitespace is ignored and '#'
// starts a comment that runs to the end of the line. Null on bad text,
// with a description in *error.
std::optional<std::vector<UA_Byte>> parse_hex(std::string_view text, std::string* error);

struct DumpResult {
    UA_Int32 code = UA_RETVAL_OK;  // the decoder's return code
    UA_Int32 position = 0;         // where decoding stopped
    std::size_t length = 0;        // bytes of input
    std::string tree;              // the decoded value; empty when decoding failed
};

// Decodes `input` as one value of type index `type` with UA_decodeBinary
// and prints it; the value is released before returning.
DumpResult decode_and_print(UA_Int32 type, const std::vector<UA_Byte>& input);

// What went wrong: a failed decode (code and position) or bytes left after
// the value; empty when the input was exactly one good value.
std::string problem(const DumpResult& result, UA_Int32 type);

}  // namespace uadump
