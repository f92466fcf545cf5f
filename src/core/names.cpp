// The version of the library and the names of return codes.
#include "ua_basictypes.h"

extern "C" {

const char* UA_version(void) {
    return UA_VERSION_STRING;
}

const char* UA_RetVal_name(UA_Int32 rc) {
    // Bit 31 marks a failure; MISMATCH, INVALID and NOMEM are flags under
    // it, so every OR of failures is one of these eight values.
    static const char* const failures[8] = {"ERROR", "MISMATCH",       "INVALID",       "MISMATCH|INVALID",
                                            "NOMEM", "MISMATCH|NOMEM", "INVALID|NOMEM", "MISMATCH|INVALID|NOMEM"};
    const auto bits = static_cast<UA_UInt32>(rc);
    if (bits == 0) return "OK";
    if ((bits & ~0x8000000Eu) != 0 || (bits & 0x80000000u) == 0) return nullptr;
    return failures[(bits >> 1) & 7u];
}

}  // extern "C"
