// A small JSON writer for the tools' --json output: one document built up
// value by value, with commas and string escapes handled here. Keys and
// strings are bytes; what is not valid UTF-8 or is a control character is
// written as a \u escape, so that any input gives a valid document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uatools {

class Json {
  public:
    Json& begin_object();
    Json& end_object();
    Json& begin_array();
    Json& end_array();
    // The key of the next value inside an object.
    Json& key(std::string_view name);
    Json& string(std::string_view bytes);
    Json& number(std::int64_t v);
    Json& unsigned_number(std::uint64_t v);
    // A number that is not finite is written as null; a float with the
    // fewest digits that read back as the float.
    Json& real(double v);
    Json& real(float v);
    Json& boolean(bool v);
    Json& null();
    // A document written elsewhere, as the next value.
    Json& raw(std::string_view document);

    // The document; complete when every begin has its end.
    const std::string& text() const { return out_; }

  private:
    void before_value();
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

// The bytes as a JSON string, quotes included.
std::string json_string(std::string_view bytes);

}  // namespace uatools
