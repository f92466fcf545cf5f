/*
 * Bounds-checked lookups into the constant tables: an id, offset or index outside its table yields
 * null or a length of -1, and results point straight into the tables.
 */
#include "addrspace/ns0.h"

namespace ua::ns0 {

const Node* find(std::uint32_t id) {
    if (id >= index_by_id_count) return nullptr;
    const std::uint16_t index = index_by_id[id];
    return index == kNoNode ? nullptr : nodes + index;
}

UA_String text(std::uint32_t offset) {
    if (offset == kNone || offset + 2 > texts_size) return UA_String{-1, nullptr};
    // Length bytes 05 01 give 5 + 256 = 261 bytes of text.
    const std::uint32_t length = texts[offset] | static_cast<std::uint32_t>(texts[offset + 1]) << 8;
    return UA_String{static_cast<UA_Int32>(length), const_cast<UA_Byte*>(texts + offset + 2)};
}

UA_ByteString blob(std::uint32_t index) {
    if (index >= blob_count) return UA_ByteString{-1, nullptr};
    return UA_ByteString{static_cast<UA_Int32>(blobs[index].length),
                         const_cast<UA_Byte*>(blob_bytes + blobs[index].offset)};
}

}  // namespace ua::ns0
