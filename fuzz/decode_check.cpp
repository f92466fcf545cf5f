#include "decode_check.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "core/heap.h"
#include "core/limits.h"
#include "namespace0/record.h"
#include "namespace0/tables.h"
#include "ua_namespace_0.h"

namespace fuzz {
namespace {

// ---- A heap that counts, and refuses past its budget --------------------

struct CountingHeap {
    std::unordered_set<void*> live;
    std::size_t requested = 0;
    std::size_t budget = 0;        // the total that may be requested
    std::size_t phase_budget = 0;  // of which the current decode's share
    std::size_t refused_size = 0;  // the first request past the budget
    bool over_budget = false;
    bool foreign_release = false;  // a block it never handed out came back
};
CountingHeap heap;

void* counted_allocate(void*, std::size_t size) {
    const std::size_t room = heap.budget > heap.requested ? heap.budget - heap.requested : 0;
    if (size > room) {
        if (!heap.over_budget) heap.refused_size = size;
        heap.over_budget = true;
        return nullptr;
    }
    heap.requested += size;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) heap.live.insert(block);
    return block;
}

// A block that is not live (released twice, or never allocated here) is
// noted and not passed on, so the fault is reported instead of crashing.
void counted_release(void*, void* block) {
    if (heap.live.erase(block) == 0) {
        heap.foreign_release = true;
        return;
    }
    std::free(block);
}

// Puts the counting heap in force, as the library's allocator, while it
// lives; malloc and free afterwards.
class CountedScope {
  public:
    CountedScope() {
        heap = CountingHeap{};
        const UA_Allocator counting = {counted_allocate, counted_release, nullptr};
        UA_setAllocator(&counting);
    }
    ~CountedScope() { UA_setAllocator(nullptr); }
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;
};

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// Lets the next phase request up to the budget of input_bytes more.
void allow_decoding(std::size_t input_bytes) {
    const std::size_t room =
        input_bytes > kUnlimited / kHeapBytesPerInputByte / 2 ? kUnlimited / 2 : input_bytes * kHeapBytesPerInputByte;
    heap.budget = heap.requested + room;
    heap.phase_budget = room;
    heap.over_budget = false;
}
void allow_anything() {
    heap.budget = kUnlimited;
}

// ---- Bytes the decoders report as normalised -----------------------------

// Which bytes of the input being decoded a decoder reported, through the
// hook of the decode's context, as read into a value that encodes them
// otherwise.
struct NormalisedBytes {
    std::uintptr_t base = 0;
    std::vector<bool> marked;
};

void mark_normalised(void* observer, const UA_Byte* at, int width) {
    auto& normalised = *static_cast<NormalisedBytes*>(observer);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at) - normalised.base;
    for (std::uintptr_t i = first; i < first + static_cast<std::uintptr_t>(width); ++i) {
        if (i < normalised.marked.size()) normalised.marked[i] = true;
    }
}

// Decodes `input` as a value of `type`, as UA_decodeBinary does, in a decode
// whose hook marks the bytes reported in `normalised`.
UA_Int32 decode_noting(UA_Int32 type, const std::vector<UA_Byte>& input, UA_Int32* pos, void* value,
                       NormalisedBytes* normalised) {
    normalised->base = reinterpret_cast<std::uintptr_t>(input.data());
    normalised->marked.assign(input.size(), false);
    ua::DecodeContext ctx;
    ctx.normalised = mark_normalised;
    ctx.observer = normalised;
    const UA_ByteString src{static_cast<UA_Int32>(input.size()), const_cast<UA_Byte*>(input.data())};
    UA_[type].init(value);
    return ua::decode_type(ctx, type, &src, pos, value);
}

std::string hex_byte(UA_Byte b) {
    static const char digits[] = "0123456789abcdef";
    return {'0', 'x', digits[b >> 4], digits[b & 15]};
}

// The encoding of a decoded value must give back the bytes it was read
// from, apart from those its decoders reported as normalised.
std::string lost_input(const std::vector<UA_Byte>& read, const std::vector<UA_Byte>& written,
                       const NormalisedBytes& normalised) {
    if (written.size() != read.size()) {
        return "the " + std::to_string(read.size()) + " bytes read encode as " + std::to_string(written.size());
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i] != written[i] && !normalised.marked[i]) {
            return "byte " + std::to_string(i) + " read as " + hex_byte(read[i]) + " encodes as " +
                   hex_byte(written[i]) + ", a change no decoder reported";
        }
    }
    return {};
}

// ---- Values of any table type -------------------------------------------

// Storage for one value, from the host heap (not counted), filled with a
// pattern so that a decoder that skips its init shows.
class Storage {
  public:
    explicit Storage(UA_Int32 type) : block_(std::malloc(UA_[type].memSize)) {
        std::memset(block_, 0xA5, UA_[type].memSize);
    }
    ~Storage() { std::free(block_); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    void* get() const { return block_; }

  private:
    void* block_;
};

void release_members(UA_Int32 type, void* p) {
    ua::member_releases[type](p);
}

std::vector<UA_Byte> encode(UA_Int32 type, const void* value, UA_Int32 size, std::string* fault, const char* what) {
    // Exactly size bytes, so that a write past them is the address
    // sanitizer's to catch.
    std::vector<UA_Byte> out(static_cast<std::size_t>(size));
    UA_ByteString dst{size, out.data()};
    UA_Int32 pos = 0;
    const UA_Int32 rc = UA_encodeBinary(value, &pos, type, &dst);
    if (rc != UA_RETVAL_OK) {
        *fault = std::string(what) + " does not encode (code " + std::to_string(rc) + ")";
    } else if (pos != size) {
        *fault =
            std::string(what) + " encodes " + std::to_string(pos) + " bytes, calcSize says " + std::to_string(size);
    }
    return out;
}

std::string heap_fault() {
    if (heap.foreign_release) return "released a block that was not live";
    if (heap.over_budget) {
        return "requested " + std::to_string(heap.refused_size) + " bytes past its budget of " +
               std::to_string(heap.phase_budget) + " (" + std::to_string(kHeapBytesPerInputByte) + " per input byte)";
    }
    return {};
}

std::string leak_fault() {
    if (heap.live.empty()) return {};
    return std::to_string(heap.live.size()) + " blocks left allocated";
}

// The checks after a successful decode of value from the bytes `read`;
// returns the first fault.
std::string check_decoded(UA_Int32 type, void* value, const std::vector<UA_Byte>& read,
                          const NormalisedBytes& normalised) {
    std::string fault;
    const UA_Int32 size = UA_calcSize(value, static_cast<UA_UInt32>(type));
    if (size < 0) return "calcSize of the decoded value fails (" + std::to_string(size) + ")";
    const std::vector<UA_Byte> first = encode(type, value, size, &fault, "the decoded value");
    if (!fault.empty()) return fault;
    if (!(fault = lost_input(read, first, normalised)).empty()) return fault;

    Storage again(type);
    UA_ByteString src{size, const_cast<UA_Byte*>(first.data())};
    UA_Int32 pos = 0;
    allow_decoding(static_cast<std::size_t>(size));
    UA_Int32 rc = UA_decodeBinary(&src, &pos, type, again.get());
    if (!(fault = heap_fault()).empty()) return "decoding its encoding " + fault;
    if (rc != UA_RETVAL_OK) return "its encoding does not decode (code " + std::to_string(rc) + ")";
    allow_anything();
    if (pos != size) {
        fault = "decoding its encoding stops at " + std::to_string(pos) + " of " + std::to_string(size);
    } else if (UA_calcSize(again.get(), static_cast<UA_UInt32>(type)) != size) {
        fault = "the decoded encoding has another calcSize";
    } else if (encode(type, again.get(), size, &fault, "the decoded encoding") != first && fault.empty()) {
        fault = "its encoding does not re-encode to the same bytes";
    }
    release_members(type, again.get());
    if (!fault.empty()) return fault;

    Storage copy(type);
    UA_[type].init(copy.get());
    rc = UA_[type].copy(value, copy.get());
    if (rc != UA_RETVAL_OK) {
        fault = "copy fails (code " + std::to_string(rc) + ")";
    } else if (UA_calcSize(copy.get(), static_cast<UA_UInt32>(type)) != size) {
        fault = "the copy has another calcSize";
    } else if (encode(type, copy.get(), size, &fault, "the copy") != first && fault.empty()) {
        fault = "the copy encodes to other bytes";
    }
    release_members(type, copy.get());
    return fault;
}

}  // namespace

Outcome check_decode(UA_Int32 type, const UA_Byte* data, std::size_t size) {
    Outcome out;
    if (type < 0 || type >= UA_INVALIDTYPE || size > static_cast<std::size_t>(INT32_MAX)) {
        out.fault = "no such input";
        return out;
    }
    const std::string name = reinterpret_cast<const char*>(UA_[type].name);
    // A private copy of exactly the input, so that a read past it is caught.
    std::vector<UA_Byte> input(data, data + size);
    UA_ByteString src{static_cast<UA_Int32>(size), input.data()};

    const CountedScope scope;
    allow_decoding(size);
    Storage value(type);
    UA_Int32 pos = 0;
    NormalisedBytes normalised;
    out.code = decode_noting(type, input, &pos, value.get(), &normalised);
    out.consumed = pos;
    std::string fault = heap_fault();
    if (!fault.empty()) {
        fault = "decoding " + fault;
    } else if (size != 0 && std::memcmp(input.data(), data, size) != 0) {
        fault = "the decoder wrote into its input";
    } else if (pos < 0 || pos > src.length) {
        fault = "the position ends outside the input, at " + std::to_string(pos);
    } else if (out.code != UA_RETVAL_OK) {
        fault = leak_fault();
        // Releasing the failed destination again is harmless and frees
        // nothing twice.
        if (fault.empty()) release_members(type, value.get());
        if (fault.empty()) fault = heap_fault();
        if (fault.empty()) fault = leak_fault();
        if (!fault.empty()) fault = "a failed decode: " + fault;
    } else {
        fault = check_decoded(type, value.get(), std::vector<UA_Byte>(input.begin(), input.begin() + pos), normalised);
        release_members(type, value.get());
        if (fault.empty()) fault = heap_fault();
        if (fault.empty()) fault = leak_fault();
        if (!fault.empty()) fault = "a successful decode: " + fault;
    }
    if (!fault.empty()) out.fault = name + ": " + fault;
    // Blocks still live belong to a broken value; they go back to the host
    // heap so that one fault does not hide behind a flood of leak reports.
    for (void* block : heap.live) std::free(block);
    heap.live.clear();
    return out;
}

std::string check_input(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    return check_decode(selected_type(data, size), data + 2, size - 2).fault;
}

void type_selector(UA_Int32 type, std::uint8_t out[2]) {
    out[0] = static_cast<std::uint8_t>(type & 0xFF);
    out[1] = static_cast<std::uint8_t>((type >> 8) & 0xFF);
}

UA_Int32 selected_type(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    return static_cast<UA_Int32>((data[0] | (data[1] << 8)) % UA_INVALIDTYPE);
}

}  // namespace fuzz
