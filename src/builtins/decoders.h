// The decoders of the built-ins inside a decode: each takes the decode's
// context (core/limits.h). Those whose codec is inline are their prefix's
// _decode (strings.h, nodeid.h, composites.h, data_value.h); the others are
// decode_builtin<I>, defined with the built-in's codec. The C entries
// (entries.cpp) make the context and call these.
#pragma once

#include "core/limits.h"
#include "ua_basictypes.h"
#include "ua_builtin_facts.h"

namespace ua {

// The record type of built-in I.
template <UA_Int32 I>
struct BuiltinRecord;
#define UA_BUILTIN_RECORD(I, T, ...) \
    template <>                      \
    struct BuiltinRecord<I> {        \
        using Type = T;              \
    };
UA_BUILTIN_TYPES(UA_BUILTIN_RECORD, UA_BUILTIN_RECORD)
#undef UA_BUILTIN_RECORD

template <UA_Int32 I>
UA_Int32 decode_builtin(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                        typename BuiltinRecord<I>::Type* dst);

#define UA_DECLARE_DECODER(I, T, ...) \
    template <>                       \
    UA_Int32 decode_builtin<I>(DecodeContext & ctx, const UA_ByteString* src, UA_Int32* pos, T* dst);
#define UA_INLINE_DECODER(...)
UA_BUILTIN_TYPES(UA_DECLARE_DECODER, UA_INLINE_DECODER)
#undef UA_INLINE_DECODER
#undef UA_DECLARE_DECODER

// ---- Decodes continued through the descriptor tables ------------------------
// A type that is no built-in is reached by type index through its table
// entry alone (UA_[type].decodeBinary), a C entry that would make a context
// of its own. A decode that goes on there, within its context, passes
// `continued_decode` as the input and a ContinuedDecode as the destination;
// no caller's input lies at that address. The entry then decodes the call's
// destination with ContinuedBy<its C entry>::decode: every built-in's,
// record's, enumeration's and alias's C entry has one.
struct ContinuedDecode {
    DecodeContext& ctx;
    const UA_ByteString* src;
    UA_Int32* pos;
    void* dst;
};
extern const UA_ByteString continued_decode;

template <auto Entry>
struct ContinuedBy {
    static constexpr bool defined = false;
};

}  // namespace ua
