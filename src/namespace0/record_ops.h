// The operations of every generated record, as one set of templates over
// its constexpr member table (namespace0/record.h): Record<layout> has the
// record's calcSize, encode, decode, init, copy and deleteMembers, and all
// of them read the same table. Each expands over the table's members at
// compile time, so every record gets straight-line code of its own:
// - fixed-width members (Boolean, numbers, enumerations) in runs: one bounds
//   check for a whole run when it fits, their widths folded into the
//   table's constant size;
// - every other built-in through its operations (Builtin<I>, the inline
//   size and encoding forms where the catalogue names them);
// - nested records through the same templates;
// - arrays as a count and a block of elements (core/array_block.h), walked
//   with the operations of their element kind: built-ins, records or data
//   values;
// - optional members and the arms of a union, which travel when the
//   record's leading mask or switch selects them, each on its own.
// Every member is one call with constant offsets into code shared by all
// members of its type, which keeps the unoptimised builds small. A decode
// runs within the context its C entry made (core/limits.h).
// The generator writes one line per record, UA_RECORD_OPERATIONS, which
// defines the eight named operations over these templates and the decode
// continued through the record's table entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "builtins/dispatch.h"
#include "core/array_block.h"
#include "core/heap.h"
#include "core/limits.h"
#include "core/wire.h"
#include "namespace0/record.h"
#include "namespace0/tables.h"

// The steps of one member are inlined into their record's operation where
// that keeps unoptimised builds small: g++ drops an inlined step, clang
// under the sanitizers keeps a copy of it, so there a step stays a call.
#if defined(__clang__)
#define UA_STEP inline
#else
#define UA_STEP UA_ALWAYS_INLINE
#endif

namespace ua {

// ---- Reading the table at compile time ---------------------------------------

// A member that travels only when the record's mask or switch selects it.
constexpr bool guarded(const Member& m) {
    return m.selector >= 0;
}

// A number of `width` bytes in memory and on the wire.
constexpr bool fixed_member(const Member& m) {
    return m.kind == MemberKind::Boolean || m.kind == MemberKind::Fixed || m.kind == MemberKind::Enum ||
           m.kind == MemberKind::Mask || m.kind == MemberKind::Switch;
}

// Fixed-width members that always travel and need no check of their value
// join runs; a union's switch is checked against its arms.
constexpr bool in_run(const Member& m) {
    return fixed_member(m) && !guarded(m) && m.kind != MemberKind::Switch;
}

// The end of the run of fixed-width members that starts at i.
constexpr std::size_t run_end(const RecordLayout& layout, std::size_t i) {
    while (i < layout.memberCount && in_run(layout.members[i])) ++i;
    return i;
}

// The encoded bytes of the members begin to end.
constexpr int run_width(const RecordLayout& layout, std::size_t begin, std::size_t end) {
    int width = 0;
    for (std::size_t i = begin; i < end; ++i) width += layout.members[i].width;
    return width;
}

// Member I opens a run of fixed-width members.
template <const RecordLayout& L, std::size_t I>
constexpr bool run_start = in_run(L.members[I]) && (I == 0 || !in_run(L.members[I - 1]));

// In memory, fixed-width members that follow one another without padding
// form a span, which init clears and copy copies at once.
constexpr bool follows_in_memory(const RecordLayout& layout, std::size_t i) {
    const Member& m = layout.members[i];
    const Member& before = layout.members[i - 1];
    return fixed_member(m) && fixed_member(before) && m.offset == before.offset + before.width;
}
template <const RecordLayout& L, std::size_t I>
constexpr bool span_start = fixed_member(L.members[I]) && (I == 0 || !follows_in_memory(L, I));
// The bytes of the span that starts at member I.
template <const RecordLayout& L, std::size_t I>
constexpr std::uint32_t span_bytes = [] {
    std::size_t end = I + 1;
    while (end < L.memberCount && follows_in_memory(L, end)) ++end;
    return L.members[end - 1].offset + L.members[end - 1].width - L.members[I].offset;
}();

// The facts of member I as constants, so that no table entry is read at run
// time.
template <const RecordLayout& L, std::size_t I>
constexpr MemberKind kind_of = L.members[I].kind;
template <const RecordLayout& L, std::size_t I>
constexpr bool is_boolean = L.members[I].kind == MemberKind::Boolean;
template <const RecordLayout& L, std::size_t I>
constexpr int width_of = L.members[I].width;
template <const RecordLayout& L, std::size_t I>
constexpr UA_Int32 index_of = L.members[I].typeIndex;
template <const RecordLayout& L, std::size_t I>
constexpr std::uint32_t offset_of = L.members[I].offset;
template <const RecordLayout& L, std::size_t I>
constexpr std::uint32_t count_of = L.members[I].countOffset;
template <const RecordLayout& L, std::size_t I>
constexpr const RecordLayout* record_of = L.members[I].record;
template <const RecordLayout& L, std::size_t I>
constexpr bool is_guarded = guarded(L.members[I]);

// The arms of a union: the highest selector of its members.
constexpr int arm_count(const RecordLayout& layout) {
    int arms = 0;
    for (std::size_t i = 0; i < layout.memberCount; ++i)
        if (layout.members[i].selector > arms) arms = layout.members[i].selector;
    return arms;
}

template <const RecordLayout& L, typename Members = std::make_index_sequence<L.memberCount>>
struct Record;

// ---- Array elements ------------------------------------------------------------
// The operations of an array's elements, on untyped element pointers: sizes
// and encodings, and the steps by which an array's decode and copy make
// each element and its release releases it. Three kinds: built-ins and
// records, made in their initial state and then filled by their
// operations, and data values, made and filled in one pass
// (builtins/data_value.h). A run of elements passes its heap.

// The making and releasing of an element of kind K, whose init, decode, copy
// and deleteMembers fill and empty an element of memSize bytes.
template <typename K>
struct InitialisedElement {
    // A new element decoded from the input; *slot holds it, also after a
    // failure of its decode (then it owns nothing), and is null when the
    // element itself could not be made.
    static UA_Int32 decode_new(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void** slot,
                               const HeapInForce& heap) {
        void* element = heap.alloc(K::memSize);
        *slot = element;
        if (element == nullptr) return UA_RETVAL_NOMEM;
        K::init(element);
        return K::decode(ctx, src, pos, element);
    }
    // A new element that is a copy of src; *slot as for decode_new.
    static UA_Int32 copy_new(const void* src, void** slot, const HeapInForce& heap) {
        void* element = heap.alloc(K::memSize);
        *slot = element;
        if (element == nullptr) return UA_RETVAL_NOMEM;
        K::init(element);
        return K::copy(src, element);
    }
    static UA_Int32 release(void* element, const HeapInForce& heap) {
        const UA_Int32 rc = K::deleteMembers(element);
        heap.free(element);
        return rc;
    }
};

template <UA_Int32 Index>
struct BuiltinElement : InitialisedElement<BuiltinElement<Index>> {
    using B = Builtin<Index>;
    using T = typename B::Type;
    static constexpr std::size_t memSize = sizeof(T);
    static constexpr int minSize = B::size;
    static constexpr int width = fixed_width(Index);  // sized without a call
    static UA_Int32 calcSize(const void* p) { return B::calcSize(static_cast<const T*>(p)); }
    static UA_Int32 encode(const void* p, UA_Int32* pos, UA_ByteString* dst) {
        return B::encode(static_cast<const T*>(p), pos, dst);
    }
    static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* p) {
        return B::decode(ctx, src, pos, static_cast<T*>(p));
    }
    static UA_Int32 init(void* p) { return B::init(static_cast<T*>(p)); }
    static UA_Int32 copy(const void* src, void* dst) {
        return B::copy(static_cast<const T*>(src), static_cast<T*>(dst));
    }
    static UA_Int32 deleteMembers(void* p) { return B::deleteMembers(static_cast<T*>(p)); }
};

template <const RecordLayout& E>
struct RecordElement : InitialisedElement<RecordElement<E>> {
    using R = Record<E>;
    static constexpr std::size_t memSize = E.memSize;
    static constexpr int minSize = E.minSize;
    static constexpr int width = 0;
    static UA_Int32 calcSize(const void* p) { return R::calcSize(p); }
    static UA_Int32 encode(const void* p, UA_Int32* pos, UA_ByteString* dst) { return R::encode(p, pos, dst); }
    static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* p) {
        return R::decode_fresh(ctx, src, pos, p);
    }
    static UA_Int32 init(void* p) { return R::init(p); }
    static UA_Int32 copy(const void* src, void* dst) { return R::copy(src, dst); }
    static UA_Int32 deleteMembers(void* p) { return R::deleteMembers(p); }
};

// The elements of array member I: records, data values, other built-ins,
// or an enumeration's UInt32 values.
template <const RecordLayout& L, std::size_t I>
constexpr auto element_of() {
    if constexpr (record_of<L, I> != nullptr) {
        return RecordElement<*record_of<L, I>>{};
    } else if constexpr (index_of<L, I> == UA_DATAVALUE) {
        return DataValueElement{};
    } else if constexpr (is_builtin(index_of<L, I>)) {
        return BuiltinElement<index_of<L, I>>{};
    } else {
        return BuiltinElement<UA_UINT32>{};
    }
}
template <const RecordLayout& L, std::size_t I>
using ElementOf = decltype(element_of<L, I>());

// The member of type T at `offset` in a record.
template <typename T>
inline T* at(char* record, std::uint32_t offset) {
    return reinterpret_cast<T*>(record + offset);
}
template <typename T>
inline const T* at(const char* record, std::uint32_t offset) {
    return reinterpret_cast<const T*>(record + offset);
}

// An array member: its count at record + count, its block at record + block.
inline UA_Int32 count_at(const char* record, std::uint32_t count) {
    return *reinterpret_cast<const UA_Int32*>(record + count);
}
inline void** block_at(const char* record, std::uint32_t block) {
    return *reinterpret_cast<void** const*>(record + block);
}

// The encoded size of an array: 4 for the count plus each element's size,
// or the code of the first element that cannot be sized; a sum that no
// Int32 holds has no size (the rule of size_result), and neither has an
// array whose block or one of its elements is missing, which the encoder
// refuses.
template <typename E>
std::int64_t array_size(const char* record, std::uint32_t count, std::uint32_t block) {
    const UA_Int32 n = count_at(record, count);
    void* const* elements = block_at(record, block);
    if constexpr (E::width > 0) {
        // A count too large is refused before the block is looked at.
        const std::int64_t size = 4 + (n > 0 ? static_cast<std::int64_t>(n) * E::width : 0);
        return size <= INT32_MAX && !block_complete(elements, n) ? UA_RETVAL_INVALID : size;
    } else {
        if (n > 0 && elements == nullptr) return UA_RETVAL_INVALID;
        std::int64_t size = 4;
        for (UA_Int32 i = 0; i < n; ++i) {
            if (elements[i] == nullptr) return UA_RETVAL_INVALID;
            const UA_Int32 part = E::calcSize(elements[i]);
            if (part < 0) return part;
            size += part;
            if (size > INT32_MAX) return UA_RETVAL_INVALID;
        }
        return size;
    }
}

// The count, then every element, also after a failure; a count above 0
// without a block writes nothing.
template <typename E>
UA_Int32 array_encode(const char* record, std::uint32_t count, std::uint32_t block, UA_Int32* pos, UA_ByteString* dst) {
    const UA_Int32 n = count_at(record, count);
    void* const* elements = block_at(record, block);
    if (n > 0 && elements == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_RETVAL_INVALID;
    if (dst->data != nullptr && fits(*pos, 4, dst->length)) {
        put_le<4>(dst->data + *pos, static_cast<std::uint32_t>(n));
        *pos += 4;
        rc = UA_RETVAL_OK;
    }
    // The position goes through a local, which no byte written can change,
    // and is stored at the end.
    UA_Int32 at = *pos;
    for (UA_Int32 i = 0; i < n; ++i) rc |= E::encode(elements[i], &at, dst);
    *pos = at;
    return rc;
}

// Releases the first n elements (empty slots skipped) and the block, and
// leaves *slot null.
template <typename E>
UA_Int32 release_elements(void*** slot, UA_Int32 n) {
    void** elements = *slot;
    const HeapInForce heap;
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i)
        if (elements[i] != nullptr) rc |= E::release(elements[i], heap);
    heap.free(elements);
    *slot = nullptr;
    return rc;
}

template <typename E>
UA_Int32 array_release(char* record, std::uint32_t count, std::uint32_t block) {
    auto** slot = reinterpret_cast<void***>(record + block);
    if (*slot == nullptr) return UA_RETVAL_OK;
    return release_elements<E>(slot, count_at(record, count));
}

// The count, then a block of element pointers, each element made and
// decoded in turn; the first failure releases the elements made so far and
// the block, and leaves the block null. A count the input cannot fill with
// the elements' smallest encodings is refused before anything is
// allocated; while an element is decoded, the bytes the elements after it
// need at least are reserved.
template <typename E>
UA_Int32 array_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, char* record, std::uint32_t count,
                      std::uint32_t block) {
    if (src->data == nullptr || !fits(*pos, 4, src->length)) return UA_RETVAL_INVALID;
    const auto n = static_cast<UA_Int32>(static_cast<std::uint32_t>(get_le<4>(src->data + *pos)));
    *pos += 4;
    *reinterpret_cast<UA_Int32*>(record + count) = n;
    if (!count_fits_input(ctx, src, *pos, n, E::minSize)) return UA_RETVAL_INVALID;
    auto** slot = reinterpret_cast<void***>(record + block);
    void** elements = block_of_pointers(n);
    if (elements == nullptr) return UA_RETVAL_NOMEM;
    *slot = elements;
    const HeapInForce heap;
    UA_Int32 at = *pos;  // as in array_encode
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n && rc == UA_RETVAL_OK; ++i) {
        const InputReservation later(ctx, static_cast<std::int64_t>(n - 1 - i) * E::minSize);
        rc = E::decode_new(ctx, src, &at, &elements[i], heap);
        if (rc != UA_RETVAL_OK) release_elements<E>(slot, i + 1);
    }
    *pos = at;
    return rc;
}

// The count and a new block of elements, each a copy of the source's; the
// codes of the copies are combined. A count above 0 without a block is
// refused: the copy is an empty array. An element that cannot be made
// releases the whole array.
template <typename E>
UA_Int32 array_copy(const char* src, char* dst, std::uint32_t count, std::uint32_t block) {
    const UA_Int32 n = count_at(src, count);
    if (n > 0 && block_at(src, block) == nullptr) {
        *reinterpret_cast<UA_Int32*>(dst + count) = 0;
        *reinterpret_cast<void**>(dst + block) = nullptr;
        return UA_RETVAL_INVALID;
    }
    *reinterpret_cast<UA_Int32*>(dst + count) = n;
    auto** slot = reinterpret_cast<void***>(dst + block);
    void** elements = block_of_pointers(n);
    *slot = elements;
    if (elements == nullptr) return UA_RETVAL_NOMEM;
    void* const* from = block_at(src, block);
    const HeapInForce heap;
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i) {
        const UA_Int32 made = E::copy_new(from[i], &elements[i], heap);
        if (elements[i] == nullptr) {
            release_elements<E>(slot, i + 1);
            return made;
        }
        rc |= made;
    }
    return rc;
}

// ---- Fixed-width members ---------------------------------------------------------
// A value of Width bytes at `value`, a Boolean when Boolean is set: written
// as 0 or 1, and any byte but 0 read as true. These are shared by every
// member of the same width.

template <bool Boolean, int Width>
inline void put_fixed(const char* value, UA_Byte* out) {
    if constexpr (Boolean) {
        out[0] = *value != 0 ? 1 : 0;
    } else {
        put_le<Width>(out, load_bits<Width>(value));
    }
}

template <bool Boolean, int Width>
inline void get_fixed(const DecodeContext& ctx, const UA_Byte* in, char* value) {
    if constexpr (Boolean) {
        if (in[0] > 1) note_normalised(ctx, in, 1);
        *value = in[0] != 0 ? 1 : 0;
    } else {
        store_bits<Width>(value, get_le<Width>(in));
    }
}

// One member with its own bounds check: a member that does not fit writes
// or reads nothing and leaves *pos alone.
template <bool Boolean, int Width>
inline UA_Int32 encode_fixed(const char* value, UA_Int32* pos, UA_ByteString* dst) {
    if (!fits(*pos, Width, dst->length)) return UA_RETVAL_INVALID;
    put_fixed<Boolean, Width>(value, dst->data + *pos);
    *pos += Width;
    return UA_RETVAL_OK;
}

template <bool Boolean, int Width>
inline UA_Int32 decode_fixed(const DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, char* value) {
    if (!fits(*pos, Width, src->length)) return UA_RETVAL_INVALID;
    get_fixed<Boolean, Width>(ctx, src->data + *pos, value);
    *pos += Width;
    return UA_RETVAL_OK;
}

template <const RecordLayout& L, std::size_t B, std::size_t I>
constexpr int offset_in_run = run_width(L, B, I);

// The run of fixed-width members B + K...: written or read in place when the
// whole run fits, else member by member.
template <const RecordLayout& L, std::size_t B, std::size_t... K>
UA_STEP UA_Int32 encode_run(const char* record, UA_Int32* pos, UA_ByteString* dst, std::index_sequence<K...>) {
    if constexpr (sizeof...(K) > 1) {
        constexpr int width = run_width(L, B, B + sizeof...(K));
        if (fits(*pos, width, dst->length)) {
            UA_Byte* out = dst->data + *pos;
            (put_fixed<is_boolean<L, B + K>, width_of<L, B + K>>(at<char>(record, offset_of<L, B + K>),
                                                                 out + offset_in_run<L, B, B + K>),
             ...);
            *pos += width;
            return UA_RETVAL_OK;
        }
    }
    UA_Int32 rc = UA_RETVAL_OK;
    ((rc |= encode_fixed<is_boolean<L, B + K>, width_of<L, B + K>>(at<char>(record, offset_of<L, B + K>), pos, dst)),
     ...);
    return rc;
}

template <const RecordLayout& L, std::size_t B, std::size_t... K>
UA_STEP UA_Int32 decode_run([[maybe_unused]] const DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                            char* record, std::index_sequence<K...>) {
    if constexpr (sizeof...(K) > 1) {
        constexpr int width = run_width(L, B, B + sizeof...(K));
        if (fits(*pos, width, src->length)) {
            const UA_Byte* in = src->data + *pos;
            (get_fixed<is_boolean<L, B + K>, width_of<L, B + K>>(ctx, in + offset_in_run<L, B, B + K>,
                                                                 at<char>(record, offset_of<L, B + K>)),
             ...);
            *pos += width;
            return UA_RETVAL_OK;
        }
    }
    UA_Int32 rc = UA_RETVAL_OK;
    static_cast<void>((... && ((rc = decode_fixed<is_boolean<L, B + K>, width_of<L, B + K>>(
                                    ctx, src, pos, at<char>(record, offset_of<L, B + K>))) == UA_RETVAL_OK)));
    return rc;
}

template <const RecordLayout& L, std::size_t B>
using RunOf = std::make_index_sequence<run_end(L, B) - B>;

// ---- Optional members and unions -------------------------------------------------
// The mask or switch is the record's first member, read before any member
// it selects is written or read.

inline UA_UInt32 selector_at(const char* record, std::uint32_t offset) {
    UA_UInt32 value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Whether guarded member I travels with the record.
template <const RecordLayout& L, std::size_t I>
UA_STEP bool travels(const char* record) {
    const UA_UInt32 selector = selector_at(record, L.members[0].offset);
    constexpr int mine = L.members[I].selector;
    if constexpr (L.members[0].kind == MemberKind::Mask) {
        return ((selector >> mine) & 1u) != 0;
    } else {
        return selector == static_cast<UA_UInt32>(mine);
    }
}

// A switch names no arm (0) or one of the union's arms.
template <const RecordLayout& L>
UA_STEP bool switch_in_range(const char* record) {
    return selector_at(record, L.members[0].offset) <= static_cast<UA_UInt32>(arm_count(L));
}

// ---- One member of each operation ------------------------------------------------
// Each step sees member I of table L at compile time; the members of a run
// are handled by the step of the member that opens it.

// The member's encoded size, not counting what the table's constant holds;
// a negative result is the code of a member that cannot be sized.
template <const RecordLayout& L, std::size_t I>
UA_STEP std::int64_t size_step(const char* p) {
    if constexpr (is_guarded<L, I>) {
        // Not folded into the table's constant: counted when it travels.
        if (!travels<L, I>(p)) return 0;
        if constexpr (fixed_member(L.members[I])) {
            return width_of<L, I>;
        } else if constexpr (kind_of<L, I> == MemberKind::Builtin) {
            using B = Builtin<index_of<L, I>>;
            if constexpr (B::form != BuiltinForm::Variable) return B::size;
        }
    }
    if constexpr (kind_of<L, I> == MemberKind::Switch) {
        return switch_in_range<L>(p) ? 0 : UA_RETVAL_INVALID;
    } else if constexpr (kind_of<L, I> == MemberKind::Array) {
        return array_size<ElementOf<L, I>>(p, count_of<L, I>, offset_of<L, I>);
    } else if constexpr (kind_of<L, I> == MemberKind::Record) {
        return Record<*record_of<L, I>>::calcSize(at<char>(p, offset_of<L, I>));
    } else if constexpr (kind_of<L, I> == MemberKind::Builtin) {
        using B = Builtin<index_of<L, I>>;
        if constexpr (B::form == BuiltinForm::Variable) {
            return B::calcSize(at<typename B::Type>(p, offset_of<L, I>));
        } else {
            return 0;  // folded into the table's constant
        }
    } else {
        return 0;
    }
}

// Member I on its own, whatever its kind but a run's.
template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 encode_member(const char* src, UA_Int32* pos, UA_ByteString* dst) {
    if constexpr (fixed_member(L.members[I])) {
        return encode_fixed<is_boolean<L, I>, width_of<L, I>>(at<char>(src, offset_of<L, I>), pos, dst);
    } else if constexpr (kind_of<L, I> == MemberKind::Array) {
        return array_encode<ElementOf<L, I>>(src, count_of<L, I>, offset_of<L, I>, pos, dst);
    } else if constexpr (kind_of<L, I> == MemberKind::Record) {
        return Record<*record_of<L, I>>::encode(at<char>(src, offset_of<L, I>), pos, dst);
    } else {
        using B = Builtin<index_of<L, I>>;
        return B::encode(at<typename B::Type>(src, offset_of<L, I>), pos, dst);
    }
}

template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 decode_member(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, char* dst) {
    if constexpr (fixed_member(L.members[I])) {
        return decode_fixed<is_boolean<L, I>, width_of<L, I>>(ctx, src, pos, at<char>(dst, offset_of<L, I>));
    } else if constexpr (kind_of<L, I> == MemberKind::Array) {
        return array_decode<ElementOf<L, I>>(ctx, src, pos, dst, count_of<L, I>, offset_of<L, I>);
    } else if constexpr (kind_of<L, I> == MemberKind::Record) {
        return Record<*record_of<L, I>>::decode_fresh(ctx, src, pos, at<char>(dst, offset_of<L, I>));
    } else {
        using B = Builtin<index_of<L, I>>;
        return B::decode(ctx, src, pos, at<typename B::Type>(dst, offset_of<L, I>));
    }
}

template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 encode_step(const char* src, UA_Int32* pos, UA_ByteString* dst) {
    if constexpr (run_start<L, I>) {
        return encode_run<L, I>(src, pos, dst, RunOf<L, I>{});
    } else if constexpr (in_run(L.members[I])) {
        return UA_RETVAL_OK;  // written with its run
    } else {
        if constexpr (is_guarded<L, I>) {
            if (!travels<L, I>(src)) return UA_RETVAL_OK;
        }
        const UA_Int32 rc = encode_member<L, I>(src, pos, dst);
        if constexpr (kind_of<L, I> == MemberKind::Switch) {
            if (!switch_in_range<L>(src)) return rc | UA_RETVAL_INVALID;
        }
        return rc;
    }
}

template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 decode_step(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, char* dst) {
    if constexpr (run_start<L, I>) {
        return decode_run<L, I>(ctx, src, pos, dst, RunOf<L, I>{});
    } else if constexpr (in_run(L.members[I])) {
        return UA_RETVAL_OK;  // read with its run
    } else {
        if constexpr (is_guarded<L, I>) {
            if (!travels<L, I>(dst)) return UA_RETVAL_OK;
        }
        const UA_Int32 rc = decode_member<L, I>(ctx, src, pos, dst);
        if constexpr (kind_of<L, I> == MemberKind::Switch) {
            if (rc == UA_RETVAL_OK && !switch_in_range<L>(dst)) return UA_RETVAL_INVALID;
        }
        return rc;
    }
}

template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 init_step(char* p) {
    if constexpr (fixed_member(L.members[I])) {
        if constexpr (span_start<L, I>) std::memset(at<char>(p, offset_of<L, I>), 0, span_bytes<L, I>);
        return UA_RETVAL_OK;
    } else if constexpr (kind_of<L, I> == MemberKind::Array) {
        *at<UA_Int32>(p, count_of<L, I>) = 0;
        *at<void*>(p, offset_of<L, I>) = nullptr;
        return UA_RETVAL_OK;
    } else if constexpr (kind_of<L, I> == MemberKind::Record) {
        return Record<*record_of<L, I>>::init(at<char>(p, offset_of<L, I>));
    } else {
        using B = Builtin<index_of<L, I>>;
        return B::init(at<typename B::Type>(p, offset_of<L, I>));
    }
}

template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 copy_step(const char* src, char* dst) {
    if constexpr (fixed_member(L.members[I])) {
        if constexpr (span_start<L, I>) {
            std::memcpy(at<char>(dst, offset_of<L, I>), at<char>(src, offset_of<L, I>), span_bytes<L, I>);
        }
        return UA_RETVAL_OK;
    } else if constexpr (kind_of<L, I> == MemberKind::Array) {
        return array_copy<ElementOf<L, I>>(src, dst, count_of<L, I>, offset_of<L, I>);
    } else if constexpr (kind_of<L, I> == MemberKind::Record) {
        return Record<*record_of<L, I>>::copy(at<char>(src, offset_of<L, I>), at<char>(dst, offset_of<L, I>));
    } else {
        using B = Builtin<index_of<L, I>>;
        using T = typename B::Type;
        return B::copy(at<T>(src, offset_of<L, I>), at<T>(dst, offset_of<L, I>));
    }
}

template <const RecordLayout& L, std::size_t I>
UA_STEP UA_Int32 release_step(char* p) {
    if constexpr (kind_of<L, I> == MemberKind::Array) {
        return array_release<ElementOf<L, I>>(p, count_of<L, I>, offset_of<L, I>);
    } else if constexpr (kind_of<L, I> == MemberKind::Record) {
        return Record<*record_of<L, I>>::deleteMembers(at<char>(p, offset_of<L, I>));
    } else if constexpr (kind_of<L, I> == MemberKind::Builtin) {
        using B = Builtin<index_of<L, I>>;
        return B::deleteMembers(at<typename B::Type>(p, offset_of<L, I>));
    } else {
        return UA_RETVAL_OK;
    }
}

// ---- The operations of a record ------------------------------------------------

// Null arguments follow the rule of the built-ins: a null value, position or
// buffer (or a buffer without data) is refused with UA_RETVAL_INVALID and
// nothing is touched; calcSize(NULL) is the in-memory size and init(NULL)
// UA_RETVAL_ERROR. The checks stand at the entry of each operation, so that
// every record and every array element that is a record has them.
template <const RecordLayout& L, std::size_t... I>
struct Record<L, std::index_sequence<I...>> {
    // The fixed-size members are folded into the table's constant; a member
    // that cannot be sized makes the result its code. Summed in 64 bits
    // under the rule of size_result.
    static UA_Int32 calcSize(const void* p);
    // Every member in order, also after a failure; the codes are combined.
    static UA_Int32 encode(const void* src, UA_Int32* pos, UA_ByteString* dst);
    // Puts dst into its initial state, then decodes into it: the C entry,
    // which makes the context of the decode, and the decode within a
    // context.
    static UA_Int32 decode(const UA_ByteString* src, UA_Int32* pos, void* dst);
    static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* dst);
    // The decoder of a record in its initial state: nested records are
    // initialised with their enclosing one and array elements when they are
    // made. The first failing member ends it, and the record's release then
    // leaves it owning nothing. Its caller has checked the arguments.
    static UA_Int32 decode_fresh(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* dst);
    static UA_Int32 init(void* p);
    // A deep copy into dst, whose earlier content is overwritten; the codes
    // of the members' copies are combined.
    static UA_Int32 copy(const void* src, void* dst);
    // Releases what the record owns and leaves its pointers null, so that a
    // second release is harmless.
    static UA_Int32 deleteMembers(void* p);
};

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::calcSize(const void* p) {
    if (p == nullptr) return static_cast<UA_Int32>(L.memSize);
    [[maybe_unused]] const char* record = static_cast<const char*>(p);
    std::int64_t size = L.fixedSize;
    std::int64_t part = 0;
    const bool sized = (... && ((part = size_step<L, I>(record)) >= 0 && ((size += part), true)));
    return sized ? size_result(size) : static_cast<UA_Int32>(part);
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::encode([[maybe_unused]] const void* src, [[maybe_unused]] UA_Int32* pos,
                                                      [[maybe_unused]] UA_ByteString* dst) {
    // A record of no members writes nothing, so it needs no buffer's data.
    if (src == nullptr || pos == nullptr || dst == nullptr || (sizeof...(I) > 0 && dst->data == nullptr))
        return UA_RETVAL_INVALID;
    [[maybe_unused]] const char* record = static_cast<const char*>(src);
    UA_Int32 rc = UA_RETVAL_OK;
    ((rc |= encode_step<L, I>(record, pos, dst)), ...);
    return rc;
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::decode(const UA_ByteString* src, UA_Int32* pos, void* dst) {
    DecodeContext ctx;
    return decode(ctx, src, pos, dst);
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                                      void* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    init(dst);
    // A record of no members reads nothing, so it needs no input's data.
    if (src == nullptr || pos == nullptr || (sizeof...(I) > 0 && src->data == nullptr)) return UA_RETVAL_INVALID;
    return decode_fresh(ctx, src, pos, dst);
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::decode_fresh([[maybe_unused]] DecodeContext& ctx,
                                                            [[maybe_unused]] const UA_ByteString* src,
                                                            [[maybe_unused]] UA_Int32* pos, void* dst) {
    [[maybe_unused]] char* record = static_cast<char*>(dst);
    UA_Int32 rc = UA_RETVAL_OK;
    static_cast<void>((... && ((rc = decode_step<L, I>(ctx, src, pos, record)) == UA_RETVAL_OK)));
    if (rc != UA_RETVAL_OK) deleteMembers(dst);
    return rc;
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::init(void* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    [[maybe_unused]] char* record = static_cast<char*>(p);
    UA_Int32 rc = UA_RETVAL_OK;
    ((rc |= init_step<L, I>(record)), ...);
    return rc;
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::copy([[maybe_unused]] const void* src, void* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    [[maybe_unused]] const char* from = static_cast<const char*>(src);
    [[maybe_unused]] char* to = static_cast<char*>(dst);
    UA_Int32 rc = UA_RETVAL_OK;
    ((rc |= copy_step<L, I>(from, to)), ...);
    return rc;
}

template <const RecordLayout& L, std::size_t... I>
UA_Int32 Record<L, std::index_sequence<I...>>::deleteMembers([[maybe_unused]] void* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    [[maybe_unused]] char* record = static_cast<char*>(p);
    UA_Int32 rc = UA_RETVAL_OK;
    ((rc |= release_step<L, I>(record)), ...);
    return rc;
}

}  // namespace ua

// The eight named operations of record UA_<Name>, whose member table is
// ua::<Name>_layout, or ua::<Layout> for UA_RECORD_OPERATIONS_OF, and the
// decode continued through its table entry.
#define UA_RECORD_OPERATIONS(Name) UA_RECORD_OPERATIONS_OF(Name, Name##_layout)
#define UA_RECORD_OPERATIONS_OF(Name, Layout)                                                    \
    UA_CONTINUED_AS(UA_##Name, ua::Record<ua::Layout>::decode(ctx, src, pos, dst))               \
    UA_Int32 UA_##Name##_calcSize(const UA_##Name* p) {                                          \
        return ua::Record<ua::Layout>::calcSize(p);                                              \
    }                                                                                            \
    UA_Int32 UA_##Name##_encodeBinary(const UA_##Name* src, UA_Int32* pos, UA_ByteString* dst) { \
        return ua::Record<ua::Layout>::encode(src, pos, dst);                                    \
    }                                                                                            \
    UA_Int32 UA_##Name##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_##Name* dst) { \
        return ua::Record<ua::Layout>::decode(src, pos, dst);                                    \
    }                                                                                            \
    UA_Int32 UA_##Name##_init(UA_##Name* p) {                                                    \
        return ua::Record<ua::Layout>::init(p);                                                  \
    }                                                                                            \
    UA_Int32 UA_##Name##_new(UA_##Name** p) {                                                    \
        return ua::new_value<UA_##Name, UA_##Name##_init>(p);                                    \
    }                                                                                            \
    UA_Int32 UA_##Name##_copy(const UA_##Name* src, UA_##Name* dst) {                            \
        return ua::Record<ua::Layout>::copy(src, dst);                                           \
    }                                                                                            \
    UA_Int32 UA_##Name##_deleteMembers(UA_##Name* p) {                                           \
        return ua::Record<ua::Layout>::deleteMembers(p);                                         \
    }                                                                                            \
    UA_Int32 UA_##Name##_delete(UA_##Name* p) {                                                  \
        return ua::delete_value<UA_##Name, UA_##Name##_deleteMembers>(p);                        \
    }

// The eight named operations of an enumeration or an alias: those of the
// type it is carried as, and so is its continued decode.
#define UA_FORWARDED_OPERATIONS(T, BASE)                                                  \
    UA_CONTINUED_AS(T, ua::ContinuedBy<&BASE##_decodeBinary>::decode(ctx, src, pos, dst)) \
    UA_Int32 T##_calcSize(const T* p) {                                                   \
        return BASE##_calcSize(p);                                                        \
    }                                                                                     \
    UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst) {          \
        return BASE##_encodeBinary(src, pos, dst);                                        \
    }                                                                                     \
    UA_Int32 T##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, T* dst) {          \
        return BASE##_decodeBinary(src, pos, dst);                                        \
    }                                                                                     \
    UA_Int32 T##_init(T* p) {                                                             \
        return BASE##_init(p);                                                            \
    }                                                                                     \
    UA_Int32 T##_new(T** p) {                                                             \
        return BASE##_new(p);                                                             \
    }                                                                                     \
    UA_Int32 T##_copy(const T* src, T* dst) {                                             \
        return BASE##_copy(src, dst);                                                     \
    }                                                                                     \
    UA_Int32 T##_deleteMembers(T* p) {                                                    \
        return BASE##_deleteMembers(p);                                                   \
    }                                                                                     \
    UA_Int32 T##_delete(T* p) {                                                           \
        return BASE##_delete(p);                                                          \
    }

// The continued decode of type T's C entry (builtins/decoders.h), whose
// body is the expression DECODE over ctx, src, pos and dst; written where
// the C entry is defined, inside extern "C".
#define UA_CONTINUED_AS(T, DECODE)                                                                       \
    extern "C++" {                                                                                       \
    namespace ua {                                                                                       \
    template <>                                                                                          \
    struct ContinuedBy<&T##_decodeBinary> {                                                              \
        static constexpr bool defined = true;                                                            \
        static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* dst) { \
            return DECODE;                                                                               \
        }                                                                                                \
    };                                                                                                   \
    }                                                                                                    \
    }
