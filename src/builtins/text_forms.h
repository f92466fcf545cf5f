// The pieces of the text forms (builtins/text.cpp) that the relative path's
// text (addrspace/path_text.cpp) builds on.
#pragma once

#include <cstddef>

#include "core/text.h"
#include "ua_basictypes.h"

namespace ua {

// A copy of n bytes into the fresh *out; 0 bytes give the empty string
// without a block.
UA_Int32 copy_text(const char* bytes, std::size_t n, UA_String* out);
// The bytes of text into the fresh *out, the empty text as the empty string
// without a block; UA_RETVAL_NOMEM, with *out null, when text failed.
UA_Int32 finish_bytes(TextOut& text, UA_String* out);
// The bytes of s, or those of its base64; nothing for the null string.
void put_string(TextOut& out, const UA_String& s);
void put_base64(TextOut& out, const UA_ByteString& s);
// "[NS:]NAME", the whole of in, into the fresh *out.
UA_Int32 read_qualified_name(TextIn in, UA_QualifiedName* out);
// Whether a name of namespace 0 starts with digits and ':', so that its
// text needs "0:" in front to read back as it is.
bool name_reads_as_namespace(const UA_String& name);

}  // namespace ua
