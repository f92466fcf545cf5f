// Null pointers given to the operations of every type, built-in and
// generated, and to the printers: a clear code, nothing touched, nothing
// allocated, no crash.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "builtins/dispatch.h"
#include "namespace0/record.h"
#include "test_support.h"

namespace {

// The eight operations of one type: named ones with T the type's record, or
// those of the descriptor table with T void.
template <typename T>
struct TypeOps {
    const char* name;
    UA_Int32 memSize;
    UA_Int32 (*calcSize)(const T*);
    UA_Int32 (*encode)(const T*, UA_Int32*, UA_ByteString*);
    UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*);
    UA_Int32 (*init)(T*);
    UA_Int32 (*make)(T**);
    UA_Int32 (*copy)(const T*, T*);
    // In the runs over the descriptor table this comes from ua::member_releases rather than from
    // the table entry itself.
    UA_Int32 (*deleteMembers)(T*);
    UA_Int32 (*release)(T*);
};

// One call with a null argument, and the code it must give.
template <typename T>
struct NullCase {
    const char* what;
    UA_Int32 expected;
    // Receives a live value, position and buffer, and passes on all but the one it replaces with
    // nullptr, so the code that comes back can be laid to that single argument.
    UA_Int32 (*call)(const TypeOps<T>& ops, T* value, UA_Int32* pos, UA_ByteString* buffer);
};

template <typename T>
const std::vector<NullCase<T>>& null_cases() {
    using Ops = TypeOps<T>;
    // One table is built per T on first use; with T void it serves every generated type. The
    // lambdas capture nothing, so they convert to the plain function pointer in NullCase. The
    // calcSize row returns a difference, which lets one expected 0 stand for types of every size.
    // A null init gives UA_RETVAL_ERROR, where the other refusals give UA_RETVAL_INVALID.
    static const std::vector<NullCase<T>> cases = {
        {"calcSize(NULL) is the in-memory size", 0,
         [](const Ops& ops, T*, UA_Int32*, UA_ByteString*) { return ops.calcSize(nullptr) - ops.memSize; }},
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
void check_null_arguments(const TypeOps<T>& ops) {
    for (const NullCase<T>& c : null_cases<T>()) {
        SCOPED_TRACE(std::string(ops.name) + ": " + c.what);
        // The two vectors below are still alive when live() is read at the end, so the count of 0
        // relies on the watch leaving their memory out.
        test::HeapWatch heap;
        // With T void no object of the type can be declared, so raw storage stands in, aligned for
        // ordinary types. The extra element covers the remainder of the division: with a 16-byte
        // max_align_t, a memSize of 40 gives 40 / 16 + 1 = 3 elements, or 48 bytes.
        std::vector<std::max_align_t> storage(static_cast<std::size_t>(ops.memSize) / sizeof(std::max_align_t) + 1);
        T* value = static_cast<T*>(static_cast<void*>(storage.data()));
        // The value must be initialised before the call, because the copy and encode cases may
        // read it and deleteMembers below works on its members.
        ASSERT_EQ(ops.init(value), UA_RETVAL_OK);
        std::vector<UA_Byte> bytes(32, 0);
        UA_ByteString buffer = test::view(bytes);
        // A position other than 0 shows a wrongful reset as well as a wrongful advance.
        UA_Int32 pos = 3;
        EXPECT_EQ(c.call(ops, value, &pos, &buffer), c.expected);
        EXPECT_EQ(pos, 3);
        EXPECT_EQ(bytes, std::vector<UA_Byte>(32, 0));
        EXPECT_EQ(buffer.length, 32);
        // The refused call must leave the value fit for release. This has to run before live() is
        // read, or members still held would count as a leak.
        EXPECT_EQ(ops.deleteMembers(value), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
}

// The operations fill TypeOps by position, so their order must match the fields after memSize. The
// compiler cannot catch a swap of init, deleteMembers and release, which share one signature.
template <typename T, typename... Operations>
TypeOps<T> named_ops(const char* name, Operations... operations) {
    return TypeOps<T>{name, static_cast<UA_Int32>(sizeof(T)), operations...};
}
#define UA_OPS_OF(T)                                                                                                   \
    named_ops<T>(#T, T##_calcSize, T##_encodeBinary, T##_decodeBinary, T##_init, T##_new, T##_copy, T##_deleteMembers, \
                 T##_delete)
// The index and the trailing arguments that the type list passes are ignored. The semicolon
// belongs to the macro, so the list expands into a run of statements.
#define UA_CHECK_NULL_ARGUMENTS(I, T, ...) check_null_arguments(UA_OPS_OF(T));

TEST(NullArguments, EveryOperationOfEveryBuiltin) {
    UA_BUILTIN_TYPES(UA_CHECK_NULL_ARGUMENTS, UA_CHECK_NULL_ARGUMENTS)
    check_null_arguments(UA_OPS_OF(UA_IntegerId));
}

// The generated types (records, enumerations, aliases) of the descriptor
// table, by the table's operations and their release of members.
TEST(NullArguments, EveryOperationOfEveryGeneratedType) {
    // Generated types are taken to fill the indexes after UA_DIAGNOSTICINFO up to, but not
    // including, UA_INVALIDTYPE. A type placed outside that range would not be checked here.
    for (UA_Int32 type = UA_DIAGNOSTICINFO + 1; type < UA_INVALIDTYPE; ++type) {
        const UA_VTable& vt = UA_[type];
        check_null_arguments(TypeOps<void>{test::name_of(type), static_cast<UA_Int32>(vt.memSize), vt.calcSize,
                                           vt.encodeBinary, vt.decodeBinary, vt.init, vt.new_, vt.copy,
                                           ua::member_releases[type], vt.delete_});
    }
}

// Runs print with stdout captured and returns what it wrote. The first flush keeps earlier
// buffered output out of the capture; the second pushes the printer's own output into it before it
// is read.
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
        // A plain function pointer takes only lambdas without captures, which is why label, text
        // and id below are static.
        void (*print)();
        const char* expected;
    };
    static char label[] = "x";
    static const UA_String text{2, reinterpret_cast<UA_Byte*>(const_cast<char*>("ab"))};
    static const UA_NodeId id{UA_NODEIDTYPE_NUMERIC, 1, {7}};
    // Expected strings are whole lines with their newline. A null label leaves just the space that
    // follows it, and a null value prints as {NULL}.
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
