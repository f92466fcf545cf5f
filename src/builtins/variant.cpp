// Variant: a value of any type of the tables reached through its
// descriptor, with its whole codec, its lifecycle and the operations that
// put a value into it.
#include "builtins/variant.h"

#include "builtins/composites.h"
#include "builtins/data_value.h"
#include "builtins/decoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "core/array_block.h"
#include "core/heap.h"
#include "core/limits.h"
#include "namespace0/tables.h"

namespace {

using ua::put_fixed_element;
using ua::put_scalar_number;
using ua::read_le;
using ua::scalar_number;
using ua::ScalarNumber;
using ua::write_le;

constexpr UA_Byte kTypeIdBits = UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
constexpr UA_Byte kArrayFlag = UA_VARIANT_ENCODINGMASKTYPE_ARRAY;
constexpr UA_Byte kDimensionsFlag = UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;

bool is_array(const UA_Variant& v) {
    return (v.encodingMask & kArrayFlag) != 0;
}
bool has_dimensions(const UA_Variant& v) {
    return (v.encodingMask & kDimensionsFlag) != 0;
}
UA_Byte mask_type_id(const UA_Variant& v) {
    return v.encodingMask & kTypeIdBits;
}
bool type_id_agrees(const UA_Variant& v) {
    return v.vt != nullptr && mask_type_id(v) == v.vt->ns0Id;
}

// A variant whose descriptor lies in UA_noDelete_ borrows its data. std::less
// gives a total order over unrelated pointers, so the range test is defined
// for descriptors from either table (or from anywhere else).
bool borrows(const UA_VTable* vt) {
    const std::less<const UA_VTable*> before;
    return !before(vt, UA_noDelete_) && before(vt, UA_noDelete_ + UA_VTABLE_SIZE);
}

// The type index of a descriptor of UA_ or UA_noDelete_, else -1. The
// addresses are compared as integers: a descriptor from elsewhere is no
// element of either table.
UA_Int32 table_index(const UA_VTable* vt) {
    const auto address = reinterpret_cast<std::uintptr_t>(vt);
    const std::uintptr_t owning = address - reinterpret_cast<std::uintptr_t>(UA_);
    if (owning < sizeof UA_) return static_cast<UA_Int32>(owning / sizeof(UA_VTable));
    const std::uintptr_t borrowed = address - reinterpret_cast<std::uintptr_t>(UA_noDelete_);
    if (borrowed < sizeof UA_noDelete_) return static_cast<UA_Int32>(borrowed / sizeof(UA_VTable));
    return -1;
}

// The encoded width of each element when the content is a fixed-width
// built-in of the tables, else 0: such elements are sized without a call and
// written in place.
int fixed_content_width(const UA_Variant& v) {
    const UA_Int32 index = table_index(v.vt);
    return index < 0 ? 0 : ua::fixed_width(index);
}

// The dimensions are a block made by the array operations, which hold void*.
void** dimension_block(const UA_Variant& v) {
    return reinterpret_cast<void**>(v.arrayDimensions);
}

// Dimensions (a count above 0) belong to an array, none is negative and
// their product is the element count, so that code indexing the elements by
// the dimensions stays inside them. The product saturates above the largest
// count: no dimensions wrap around to a product that agrees.
bool dimensions_agree(const UA_Variant& v) {
    if (!has_dimensions(v) || v.arrayDimensionsLength <= 0) return true;
    if (!is_array(v) || !ua::block_complete(dimension_block(v), v.arrayDimensionsLength)) return false;
    constexpr std::int64_t kAboveAnyCount = std::int64_t{INT32_MAX} + 1;
    std::int64_t product = 1;
    for (UA_Int32 i = 0; i < v.arrayDimensionsLength; ++i) {
        const UA_Int32 dimension = *v.arrayDimensions[i];
        if (dimension < 0) return false;
        product = std::min(product * dimension, kAboveAnyCount);
    }
    return product == v.arrayLength;
}

// ---- Reading and writing the fixed-width fields --------------------------

void write_int32(UA_ByteString* dst, UA_Int32* pos, UA_Int32 value) {
    write_le(dst, pos, static_cast<std::uint32_t>(value), 4);
}

// ---- Elements that nest ----------------------------------------------------
// Variants, data values and diagnostic infos among a variant's elements are
// sized, written and copied at the variant's nesting level; any other
// element through its descriptor.

UA_Int32 element_size(const UA_VTable& vt, const void* p, ua::Nesting& nesting) {
    switch (table_index(&vt)) {
        case UA_VARIANT:
            return ua::size_result(ua::variant_size(*static_cast<const UA_Variant*>(p), nesting));
        case UA_DATAVALUE:
            return ua::size_result(ua::data_value_size(static_cast<const UA_DataValue*>(p), nesting));
        case UA_DIAGNOSTICINFO:
            return ua::size_result(ua::diagnostic_info_size(static_cast<const UA_DiagnosticInfo*>(p), nesting));
        default:
            return vt.calcSize(p);
    }
}

UA_Int32 variant_encode(const UA_Variant* src, UA_Int32* pos, UA_ByteString* dst, ua::Nesting& nesting);

UA_Int32 element_encode(const UA_VTable& vt, const void* p, UA_Int32* pos, UA_ByteString* dst, ua::Nesting& nesting) {
    switch (table_index(&vt)) {
        case UA_VARIANT:
            return variant_encode(static_cast<const UA_Variant*>(p), pos, dst, nesting);
        case UA_DATAVALUE:
            return ua::data_value_encode(static_cast<const UA_DataValue*>(p), pos, dst, nesting);
        case UA_DIAGNOSTICINFO:
            return ua::diagnostic_info_encode(static_cast<const UA_DiagnosticInfo*>(p), pos, dst, nesting);
        default:
            return vt.encodeBinary(p, pos, dst);
    }
}

UA_Int32 element_copy(UA_Int32 index, const void* src, void* dst, ua::Nesting& nesting) {
    switch (index) {
        case UA_VARIANT:
            return ua::variant_copy(static_cast<const UA_Variant*>(src), static_cast<UA_Variant*>(dst), nesting);
        case UA_DATAVALUE:
            return ua::data_value_copy(static_cast<const UA_DataValue*>(src), static_cast<UA_DataValue*>(dst), nesting);
        case UA_DIAGNOSTICINFO:
            return ua::diagnostic_info_copy(static_cast<const UA_DiagnosticInfo*>(src),
                                            static_cast<UA_DiagnosticInfo*>(dst), nesting);
        default:
            return UA_[index].copy(src, dst);
    }
}

// ---- Variant -------------------------------------------------------------

// Adds the sizes of the first n elements of a block to size; a failure code
// of an element's calcSize is returned as it is.
std::int64_t add_element_sizes(std::int64_t size, void* const* block, UA_Int32 n, const UA_VTable& vt,
                               ua::Nesting& nesting) {
    for (UA_Int32 i = 0; i < n; ++i) {
        const UA_Int32 element = element_size(vt, block[i], nesting);
        if (element < 0) return element;
        size += element;
        if (size > INT32_MAX) return UA_RETVAL_INVALID;
    }
    return size;
}

// Bytes the encoder writes for a variant whose type id agrees with its
// descriptor, or a failure code. A scalar of a real type without data counts
// only its mask byte, the one byte its encoder writes before failing.
std::int64_t written_size(const UA_Variant& v, ua::Nesting& nesting) {
    if (const int width = scalar_number(v).width) return 1 + width;
    std::int64_t size = 1;
    const int width = fixed_content_width(v);
    if (is_array(v)) {
        if (!ua::block_complete(v.data, v.arrayLength)) return UA_RETVAL_INVALID;
        if (width > 0) {
            if (v.arrayLength > 0) size += static_cast<std::int64_t>(width) * v.arrayLength;
            size += 4;
            if (size > INT32_MAX) return UA_RETVAL_INVALID;
        } else {
            size = add_element_sizes(size + 4, v.data, v.arrayLength, *v.vt, nesting);
        }
    } else if (v.data != nullptr) {
        if (v.data[0] == nullptr) return UA_RETVAL_INVALID;
        size = width > 0 ? size + width : add_element_sizes(size, v.data, 1, *v.vt, nesting);
    }
    if (size < 0 || !has_dimensions(v)) return size;
    if (!ua::block_complete(dimension_block(v), v.arrayDimensionsLength)) return UA_RETVAL_INVALID;
    size += 4;
    if (v.arrayDimensionsLength > 0) size += 4 * static_cast<std::int64_t>(v.arrayDimensionsLength);
    return size;
}

// The size of a variant at the nesting level its caller entered, or why it
// has no encoding: a level deeper than the decoder accepts, a type id that
// disagrees with the descriptor, dimensions that do not describe the array,
// or a scalar of a real type without its value.
std::int64_t encodable_size(const UA_Variant& v, ua::Nesting& nesting, const ua::NestingLevel& level) {
    if (!level.ok()) return UA_RETVAL_INVALID;
    if (!type_id_agrees(v)) return UA_RETVAL_MISMATCH;
    if (!dimensions_agree(v)) return UA_RETVAL_INVALID;
    if (!is_array(v) && v.data == nullptr && mask_type_id(v) != 0) return UA_RETVAL_INVALID;
    return written_size(v, nesting);
}

// Writes the elements of a block; fixed-width ones in place.
UA_Int32 write_elements(const UA_Variant& v, void* const* block, UA_Int32 n, UA_Int32* pos, UA_ByteString* dst,
                        ua::Nesting& nesting) {
    const UA_Int32 index = table_index(v.vt);
    const int width = index < 0 ? 0 : ua::fixed_width(index);
    if (width == 0) {
        UA_Int32 rc = UA_RETVAL_OK;
        for (UA_Int32 i = 0; i < n; ++i) rc |= element_encode(*v.vt, block[i], pos, dst, nesting);
        return rc;
    }
    const bool boolean = index == UA_BOOLEAN;
    UA_Byte* out = dst->data + *pos;
    for (UA_Int32 i = 0; i < n; ++i, out += width) put_fixed_element(block[i], width, boolean, out);
    if (n > 0) *pos += width * n;
    return UA_RETVAL_OK;
}

// The encoding of a variant whose size encodable_size gave and for which the
// room at *pos is checked.
UA_Int32 write_variant(const UA_Variant& v, UA_Int32* pos, UA_ByteString* dst, ua::Nesting& nesting) {
    const ScalarNumber number = scalar_number(v);
    if (number.width > 0) {
        *pos = static_cast<UA_Int32>(put_scalar_number(v, number, dst->data + *pos) - dst->data);
        return UA_RETVAL_OK;
    }
    UA_Int32 rc = UA_RETVAL_OK;
    write_le(dst, pos, v.encodingMask, 1);
    if (is_array(v)) {
        write_int32(dst, pos, v.arrayLength);
        rc |= write_elements(v, v.data, v.arrayLength, pos, dst, nesting);
    } else if (v.data != nullptr) {
        rc |= write_elements(v, v.data, 1, pos, dst, nesting);
    }
    if (has_dimensions(v)) {
        void* const* dimensions = dimension_block(v);
        write_int32(dst, pos, v.arrayDimensionsLength);
        for (UA_Int32 i = 0; i < v.arrayDimensionsLength; ++i) {
            write_int32(dst, pos, *static_cast<const UA_Int32*>(dimensions[i]));
        }
    }
    return rc;
}

// ---- Blocks of fixed-width numbers ----------------------------------------
// The same heap blocks, in the same order, as the array operations make and
// release for these types, without a call per element.

UA_Int32 release_numbers(void** block, UA_Int32 n) {
    ua::block_free(block, n);
    return UA_RETVAL_OK;
}

// As UA_Array_new: the block, then each element. Their bytes are left
// undefined: a decode writes every element before it is read, and a copy
// copies every one.
UA_Int32 new_numbers(void*** p, UA_Int32 n, int width) {
    *p = ua::block_new(n, static_cast<std::size_t>(width));
    return *p != nullptr ? UA_RETVAL_OK : UA_RETVAL_NOMEM;
}

// Copies a number of `width` bytes, bit for bit.
void copy_number(void* dst, const void* src, int width) {
    switch (width) {
        case 1:
            std::memcpy(dst, src, 1);
            break;
        case 2:
            std::memcpy(dst, src, 2);
            break;
        case 4:
            std::memcpy(dst, src, 4);
            break;
        default:
            std::memcpy(dst, src, 8);
    }
}

template <typename Bits>
void get_bits(const UA_Byte* in, void* element) {
    const auto bits = static_cast<Bits>(ua::get_le<sizeof(Bits)>(in));
    std::memcpy(element, &bits, sizeof bits);
}

void get_number(const ua::DecodeContext& ctx, const UA_Byte* in, int width, bool boolean, void* element) {
    if (boolean) {
        if (in[0] > 1) ua::note_normalised(ctx, in, 1);
        *static_cast<UA_Byte*>(element) = in[0] != 0 ? 1 : 0;
        return;
    }
    switch (width) {
        case 1:
            return get_bits<std::uint8_t>(in, element);
        case 2:
            return get_bits<std::uint16_t>(in, element);
        case 4:
            return get_bits<std::uint32_t>(in, element);
        default:
            return get_bits<std::uint64_t>(in, element);
    }
}

// As UA_Array_new and UA_Array_decodeBinary for numbers: the first element
// that the input cannot fill releases the whole block.
UA_Int32 decode_numbers(const ua::DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_Int32 n,
                        UA_Int32 index, void*** p) {
    const int width = ua::fixed_width(index);
    const UA_Int32 rc = new_numbers(p, n, width);
    if (rc != UA_RETVAL_OK) return rc;
    void** block = *p;
    for (UA_Int32 i = 0; i < n; ++i) {
        if (src->data == nullptr || !ua::fits(*pos, width, src->length)) {
            release_numbers(block, n);
            *p = nullptr;
            return UA_RETVAL_INVALID;
        }
        get_number(ctx, src->data + *pos, width, index == UA_BOOLEAN, block[i]);
        *pos += width;
    }
    return UA_RETVAL_OK;
}

// As UA_Array_copy for numbers whose source elements are all present.
UA_Int32 copy_numbers(void* const* src, UA_Int32 n, UA_Int32 index, void*** dst) {
    const int width = ua::fixed_width(index);
    const UA_Int32 rc = new_numbers(dst, n, width);
    if (rc != UA_RETVAL_OK) return rc;
    for (UA_Int32 i = 0; i < n; ++i) copy_number((*dst)[i], src[i], width);
    return UA_RETVAL_OK;
}

// Reads the element count and the elements; the mask and vt are set.
UA_Int32 decode_value(ua::DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_Int32 index,
                      UA_Variant* dst) {
    if (is_array(*dst)) {
        if (!ua::read_i32(src, pos, &dst->arrayLength)) return UA_RETVAL_INVALID;
    } else {
        dst->arrayLength = 1;
    }
    if (mask_type_id(*dst) == 0) {
        // A variant without a type holds nothing: a count read for it goes
        // back out as -1.
        if (is_array(*dst) && dst->arrayLength != -1) ua::note_normalised(ctx, src->data + *pos - 4, 4);
        dst->arrayLength = -1;
        return UA_RETVAL_OK;
    }
    // Every element takes at least the smallest encoding of its type (a
    // built-in's from its facts, any other type's from the tables), so a
    // larger count cannot be filled by the input and is refused before
    // anything is allocated.
    const UA_Int32 smallest = ua::is_builtin(index) ? ua::builtin_facts[index].size : ua::min_encoded_sizes[index];
    if (!ua::count_fits_input(ctx, src, *pos, dst->arrayLength, smallest)) return UA_RETVAL_INVALID;
    if (ua::fixed_width(index) > 0) return decode_numbers(ctx, src, pos, dst->arrayLength, index, &dst->data);
    UA_Int32 rc = UA_Array_new(&dst->data, dst->arrayLength, index);
    if (rc != UA_RETVAL_OK) {
        dst->data = nullptr;
        return rc;
    }
    rc = ua::array_decode(ctx, src, dst->arrayLength, index, pos, &dst->data);
    if (rc != UA_RETVAL_OK) UA_Variant_deleteMembers(dst);
    return rc;
}

// The dimensions after the value; each takes four bytes of the input.
UA_Int32 decode_dimensions(ua::DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_Variant* dst) {
    if (!ua::read_i32(src, pos, &dst->arrayDimensionsLength)) return UA_RETVAL_INVALID;
    if (!ua::count_fits_input(ctx, src, *pos, dst->arrayDimensionsLength, 4)) return UA_RETVAL_INVALID;
    void** block = nullptr;
    const UA_Int32 rc = decode_numbers(ctx, src, pos, dst->arrayDimensionsLength, UA_INT32, &block);
    dst->arrayDimensions = reinterpret_cast<UA_Int32**>(block);  // null after a failure
    if (rc != UA_RETVAL_OK) {
        UA_Variant_deleteMembers(dst);
        return rc;
    }
    return dimensions_agree(*dst) ? UA_RETVAL_OK : UA_RETVAL_INVALID;
}

UA_Int32 release_dimensions(UA_Variant* v) {
    if (v->arrayDimensions == nullptr) return UA_RETVAL_OK;
    void** block = dimension_block(*v);
    v->arrayDimensions = nullptr;
    return release_numbers(block, v->arrayDimensionsLength);
}

// ---- Releasing nested variants without recursion ----------------------------
// Variants nest in memory through elements that are variants or data values
// (each with a variant inside), as deep as a caller builds them. They are
// released from a list instead of the call stack: releasing a variant's
// content puts each nested variant on the list, and the list is worked off
// until it is empty, each nested variant's record freed after its content.
// A listed variant's dimensions are released before it joins the list; its
// two dimension fields, no longer needed, hold the link and what record
// holds it.

enum class Holder : UA_Int32 { Variant, DataValue };

class PendingVariants {
  public:
    void push(UA_Variant* v, Holder holder) {
        v->arrayDimensionsLength = static_cast<UA_Int32>(holder);
        v->arrayDimensions = reinterpret_cast<UA_Int32**>(head_);
        head_ = v;
    }
    // The next variant and the record that holds it, or null when none is left.
    UA_Variant* pop(void** record) {
        UA_Variant* v = head_;
        if (v == nullptr) return nullptr;
        head_ = reinterpret_cast<UA_Variant*>(v->arrayDimensions);
        v->arrayDimensions = nullptr;
        if (static_cast<Holder>(v->arrayDimensionsLength) == Holder::Variant) {
            *record = v;
        } else {
            *record = reinterpret_cast<char*>(v) - offsetof(UA_DataValue, value);
        }
        return v;
    }

  private:
    UA_Variant* head_ = nullptr;
};

// Lists the n variants of a block of variant or data-value elements, then
// frees the block: the elements stay until their own content is released.
UA_Int32 list_nested(void** block, UA_Int32 n, UA_Int32 index, PendingVariants& pending) {
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i) {
        if (block[i] == nullptr) continue;
        UA_Variant* inner =
            index == UA_VARIANT ? static_cast<UA_Variant*>(block[i]) : &static_cast<UA_DataValue*>(block[i])->value;
        rc |= release_dimensions(inner);
        pending.push(inner, index == UA_VARIANT ? Holder::Variant : Holder::DataValue);
    }
    ua::heap_free(block);
    return rc;
}

// Releases the elements of a variant and leaves data null; nested variants
// go on the list.
UA_Int32 release_data(UA_Variant* v, PendingVariants& pending) {
    void** block = v->data;
    if (block == nullptr) return UA_RETVAL_OK;
    v->data = nullptr;
    if (borrows(v->vt)) {
        // The elements are the caller's; the one-entry block of a borrowed
        // scalar is the variant's own (UA_Variant_borrowSetValue).
        if (!is_array(*v)) ua::heap_free(block);
        return UA_RETVAL_OK;
    }
    const UA_Int32 index = v->vt != nullptr ? ua::type_index_of_id(static_cast<UA_Int32>(v->vt->ns0Id)) : -1;
    if (!ua::is_type_index(index)) {
        // No known type to release the elements with: only the block goes.
        ua::heap_free(block);
        return UA_RETVAL_INVALID;
    }
    if (ua::fixed_width(index) > 0) return release_numbers(block, v->arrayLength);
    if (index == UA_VARIANT || index == UA_DATAVALUE) return list_nested(block, v->arrayLength, index, pending);
    return UA_Array_delete(&block, v->arrayLength, index);
}

UA_Int32 release_variant(UA_Variant* root) {
    PendingVariants pending;
    UA_Int32 rc = release_dimensions(root) | release_data(root, pending);
    void* record = nullptr;
    while (UA_Variant* v = pending.pop(&record)) {
        rc |= release_data(v, pending);
        ua::heap_free(record);
    }
    return rc;
}

// UA_Array_copy over a source block that is checked to be complete first,
// at the variant's nesting level.
UA_Int32 copy_block(void* const* src, UA_Int32 n, UA_Int32 index, void*** dst, ua::Nesting& nesting) {
    *dst = nullptr;
    if (!ua::block_complete(src, n)) return UA_RETVAL_INVALID;
    if (ua::fixed_width(index) > 0) return copy_numbers(src, n, index, dst);
    UA_Int32 rc = UA_Array_new(dst, n, index);
    if (rc != UA_RETVAL_OK) return rc;
    for (UA_Int32 i = 0; i < n; ++i) rc |= element_copy(index, src[i], (*dst)[i], nesting);
    return rc;
}

// A scalar gets a block of one new element; on failure nothing is kept.
UA_Int32 copy_scalar(const UA_Variant& src, UA_Int32 index, UA_Variant* dst, ua::Nesting& nesting) {
    dst->data = nullptr;
    if (src.data == nullptr) return UA_RETVAL_OK;
    dst->arrayLength = 1;
    if (src.data[0] == nullptr) return UA_RETVAL_INVALID;
    if (ua::fixed_width(index) > 0) return copy_numbers(src.data, 1, index, &dst->data);
    void** block = nullptr;
    UA_Int32 rc = UA_Array_new(&block, 1, index);
    if (rc != UA_RETVAL_OK) return rc;
    rc = element_copy(index, src.data[0], block[0], nesting);
    if (rc != UA_RETVAL_OK) {
        UA_Array_delete(&block, 1, index);
        return rc;
    }
    dst->data = block;
    return UA_RETVAL_OK;
}

void set_content_type(UA_Variant* v, const UA_VTable& vt, UA_Byte flags) {
    v->vt = &vt;
    v->encodingMask = static_cast<UA_Byte>((vt.ns0Id & kTypeIdBits) | flags);
}

// Refuses what calcSize refuses before writing anything.
UA_Int32 variant_encode(const UA_Variant* src, UA_Int32* pos, UA_ByteString* dst, ua::Nesting& nesting) {
    if (src == nullptr || pos == nullptr || dst == nullptr || *pos < 0) return UA_RETVAL_INVALID;
    const ua::NestingLevel level(nesting);
    const std::int64_t size = encodable_size(*src, nesting, level);
    if (size < 0) return static_cast<UA_Int32>(size);
    if (dst->data == nullptr || !ua::fits(*pos, size, dst->length)) return UA_RETVAL_INVALID;
    return write_variant(*src, pos, dst, nesting);
}

}  // namespace

// Variants nest in variant and data value elements, and the inner
// diagnostic infos of an element count on from the variant's level.
namespace ua {

std::int64_t variant_size(const UA_Variant& v, Nesting& nesting) {
    const NestingLevel level(nesting);
    return encodable_size(v, nesting, level);
}

UA_Int32 variant_write(const UA_Variant& v, Nesting& nesting, UA_Int32* pos, UA_ByteString* dst) {
    const NestingLevel level(nesting);
    return write_variant(v, pos, dst, nesting);
}

// The elements are copied as the type their descriptor names; a mask that
// names another type (or none) is refused with dst untouched, as calcSize
// and the encoder refuse it.
UA_Int32 variant_copy(const UA_Variant* src, UA_Variant* dst, Nesting& nesting) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    const NestingLevel level(nesting);
    if (!level.ok()) return UA_RETVAL_INVALID;
    UA_Int32 index = 0;
    if (const UA_Int32 refused = variant_content_type(*src, &index)) return refused;
    dst->vt = &UA_[index];
    dst->encodingMask = src->encodingMask;
    dst->arrayLength = src->arrayLength;
    dst->arrayDimensionsLength = src->arrayDimensionsLength;
    UA_Int32 rc = is_array(*src) ? copy_block(src->data, src->arrayLength, index, &dst->data, nesting)
                                 : copy_scalar(*src, index, dst, nesting);
    if (has_dimensions(*src)) {
        void** block = nullptr;
        rc |= copy_block(dimension_block(*src), src->arrayDimensionsLength, UA_INT32, &block, nesting);
        dst->arrayDimensions = reinterpret_cast<UA_Int32**>(block);
    }
    return rc;
}

// Variants nest through variant and data value elements; the depth is
// shared with every other recursive decoder of the decode.
template <>
UA_Int32 decode_builtin<UA_VARIANT>(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_Variant* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    const NestingLevel level(ctx.nesting);
    UA_Variant_init(dst);
    if (src == nullptr || pos == nullptr || !level.ok()) return UA_RETVAL_INVALID;
    std::uint64_t mask = 0;
    if (!read_le(src, pos, 1, &mask)) return UA_RETVAL_INVALID;
    dst->encodingMask = static_cast<UA_Byte>(mask);
    const UA_Int32 index = type_index_of_id(mask_type_id(*dst));
    if (!is_type_index(index)) return UA_RETVAL_ERROR;
    dst->vt = &UA_[index];
    const UA_Int32 rc = decode_value(ctx, src, pos, index, dst);
    if (rc != UA_RETVAL_OK || !has_dimensions(*dst)) return rc;
    // Failing dimensions release the value read before them: a failed
    // decode leaves the variant owning nothing.
    const UA_Int32 dimensions = decode_dimensions(ctx, src, pos, dst);
    if (dimensions != UA_RETVAL_OK) UA_Variant_deleteMembers(dst);
    return dimensions;
}

}  // namespace ua

extern "C" {

// ---- Variant lifecycle ---------------------------------------------------

UA_Int32 UA_Variant_init(UA_Variant* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->vt = &UA_[UA_INVALIDTYPE];
    p->encodingMask = 0;
    p->arrayLength = -1;
    p->arrayDimensionsLength = 0;
    p->arrayDimensions = nullptr;
    p->data = nullptr;
    return UA_RETVAL_OK;
}

// Nested variants of any depth are released in a loop (release_variant).
UA_Int32 UA_Variant_deleteMembers(UA_Variant* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    return release_variant(p);
}

UA_Int32 UA_Variant_copy(const UA_Variant* src, UA_Variant* dst) {
    ua::Nesting nesting;
    return ua::variant_copy(src, dst, nesting);
}

// ---- Variant codec -------------------------------------------------------

UA_Int32 UA_Variant_calcSize(const UA_Variant* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_Variant));
    ua::Nesting nesting;
    return ua::size_result(ua::variant_size(*p, nesting));
}

UA_Int32 UA_Variant_encodeBinary(const UA_Variant* src, UA_Int32* pos, UA_ByteString* dst) {
    ua::Nesting nesting;
    return variant_encode(src, pos, dst, nesting);
}

// ---- Putting a value into a variant ----------------------------------------

// The variant borrows the value: its block of one entry pointing there is
// its own and goes with its release, the value stays the caller's.
UA_Int32 UA_Variant_borrowSetValue(UA_Variant* v, UA_Int32 type_id, const void* value) {
    if (!ua::is_type_index(type_id)) return UA_INVALIDTYPE;
    if (v == nullptr || value == nullptr) return UA_RETVAL_INVALID;
    void** block = ua::block_of_pointers(1);
    if (block == nullptr) return UA_RETVAL_NOMEM;
    block[0] = const_cast<void*>(value);
    set_content_type(v, UA_noDelete_[type_id], 0);
    v->arrayLength = 1;
    v->data = block;
    return UA_RETVAL_OK;
}

UA_Int32 UA_Variant_borrowSetArray(UA_Variant* v, UA_Int32 type_id, UA_Int32 arrayLength, const void* array) {
    if (!ua::is_type_index(type_id)) return UA_INVALIDTYPE;
    if (v == nullptr) return UA_RETVAL_INVALID;
    set_content_type(v, UA_noDelete_[type_id], kArrayFlag);
    v->arrayLength = arrayLength;
    v->data = static_cast<void**>(const_cast<void*>(array));
    return UA_RETVAL_OK;
}

UA_Int32 UA_Variant_copySetValue(UA_Variant* v, UA_Int32 type_id, const void* value) {
    if (!ua::is_type_index(type_id)) return UA_INVALIDTYPE;
    if (v == nullptr || value == nullptr) return UA_RETVAL_INVALID;
    set_content_type(v, UA_[type_id], 0);
    v->arrayLength = 1;
    const UA_Int32 rc = UA_Array_new(&v->data, 1, type_id);
    if (rc != UA_RETVAL_OK) {
        v->data = nullptr;
        return rc;
    }
    return UA_[type_id].copy(value, v->data[0]);
}

UA_Int32 UA_Variant_copySetArray(UA_Variant* v, UA_Int32 type_id, UA_Int32 arrayLength, UA_UInt32 elementSize,
                                 const void* array) {
    if (!ua::is_type_index(type_id)) return UA_INVALIDTYPE;
    const UA_VTable& vt = UA_[type_id];
    if (v == nullptr || elementSize != vt.memSize || (arrayLength > 0 && array == nullptr)) {
        return UA_RETVAL_INVALID;
    }
    set_content_type(v, vt, kArrayFlag);
    v->arrayLength = arrayLength;
    v->data = nullptr;
    void** block = nullptr;
    UA_Int32 rc = UA_Array_new(&block, arrayLength, type_id);
    if (rc != UA_RETVAL_OK) return rc;
    const char* items = static_cast<const char*>(array);
    for (UA_Int32 i = 0; i < arrayLength; ++i) {
        rc = vt.copy(items + static_cast<std::size_t>(i) * elementSize, block[i]);
        if (rc != UA_RETVAL_OK) {
            UA_Array_delete(&block, arrayLength, type_id);
            return rc;
        }
    }
    v->data = block;
    return UA_RETVAL_OK;
}

}  // extern "C"
