// DataValue: a variant with an optional status and time stamps; its named
// operations (the codec is in data_value.h) and its lifecycle.
#include "builtins/data_value.h"

#include "core/heap.h"

namespace ua {

// A value the variant copy refuses leaves dst untouched as a whole.
UA_Int32 data_value_copy(const UA_DataValue* src, UA_DataValue* dst, Nesting& nesting) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 index = 0;
    if (const UA_Int32 refused = variant_content_type(src->value, &index)) return refused;
    data_value_copy_fields(*src, *dst);
    return variant_copy(&src->value, &dst->value, nesting);
}

}  // namespace ua

extern "C" {

UA_Int32 UA_DataValue_init(UA_DataValue* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    ua::data_value_init(p);
    return UA_RETVAL_OK;
}

UA_Int32 UA_DataValue_deleteMembers(UA_DataValue* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    UA_Variant_deleteMembers(&p->value);
    return UA_RETVAL_OK;
}

UA_Int32 UA_DataValue_copy(const UA_DataValue* src, UA_DataValue* dst) {
    ua::Nesting nesting;
    return ua::data_value_copy(src, dst, nesting);
}

}  // extern "C"
