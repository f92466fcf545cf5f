/*
 * Counts, tracks and on request refuses allocations made through the library's heap hooks, and
 * converts between hex text, byte vectors and encoded values. A HeapWatch swaps ua::heap_hooks for
 * two watched functions, which record into one shared state that its accessors read; its
 * destructor puts the saved hooks back. Only one watch can be active at a time.
 */
#include "test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <unordered_set>

#include "core/heap.h"

namespace test {
namespace {
struct WatchState {
    long attempts = 0;
    long fail_at = 0;
    std::size_t requested = 0;
    std::unordered_set<void*> blocks;
    ua::HeapHooks saved{};
    bool active = false;
};
WatchState state;

void* watched_alloc(std::size_t size) {
    ++state.attempts;
    state.requested += size;
    // Refuses just the one attempt whose number matches; later ones succeed again. Attempts count
    // from 1, so a fail_at of 0 refuses none.
    if (state.fail_at != 0 && state.attempts == state.fail_at) return nullptr;
    // malloc(0) may return null, which would look like a refusal, so one byte is requested
    // instead.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block) state.blocks.insert(block);
    return block;
}
void watched_free(void* block) {
    // A block from before the watch is released as usual; double releases
    // are the address sanitizer's to report.
    state.blocks.erase(block);
    std::free(block);
}
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
}
}  // namespace

std::vector<UA_Byte> bytes(const std::string& hex) {
    std::vector<UA_Byte> out;
    // -1 means no digit is pending. For "AB" high becomes 10, then 10 * 16 + 11 = 171 is stored.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            out.push_back(static_cast<UA_Byte>(high * 16 + nibble(c)));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string hex(const UA_Byte* data, UA_Int32 length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (UA_Int32 i = 0; i < length; ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The result points into v, so v must outlive it and not be resized meanwhile.
UA_ByteString view(std::vector<UA_Byte>& v) {
    UA_ByteString s;
    s.length = static_cast<UA_Int32>(v.size());
    s.data = v.data();
    return s;
}

std::vector<UA_Byte> encode(const void* value, UA_Int32 type, UA_Int32* code) {
    UA_Int32 size = UA_calcSize(value, static_cast<UA_UInt32>(type));
    // A size of zero or less gives an empty buffer instead of a huge one.
    std::vector<UA_Byte> out(size > 0 ? static_cast<std::size_t>(size) : 0);
    UA_ByteString dst = view(out);
    UA_Int32 pos = 0;
    UA_Int32 rc = UA_encodeBinary(value, &pos, type, &dst);
    if (code) *code = rc;
    if (pos != size && rc == UA_RETVAL_OK) throw std::logic_error("encoder wrote a size other than calcSize");
    return out;
}

HeapWatch::HeapWatch(long fail_at) {
    // Checked before the reset, so a refused second watch leaves the first one's counts and saved
    // hooks intact.
    if (state.active) throw std::logic_error("nested HeapWatch");
    state = WatchState{};
    state.fail_at = fail_at;
    state.saved = ua::heap_hooks;
    state.active = true;
    ua::heap_hooks = {watched_alloc, watched_free};
}
HeapWatch::~HeapWatch() {
    ua::heap_hooks = state.saved;
    // Blocks still live are left to the leak checker, which reports them.
    state.active = false;
}
void HeapWatch::fail_at(long n) {
    // n counts from the start of the watch, since attempts is not reset.
    state.fail_at = n;
}
long HeapWatch::allocations() const {
    return state.attempts;
}
long HeapWatch::live() const {
    return static_cast<long>(state.blocks.size());
}
std::size_t HeapWatch::bytes_requested() const {
    return state.requested;
}

}  // namespace test
