// The pool allocator of ua_allocator.h: a header of 16 bytes before each
// block says its size class (0 for a block from malloc), and a released
// block of a class is pushed onto that class's list, its first bytes the
// link to the next. Under AddressSanitizer a kept block is poisoned, so a
// use after its release is still reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ua_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define UA_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UA_POOL_POISON 1
#endif
#endif
#ifdef UA_POOL_POISON
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr std::size_t kHeader = 16;  // keeps the block as aligned as malloc's
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = UA_POOL_LARGEST_BLOCK / kStep;

struct Header {
    std::size_t size_class;  // 1 to kClasses; 0: from malloc, beyond the pool's sizes
};
static_assert(sizeof(Header) <= kHeader);

unsigned char* header_of(void* block) {
    return static_cast<unsigned char*>(block) - kHeader;
}

std::size_t class_bytes(std::size_t size_class) {
    return kHeader + size_class * kStep;
}

void* pool_alloc(void* ctx, std::size_t size) {
    auto* pool = static_cast<UA_PoolAllocator*>(ctx);
    unsigned char* raw = nullptr;
    Header header{0};
    if (size > UA_POOL_LARGEST_BLOCK) {
        if (size > SIZE_MAX - kHeader) return nullptr;
        raw = static_cast<unsigned char*>(std::malloc(kHeader + size));
    } else {
        header.size_class = size == 0 ? 1 : (size + kStep - 1) / kStep;
        void*& list = pool->lists[header.size_class - 1];
        raw = static_cast<unsigned char*>(list);
        if (raw != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(raw, class_bytes(header.size_class));
            std::memcpy(&list, raw + kHeader, sizeof list);
            pool->keptBytes -= class_bytes(header.size_class);
        } else {
            raw = static_cast<unsigned char*>(std::malloc(class_bytes(header.size_class)));
        }
    }
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &header, sizeof header);
    return raw + kHeader;
}

void pool_free(void* ctx, void* block) {
    auto* pool = static_cast<UA_PoolAllocator*>(ctx);
    unsigned char* raw = header_of(block);
    Header header;
    std::memcpy(&header, raw, sizeof header);
    const std::size_t bytes = header.size_class != 0 ? class_bytes(header.size_class) : 0;
    if (header.size_class == 0 || pool->keptBytes + bytes > pool->maxKeptBytes) {
        std::free(raw);
        return;
    }
    void*& list = pool->lists[header.size_class - 1];
    std::memcpy(raw + kHeader, &list, sizeof list);
    list = raw;
    pool->keptBytes += bytes;
    ASAN_POISON_MEMORY_REGION(raw, bytes);
}

}  // namespace

extern "C" {

void UA_PoolAllocator_init(UA_PoolAllocator* pool, size_t maxKeptBytes) {
    if (pool == nullptr) return;
    for (void*& list : pool->lists) list = nullptr;
    pool->keptBytes = 0;
    pool->maxKeptBytes = maxKeptBytes;
}

UA_Allocator UA_PoolAllocator_allocator(UA_PoolAllocator* pool) {
    return UA_Allocator{pool_alloc, pool_free, pool};
}

void UA_PoolAllocator_clear(UA_PoolAllocator* pool) {
    if (pool == nullptr) return;
    for (std::size_t c = 0; c < kClasses; ++c) {
        while (pool->lists[c] != nullptr) {
            auto* raw = static_cast<unsigned char*>(pool->lists[c]);
            ASAN_UNPOISON_MEMORY_REGION(raw, class_bytes(c + 1));
            std::memcpy(&pool->lists[c], raw + kHeader, sizeof(void*));
            std::free(raw);
        }
    }
    pool->keptBytes = 0;
}

}  // extern "C"
