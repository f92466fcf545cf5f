/*
 * Turns index range text into per-dimension bounds and applies them to variants, copying the
 * selected part out or replacing it in place. parse_range fills a NumericRange; range_read and
 * range_write check the value's type, get its sizes from dimensions_of and hand both to a Walk,
 * which yields flat element indexes one by one. Reading cuts upper bounds to the array and can
 * reach into the strings of an array, while writing needs bounds that fit. A Walk must report ok()
 * before its total, extents or positions are used.
 */
#include "services/numeric_range.h"

#include <cstring>

#include "builtins/variant.h"
#include "core/heap.h"
#include "services/current_codes.h"
#include "ua_namespace_0.h"

namespace ua {
namespace {

// Reads decimal digits from *i on and leaves *i at the first character that is not one. With no
// digit it returns false because *i has not moved.
bool read_number(const UA_String& t, UA_Int32* i, UA_UInt32* out) {
    std::uint64_t value = 0;
    const UA_Int32 start = *i;
    while (*i < t.length && t.data[*i] >= '0' && t.data[*i] <= '9') {
        value = value * 10 + (t.data[*i] - '0');
        // Tested after each digit, so the 64-bit value cannot wrap before a number above
        // 4294967295 is refused.
        if (value > 0xFFFFFFFFu) return false;
        ++*i;
    }
    *out = static_cast<UA_UInt32>(value);
    return *i > start;
}

bool is_text(UA_Int32 type) {
    return type == UA_STRING || type == UA_BYTESTRING;
}

// The dimensions of an array value, or false when they do not describe it.
bool dimensions_of(const UA_Variant& v, int* count, UA_UInt32* sizes) {
    if (v.arrayDimensionsLength <= 0) {
        *count = 1;
        // Without dimensions the array is one dimension of its own length; a negative length gives
        // size 0, so no index fits.
        sizes[0] = v.arrayLength > 0 ? static_cast<UA_UInt32>(v.arrayLength) : 0;
        return true;
    }
    if (v.arrayDimensionsLength > kMaxRangeDimensions) return false;
    *count = v.arrayDimensionsLength;
    std::uint64_t product = 1;
    for (int k = 0; k < *count; ++k) {
        const UA_Int32 d = *v.arrayDimensions[k];
        if (d < 0) return false;
        sizes[k] = static_cast<UA_UInt32>(d);
        product *= sizes[k];
        // Both factors are at most 0x7FFFFFFF, so the 64-bit product cannot overflow before this
        // test.
        if (product > 0x7FFFFFFF) return false;
    }
    // Dimensions {2,3} need exactly 6 elements; otherwise flat indexes built from them could run
    // past the data.
    return product == static_cast<std::uint64_t>(v.arrayLength > 0 ? v.arrayLength : 0);
}

// The bytes of a string within the bounds; a null string when none are.
UA_StatusCode substring(const UA_String& s, NumericRange::Bounds b, UA_String* out, bool* empty) {
    UA_String_init(out);
    *empty = s.length <= 0 || b.min >= static_cast<UA_UInt32>(s.length);
    if (*empty) return UA_STATUSCODE_GOOD;
    // With length 5 and bounds 1:9, last becomes 4 and n is 4 bytes.
    const UA_UInt32 last = b.max < static_cast<UA_UInt32>(s.length) ? b.max : static_cast<UA_UInt32>(s.length) - 1;
    const auto n = static_cast<UA_Int32>(last - b.min + 1);
    if (UA_ByteString_newMembers(out, n) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(out->data, s.data + b.min, static_cast<std::size_t>(n));
    return UA_STATUSCODE_GOOD;
}

// The positions a range selects in an array of `count` dimensions, walked
// with the last index fastest, as the array is laid out.
class Walk {
  public:
    // Goes from the last dimension to the first, since each stride is the product of the sizes
    // after it: sizes {3,4} give strides {4,1}. It needs min <= max in each dimension, which
    // parse_range ensures.
    Walk(const NumericRange& r, int count, const UA_UInt32* sizes, bool clip) : count_(count) {
        std::uint64_t stride = 1;
        total_ = 1;
        for (int k = count - 1; k >= 0; --k) {
            lo_[k] = r.dims[k].min;
            // For a size of 0 the clipped bound wraps around, but the next line then clears ok_,
            // because no lower bound is below 0.
            hi_[k] = clip && r.dims[k].max >= sizes[k] ? sizes[k] - 1 : r.dims[k].max;
            ok_ = ok_ && lo_[k] < sizes[k] && hi_[k] < sizes[k];
            stride_[k] = stride;
            stride *= sizes[k];
            if (ok_) total_ *= hi_[k] - lo_[k] + 1;
            at_[k] = lo_[k];
        }
        ok_ = ok_ && total_ <= 0x7FFFFFFF;
    }
    bool ok() const { return ok_; }
    UA_Int32 total() const { return static_cast<UA_Int32>(total_); }
    UA_UInt32 extent(int k) const { return hi_[k] - lo_[k] + 1; }
    // The flat index of the current position, then a step to the next.
    std::uint64_t next() {
        std::uint64_t flat = 0;
        for (int k = 0; k < count_; ++k) flat += at_[k] * stride_[k];
        // Steps like an odometer: range 0:1,2:3 over sizes {3,4} yields 2, 3, 6, 7. After the last
        // position it wraps to the first, so callers stop after total() calls.
        for (int k = count_ - 1; k >= 0; --k) {
            if (++at_[k] <= hi_[k]) break;
            at_[k] = lo_[k];
        }
        return flat;
    }

  private:
    int count_;
    bool ok_ = true;
    std::uint64_t total_ = 1;
    UA_UInt32 lo_[kMaxRangeDimensions], hi_[kMaxRangeDimensions];
    std::uint64_t stride_[kMaxRangeDimensions];
    UA_UInt32 at_[kMaxRangeDimensions];
};

// Only text with a single range has a part to give here. A range that starts beyond the text is an
// error, unlike for the strings inside an array.
UA_StatusCode scalar_substring(const UA_Variant& src, UA_Int32 type, const NumericRange& r, UA_Variant* dst) {
    if (!is_text(type) || r.count != 1 || src.data == nullptr) return UA_STATUSCODE_BADINDEXRANGENODATA;
    UA_String part;
    bool empty = false;
    UA_StatusCode status = substring(*static_cast<const UA_String*>(src.data[0]), r.dims[0], &part, &empty);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (empty) return UA_STATUSCODE_BADINDEXRANGENODATA;
    UA_Variant_init(dst);
    status =
        UA_Variant_copySetValue(dst, type, &part) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
    UA_String_deleteMembers(&part);
    if (status != UA_STATUSCODE_GOOD) {
        UA_Variant_deleteMembers(dst);
        UA_Variant_init(dst);
    }
    return status;
}

UA_StatusCode set_dimensions(UA_Variant* dst, const Walk& walk, int count) {
    if (count <= 1) return UA_STATUSCODE_GOOD;
    if (UA_Array_new(reinterpret_cast<void***>(&dst->arrayDimensions), count, UA_INT32) != UA_RETVAL_OK) {
        dst->arrayDimensions = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Set only after the allocation, so that a dst whose allocation failed claims no dimensions
    // when it is deleted.
    dst->arrayDimensionsLength = count;
    dst->encodingMask |= UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
    for (int k = 0; k < count; ++k) *dst->arrayDimensions[k] = static_cast<UA_Int32>(walk.extent(k));
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_StatusCode parse_range(const UA_String& t, NumericRange* out) {
    out->count = 0;
    UA_Int32 i = 0;
    for (;;) {
        // Tested before the slot is taken, so a 33rd dimension is refused instead of written past
        // dims.
        if (out->count == kMaxRangeDimensions) return UA_STATUSCODE_BADINDEXRANGEINVALID;
        NumericRange::Bounds& b = out->dims[out->count++];
        if (!read_number(t, &i, &b.min)) return UA_STATUSCODE_BADINDEXRANGEINVALID;
        b.max = b.min;
        if (i < t.length && t.data[i] == ':') {
            ++i;
            // An explicit upper bound must exceed the lower one: "1:1" is refused, while "1"
            // selects one element.
            if (!read_number(t, &i, &b.max) || b.max <= b.min) return UA_STATUSCODE_BADINDEXRANGEINVALID;
        }
        if (i == t.length) return UA_STATUSCODE_GOOD;
        // A comma demands another dimension: after "2," the loop comes round, finds no digit and
        // fails.
        if (t.data[i++] != ',') return UA_STATUSCODE_BADINDEXRANGEINVALID;
    }
}

UA_StatusCode range_read(const UA_Variant& src, const NumericRange& r, UA_Variant* dst) {
    UA_Int32 type = UA_INVALIDTYPE;
    if (variant_content_type(src, &type) != UA_RETVAL_OK || type == UA_INVALIDTYPE)
        return UA_STATUSCODE_BADINDEXRANGENODATA;
    if ((src.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) == 0) return scalar_substring(src, type, r, dst);
    int count = 0;
    UA_UInt32 sizes[kMaxRangeDimensions];
    if (!dimensions_of(src, &count, sizes)) return UA_STATUSCODE_BADINDEXRANGENODATA;
    // For a one-dimensional string array, "0:1,2:3" takes bytes 2 to 3 of the first two strings.
    // The walk sees just the first `count` bounds.
    const bool inner = r.count == count + 1 && is_text(type);
    if (r.count != count && !inner) return UA_STATUSCODE_BADINDEXRANGENODATA;
    Walk walk(r, count, sizes, true);
    if (!walk.ok()) return UA_STATUSCODE_BADINDEXRANGENODATA;
    void** block = nullptr;
    if (UA_Array_new(&block, walk.total(), type) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    for (UA_Int32 i = 0; i < walk.total() && status == UA_STATUSCODE_GOOD; ++i) {
        const void* element = src.data[walk.next()];
        bool empty = false;
        if (inner) {
            // substring initializes its output without releasing it, so whatever the new element
            // holds is freed first. A string too short for the range becomes a null string and
            // `empty` is not consulted.
            UA_String_deleteMembers(static_cast<UA_String*>(block[i]));
            status = substring(*static_cast<const UA_String*>(element), r.dims[count],
                               static_cast<UA_String*>(block[i]), &empty);
        } else if (UA_[type].copy(element, block[i]) != UA_RETVAL_OK) {
            status = UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }
    // dst takes over the block even after a failed copy, so that UA_Variant_deleteMembers below
    // releases the elements.
    UA_Variant_init(dst);
    dst->vt = &UA_[type];
    dst->encodingMask = static_cast<UA_Byte>(UA_[type].ns0Id | UA_VARIANT_ENCODINGMASKTYPE_ARRAY);
    dst->arrayLength = walk.total();
    dst->data = block;
    if (status == UA_STATUSCODE_GOOD) status = set_dimensions(dst, walk, count);
    if (status != UA_STATUSCODE_GOOD) {
        UA_Variant_deleteMembers(dst);
        UA_Variant_init(dst);
    }
    return status;
}

UA_StatusCode range_write(UA_Variant* target, const NumericRange& r, const UA_Variant& src) {
    UA_Int32 type = UA_INVALIDTYPE, given = UA_INVALIDTYPE;
    if (variant_content_type(*target, &type) != UA_RETVAL_OK || variant_content_type(src, &given) != UA_RETVAL_OK ||
        type != given)
        return UA_STATUSCODE_BADTYPEMISMATCH;
    const UA_Byte array = UA_VARIANT_ENCODINGMASKTYPE_ARRAY;
    int count = 0;
    UA_UInt32 sizes[kMaxRangeDimensions];
    if ((target->encodingMask & array) == 0 || !dimensions_of(*target, &count, sizes) || r.count != count)
        return UA_STATUSCODE_BADINDEXRANGENODATA;
    Walk walk(r, count, sizes, false);
    if (!walk.ok()) return UA_STATUSCODE_BADINDEXRANGENODATA;
    // Only the number of elements is compared, not the shape: a flat array of 4 can fill a 2 by 2
    // range.
    if ((src.encodingMask & array) == 0 || src.arrayLength != walk.total())
        return UA_STATUSCODE_BADINDEXRANGEDATAMISMATCH;
    for (UA_Int32 i = 0; i < walk.total(); ++i) {
        void* element = nullptr;
        if (UA_[type].new_(&element) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
        if (UA_[type].copy(src.data[i], element) != UA_RETVAL_OK) {
            UA_[type].delete_(element);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        // The old element is deleted only once its replacement is complete, so a failed copy
        // leaves this slot intact.
        void*& slot = target->data[walk.next()];
        UA_[type].delete_(slot);
        slot = element;
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua
