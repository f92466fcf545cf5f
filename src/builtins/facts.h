// What the catalogue's built-in lines say about each built-in type
// (ua_builtin_facts.h, generated), as constants: its form on the wire and
// its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ua_basictypes.h"
#include "ua_builtin_facts.h"

namespace ua {

enum class BuiltinForm : std::uint8_t {
    Boolean,   // one byte, 0 or 1
    Number,    // a little-endian number, as wide in memory as on the wire
    Fixed,     // a constant number of bytes, in its own codec
    Variable,  // its own codec
};

struct BuiltinFact {
    BuiltinForm form;
    std::uint8_t size;  // encoded bytes; Variable: the smallest encoding
};

#define UA_FACT(I, T, FORM, SIZE, ...) {BuiltinForm::FORM, SIZE},
inline constexpr BuiltinFact builtin_facts[] = {UA_BUILTIN_TYPES(UA_FACT, UA_FACT)};
#undef UA_FACT

inline constexpr bool is_builtin(UA_Int32 type) {
    return static_cast<UA_UInt32>(type) < sizeof builtin_facts / sizeof builtin_facts[0];
}

// The encoded width of each built-in that is one number on the wire and in
// memory (Boolean, the integers, Float, Double, DateTime, StatusCode), else 0.
struct FixedWidths {
    std::uint8_t width[sizeof builtin_facts / sizeof builtin_facts[0]];
    constexpr FixedWidths() : width() {
        for (std::size_t i = 0; i < sizeof width; ++i) {
            const BuiltinFact& f = builtin_facts[i];
            width[i] = f.form == BuiltinForm::Boolean || f.form == BuiltinForm::Number ? f.size : 0;
        }
    }
};
inline constexpr FixedWidths kFixedWidths{};

inline constexpr int fixed_width(UA_Int32 type) {
    return is_builtin(type) ? kFixedWidths.width[type] : 0;
}

}  // namespace ua
