// Shared helpers of the unit tests: type names, hex byte buffers and a heap
// that counts live blocks and can refuse a chosen allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ua_namespace_0.h"

namespace test {

// The name of a type of the descriptor table ("UA_BrowsePath").
inline const char* name_of(UA_Int32 type) {
    return reinterpret_cast<const char*>(UA_[type].name);
}

// "02 01 00" -> {0x02, 0x01, 0x00}; spaces are optional.
std::vector<UA_Byte> bytes(const std::string& hex);
std::string hex(const UA_Byte* data, UA_Int32 length);
inline std::string hex(const std::vector<UA_Byte>& v) {
    return hex(v.data(), static_cast<UA_Int32>(v.size()));
}

// A byte string that views (does not own) v.
UA_ByteString view(std::vector<UA_Byte>& v);

// Encodes a value of the table's type index into a buffer sized with its
// calcSize; returns the bytes and stores the encoder's code in *code.
std::vector<UA_Byte> encode(const void* value, UA_Int32 type, UA_Int32* code = nullptr);

// While a HeapWatch lives, the type layer's allocations in this thread go
// through the test heap, an allocator (UA_setAllocator) over malloc: they
// are counted and allocation number fail_at (1-based, 0 = never) returns
// null. When it ends, malloc and free are in force again.
class HeapWatch {
  public:
    explicit HeapWatch(long fail_at = 0);
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;
    void fail_at(long n);
    long allocations() const;  // attempts made so far, refused ones included
    long live() const;         // blocks allocated and not yet released
    std::size_t bytes_requested() const;
};

}  // namespace test
