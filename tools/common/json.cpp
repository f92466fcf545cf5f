/*
 * Builds JSON text by appending to one string. A value method first calls before_value(), which
 * settles the comma for the innermost open container, and then adds its own token; begin and end
 * calls push and pop one flag per container. The order of calls is not checked, so callers must
 * pair each begin with its end and give each key exactly one value.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace uatools {
namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Tested before the loop so that a sequence cut off by the end of the text gives 0 and no byte
    // past the end is read.
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
    // F0 80 to F0 8F would encode values below U+10000, which have shorter forms; F4 90 would
    // start at U+110000.
    if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
    return n;
}

}  // namespace

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = c >= 0x80 ? utf8_length(s, i) : 0; n > 0) {
            out.append(s.substr(i, n));
            // Steps over the whole sequence, so the ++i at the end of the loop must be skipped.
            i += n;
            continue;
        } else {
            // A control character, DEL, or a byte of no valid sequence: the
            // code point of the byte's value.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        }
        ++i;
    }
    return out + '"';
}

// The value after a key gets no comma, since key() already wrote the one for the pair: a=1 then b
// gives {"a":1,"b":. At the top level first_ is empty and nothing is written.
void Json::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

Json& Json::begin_object() {
    before_value();
    out_ += '{';
    // Pushed only after before_value(), which must act on the flag of the enclosing container.
    first_.push_back(true);
    return *this;
}

Json& Json::end_object() {
    out_ += '}';
    // Needs an open container. The parent's flag was cleared when this one began, so the next
    // sibling gets its comma.
    first_.pop_back();
    return *this;
}

Json& Json::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Json& Json::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Json& Json::key(std::string_view name) {
    before_value();
    out_ += json_string(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Json& Json::string(std::string_view bytes) {
    before_value();
    out_ += json_string(bytes);
    return *this;
}

Json& Json::number(std::int64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

Json& Json::unsigned_number(std::uint64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

namespace {

// The shortest digits that read back as the same value; null for what JSON
// cannot say (NaN, infinities).
template <typename T>
void append_real(std::string* out, T v) {
    if (!std::isfinite(v)) {
        *out += "null";
        return;
    }
    // Ample for the shortest form of a float or double; to_chars writes no terminator, so r.ptr
    // marks the end. T picks the overload: 0.1f gives 0.1, where widening to double would give
    // 0.10000000149011612.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out->append(buffer, r.ptr);
}

}  // namespace

Json& Json::real(double v) {
    before_value();
    append_real(&out_, v);
    return *this;
}

Json& Json::real(float v) {
    before_value();
    append_real(&out_, v);
    return *this;
}

Json& Json::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

Json& Json::null() {
    before_value();
    out_ += "null";
    return *this;
}

// Appended without a check or escapes, so it must be exactly one complete JSON value.
Json& Json::raw(std::string_view document) {
    before_value();
    out_ += document;
    return *this;
}

}  // namespace uatools
