// Null pointers given to the operations of the built-ins and to the
// printers: a clear code, nothing touched, nothing allocated, no crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builtins/dispatch.h"
#include "test_support.h"

namespace {

template <typename T>
struct BuiltinOps {
    const char* name;
    UA_Int32 (*calcSize)(const T*);
    UA_Int32 (*encode)(const T*, UA_Int32*, UA_ByteString*);
    UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*);
    UA_Int32 (*init)(T*);
    UA_Int32 (*make)(T**);
    UA_Int32 (*copy)(const T*, T*);
    UA_Int32 (*deleteMembers)(T*);
    UA_Int32 (*release)(T*);
};

// One call with a null argument, and the code it must give.
template <typename T>
struct NullCase {
    const char* what;
    UA_Int32 expected;
    UA_Int32 (*call)(const BuiltinOps<T>& ops, T* value, UA_Int32* pos, UA_ByteString* buffer);
};

template <typename T>
const std::vector<NullCase<T>>& null_cases() {
    using Ops = BuiltinOps<T>;
    static const std::vector<NullCase<T>> cases = {
        {"calcSize(NULL) is the in-memory size", static_cast<UA_Int32>(sizeof(T)),
         [](const Ops& ops, T*, UA_Int32*, UA_ByteString*) { return ops.calcSize(nullptr); }},
        {"encode of a null value", UA_RETVAL_INVALID,
         [](const Ops& ops, T*, UA_Int32* pos, UA_ByteString* buffer) { return ops.encode(nullptr, pos, buffer); }},
        {"encode at a null position", UA_RETVAL_INVALID,
         [](const Ops& ops, T* value, UA_Int32*, UA_ByteString* buffer) { return ops.encode(value, nullptr, buffer); }},
        {"encode into a null buffer", UA_RETVAL_INVALID,
         [](const Ops& ops, T* value, UA_Int32* pos, UA_ByteString*) { return ops.encode(value, pos, nullptr); }},
        {"decode from a null buffer", UA_RETVAL_INVALID,
         [](const Ops& ops, T* value, UA_Int32* pos, UA_ByteString*) { return ops.decode(nullptr, pos, value); }},
        {"decode at a null position", UA_RETVAL_INVALID,
         [](const Ops& ops, T* value, UA_Int32*, UA_ByteString* buffer) { return ops.decode(buffer, nullptr, value); }},
        {"decode into a null value", UA_RETVAL_INVALID,
         [](const Ops& ops, T*, UA_Int32* pos, UA_ByteString* buffer) { return ops.decode(buffer, pos, nullptr); }},
        {"init of a null value", UA_RETVAL_ERROR,
         [](const Ops& ops, T*, UA_Int32*, UA_ByteString*) { return ops.init(nullptr); }},
        {"new into a null target", UA_RETVAL_INVALID,
         [](const Ops& ops, T*, UA_Int32*, UA_ByteString*) { return ops.make(nullptr); }},
        {"copy of a null value", UA_RETVAL_INVALID,
         [](const Ops& ops, T* value, UA_Int32*, UA_ByteString*) { return ops.copy(nullptr, value); }},
        {"copy into a null value", UA_RETVAL_INVALID,
         [](const Ops& ops, T* value, UA_Int32*, UA_ByteString*) { return ops.copy(value, nullptr); }},
        {"deleteMembers of a null value", UA_RETVAL_INVALID,
         [](const Ops& ops, T*, UA_Int32*, UA_ByteString*) { return ops.deleteMembers(nullptr); }},
        {"delete of a null value", UA_RETVAL_INVALID,
         [](const Ops& ops, T*, UA_Int32*, UA_ByteString*) { return ops.release(nullptr); }},
    };
    return cases;
}

// Every case on a fresh value, a 32-byte buffer of zeros (a valid encoding
// of every built-in) and position 3: the code is the expected one, the
// position and the buffer are unchanged, and nothing is left allocated.
template <typename T>
void check_null_arguments(const BuiltinOps<T>& ops) {
    for (const NullCase<T>& c : null_cases<T>()) {
        SCOPED_TRACE(std::string(ops.name) + ": " + c.what);
        test::HeapWatch heap;
        T value;
        ASSERT_EQ(ops.init(&value), UA_RETVAL_OK);
        std::vector<UA_Byte> bytes(32, 0);
        UA_ByteString buffer = test::view(bytes);
        UA_Int32 pos = 3;
        EXPECT_EQ(c.call(ops, &value, &pos, &buffer), c.expected);
        EXPECT_EQ(pos, 3);
        EXPECT_EQ(bytes, std::vector<UA_Byte>(32, 0));
        EXPECT_EQ(buffer.length, 32);
        EXPECT_EQ(ops.deleteMembers(&value), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
}

#define UA_OPS_OF(T)                                                                                          \
    BuiltinOps<T> {                                                                                           \
#T, T##_calcSize, T##_encodeBinary, T##_decodeBinary, T##_init, T##_new, T##_copy, T##_deleteMembers, \
            T##_delete                                                                                        \
    }
#define UA_CHECK_NULL_ARGUMENTS(I, T, ...) check_null_arguments(UA_OPS_OF(T));

TEST(NullArguments, EveryOperationOfEveryBuiltin) {
    UA_BUILTIN_TYPES(UA_CHECK_NULL_ARGUMENTS, UA_CHECK_NULL_ARGUMENTS)
    check_null_arguments(UA_OPS_OF(UA_IntegerId));
}

std::string printed(void (*print)()) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(NullArguments, PrintersShowANullValueAndANullLabel) {
    struct Case {
        const char* name;
        void (*print)();
        const char* expected;
    };
    static char label[] = "x";
    static const UA_String text{2, reinterpret_cast<UA_Byte*>(const_cast<char*>("ab"))};
    static const UA_NodeId id{UA_NODEIDTYPE_NUMERIC, 1, {7}};
    const Case cases[] = {
        {"NodeId_printf of a null node id", [] { UA_NodeId_printf(label, nullptr); }, "x {NULL}\n"},
        {"NodeId_printf with a null label", [] { UA_NodeId_printf(nullptr, &id); },
         " {encodingByte=2, namespace=1,identifier=7\n}\n"},
        {"NodeId_printf with both null", [] { UA_NodeId_printf(nullptr, nullptr); }, " {NULL}\n"},
        {"String_printf", [] { UA_String_printf(label, nullptr); }, "x {NULL}\n"},
        {"String_printf with a null label", [] { UA_String_printf(nullptr, &text); }, " {Length=2, Data=ab}\n"},
        {"String_printx", [] { UA_String_printx(nullptr, nullptr); }, " {NULL}\n"},
        {"String_printx_hex", [] { UA_String_printx_hex(nullptr, nullptr); }, " {NULL}\n"},
        {"ByteString_printf", [] { UA_ByteString_printf(nullptr, nullptr); }, " {NULL}\n"},
        {"ByteString_printx", [] { UA_ByteString_printx(nullptr, nullptr); }, " {NULL}\n"},
        {"ByteString_printx_hex", [] { UA_ByteString_printx_hex(nullptr, nullptr); }, " {NULL}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.print), c.expected) << c.name;
}

}  // namespace
