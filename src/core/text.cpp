/*
 * Builds and parses text for the type layer. TextOut sends each piece through reserve(), which
 * grows one heap block and latches failure, so callers can chain puts and learn the outcome from
 * finish(), which hands the block over. TextIn moves a cursor forward through bytes it doesn't
 * own, checking the end before each read. The base64 reader joins the two, taking a TextIn and
 * appending the decoded bytes to a TextOut.
 */
#include "core/text.h"

#include <cstring>
#include <limits>

#include "core/heap.h"

namespace ua {
namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, so read_base64 has to recognise padding itself.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The most a UA_String counts, the terminating zero left out.
constexpr std::size_t kTextMax = static_cast<std::size_t>(std::numeric_limits<UA_Int32>::max()) - 1;

}  // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

TextOut::~TextOut() {
    heap_free(data_);
}

bool TextOut::reserve(std::size_t more) {
    if (failed_) return false;
    // size_ never exceeds kTextMax, so the subtraction cannot wrap, whereas size_ + more could.
    if (more > kTextMax - size_) {
        failed_ = true;
        return false;
    }
    const std::size_t needed = size_ + more + 1;  // the terminating zero
    if (needed <= capacity_) return true;
    // Doubles from 32 until the text fits: 30 bytes held and 5 more need 36, giving 64. Near the
    // limit it jumps to kTextMax + 1, the largest value needed can take, so the loop ends.
    std::size_t capacity = capacity_ < 32 ? 32 : capacity_;
    while (capacity < needed) capacity = capacity > kTextMax / 2 ? kTextMax + 1 : capacity * 2;
    // The old block is freed only after the copy, so a refused allocation leaves the text gathered
    // so far intact.
    auto* grown = static_cast<char*>(heap_alloc(capacity));
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    if (size_ > 0) std::memcpy(grown, data_, size_);
    heap_free(data_);
    data_ = grown;
    capacity_ = capacity;
    return true;
}

void TextOut::put(const void* bytes, std::size_t n) {
    if (n == 0 || !reserve(n)) return;
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
}

void TextOut::put(const char* text) {
    put(text, std::strlen(text));
}

void TextOut::put_decimal(std::uint64_t value, int width) {
    // The largest 64-bit value has 20 digits. They are stored lowest first, padded, then emitted
    // backwards: 7 at width 2 is stored as '7', '0' and comes out as "07".
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (width > 20) width = 20;
    while (n < width) digits[n++] = '0';
    while (n > 0) put(digits[--n]);
}

void TextOut::put_hex(std::uint64_t value, int n) {
    static const char digits[] = "0123456789abcdef";
    // Starts at the top digit: for n = 2 the shifts are 12, 8, 4, 0, so 0x1F gives "001f". n must
    // not exceed 8.
    for (int shift = 8 * n - 4; shift >= 0; shift -= 4) put(digits[(value >> shift) & 0x0F]);
}

void TextOut::put_base64(const UA_Byte* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 3) {
        const std::size_t left = n - i;
        // Missing bytes count as zero bits: the single byte 0x4D makes group 0x4D0000, written as
        // "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        const char quad[4] = {kBase64Digits[group >> 18 & 63], kBase64Digits[group >> 12 & 63],
                              left > 1 ? kBase64Digits[group >> 6 & 63] : '=',
                              left > 2 ? kBase64Digits[group & 63] : '='};
        put(quad, 4);
    }
}

UA_Int32 TextOut::finish(UA_String* out) {
    // Adds no text, but makes sure a block exists for the terminator even when nothing was put.
    if (!reserve(0)) return UA_RETVAL_NOMEM;
    data_[size_] = '\0';
    out->length = static_cast<UA_Int32>(size_);
    out->data = reinterpret_cast<UA_Byte*>(data_);
    // Ownership has passed to *out; without this the destructor would free the caller's text.
    data_ = nullptr;
    size_ = capacity_ = 0;
    return UA_RETVAL_OK;
}

bool TextIn::take(const char* word) {
    const std::size_t n = std::strlen(word);
    if (left() < n || std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
}

bool TextIn::take(char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
}

// One digit beyond max_digits fails the read instead of ending the number, and leading zeros count
// as digits. On failure *value is untouched, but the cursor stays past the digits consumed.
bool TextIn::decimal(std::uint64_t max, int max_digits, std::uint64_t* value) {
    std::uint64_t v = 0;
    int n = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p, ++n) {
        if (n == max_digits) return false;
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (n == 0 || v > max) return false;
    *value = v;
    return true;
}

bool TextIn::digits(int n, int* value) {
    if (left() < static_cast<std::size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

TextIn text_of(const char* s) {
    return TextIn{s, s + std::strlen(s)};
}

// The cursor is a copy, so the caller's stays put. On false, groups decoded earlier remain in out;
// a refused allocation shows only in out's own state.
bool read_base64(TextIn in, TextOut* out) {
    if (in.left() % 4 != 0) return false;
    while (!in.done()) {
        const bool last = in.left() == 4;
        std::uint32_t group = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k, ++in.p) {
            const int v = base64_value(*in.p);
            // Padding may fill only the last two places of the final group, and once it starts
            // nothing but '=' may follow.
            if (*in.p == '=' && last && k >= 2) {
                ++pad;
            } else if (v < 0 || pad > 0) {
                return false;
            }
            group = group << 6 | static_cast<std::uint32_t>(v < 0 ? 0 : v);
        }
        const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8 & 0xFF),
                               static_cast<char>(group & 0xFF)};
        // Each '=' drops one byte: "TQ==" has pad 2 and yields just 0x4D.
        out->put(bytes, static_cast<std::size_t>(3 - pad));
    }
    return true;
}

}  // namespace ua
