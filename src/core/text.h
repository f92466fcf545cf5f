// What the text forms of the type layer are built from: a growing text on
// the type layer's heap that hands its bytes over as a UA_String, a cursor
// over the bytes of a text being read, hex digits and base64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ua_basictypes.h"

namespace ua {

// The value of a hex digit of either case, or -1.
int hex_digit(char c);

// Text built up piece by piece. A refused allocation, or a text longer than
// a UA_String can count, marks it failed and later pieces are dropped;
// finish() then answers UA_RETVAL_NOMEM and hands over nothing. The block is
// released with the builder unless it was handed over.
class TextOut {
  public:
    TextOut() = default;
    ~TextOut();
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    void put(char c) { put(&c, 1); }
    void put(const void* bytes, std::size_t n);
    void put(const char* text);
    // At least `width` digits, led by zeros.
    void put_decimal(std::uint64_t value, int width = 0);
    // Two lower-case hex digits for each of the n bytes, most significant first.
    void put_hex(std::uint64_t value, int n);
    void put_base64(const UA_Byte* bytes, std::size_t n);
    bool failed() const { return failed_; }
    std::size_t size() const { return size_; }
    const char* data() const { return data_ != nullptr ? data_ : ""; }
    void clear() { size_ = 0; }

    // *out owns the text, followed by a zero byte that its length does not
    // count; the empty text is a string of length 0 with such a block too.
    UA_Int32 finish(UA_String* out);

  private:
    bool reserve(std::size_t more);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
};

// Reading a text from its first byte to its end (a text may hold zero bytes).
struct TextIn {
    const char* p;
    const char* end;

    bool done() const { return p == end; }
    std::size_t left() const { return static_cast<std::size_t>(end - p); }
    char peek() const { return p != end ? *p : '\0'; }
    // Skips `word` when the text continues with it.
    bool take(const char* word);
    bool take(char c);
    // A decimal number of 1 to max_digits digits, no sign, at most max.
    bool decimal(std::uint64_t max, int max_digits, std::uint64_t* value);
    // Exactly n decimal digits.
    bool digits(int n, int* value);
};

// The bytes of a UA_String as a text; empty for a string without bytes.
inline TextIn text_of(const UA_String* s) {
    const bool bytes = s != nullptr && s->length > 0 && s->data != nullptr;
    const char* p = bytes ? reinterpret_cast<const char*>(s->data) : "";
    return TextIn{p, p + (bytes ? s->length : 0)};
}
TextIn text_of(const char* s);

// Base64 with its padding (the standard alphabet, no line breaks), the
// whole of in, appended to out; false on any other text.
bool read_base64(TextIn in, TextOut* out);

}  // namespace ua
