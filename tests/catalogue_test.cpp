// The catalogue as a whole: facts that catch a misplaced or mistyped member,
// checked generically over the descriptor table, and a round trip of every
// type, fresh and with every member filled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fill.h"
#include "namespace0/record.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

using test::HeapWatch;
using test::name_of;

// Scans the whole descriptor table for the entry whose name is "UA_" plus the given one, so
// callers write "Range" for UA_Range. An unknown name gives -1, which callers must rule out before
// they index UA_ with the result.
UA_Int32 index_of(const std::string& name) {
    for (UA_Int32 i = 0; i < UA_VTABLE_SIZE; ++i)
        if (name_of(i) == "UA_" + name) return i;
    return -1;
}

// Starts just past UA_DIAGNOSTICINFO, so the types up to and including it are left out of every
// total. The figures are exact: adding, dropping or retyping a member in a way that changes its
// kind shifts at least one of them, and a deliberate change to the catalogue must update them
// here.
TEST(Catalogue, MemberTotalsAcrossAllRecords) {
    std::map<ua::MemberKind, int> kinds;
    int records = 0, generated = 0;
    for (UA_Int32 i = UA_DIAGNOSTICINFO + 1; i < UA_INVALIDTYPE; ++i) {
        ++generated;
        const ua::RecordLayout* layout = ua::record_layouts[i];
        // A type without a record layout counts as generated but not as a record: 246 generated
        // less 220 records leaves 26 such types.
        if (!layout) continue;
        ++records;
        for (std::uint32_t m = 0; m < layout->memberCount; ++m) ++kinds[layout->members[m].kind];
    }
    // Three member kinds are summed into one figure, so a member moved between Boolean, Fixed and
    // Builtin goes unnoticed by this test. Indexing the map with a kind that never occurred yields
    // 0.
    const int builtins = kinds[ua::MemberKind::Boolean] + kinds[ua::MemberKind::Fixed] + kinds[ua::MemberKind::Builtin];
    // Printed ahead of the checks, so a failing run shows all the totals together.
    std::printf("records %d, built-in members %d, enumeration members %d, nested records %d, arrays %d\n", records,
                builtins, kinds[ua::MemberKind::Enum], kinds[ua::MemberKind::Record], kinds[ua::MemberKind::Array]);
    EXPECT_EQ(generated, 246);
    EXPECT_EQ(records, 220);
    EXPECT_EQ(builtins, 595);
    EXPECT_EQ(kinds[ua::MemberKind::Enum], 39);
    EXPECT_EQ(kinds[ua::MemberKind::Record], 144);
    EXPECT_EQ(kinds[ua::MemberKind::Array], 184);
}

// With a null pointer calcSize answers the size in memory, not an encoded size. These types cannot
// be reached through UA_[type], so their functions are called by name.
TEST(Catalogue, TypesWithoutATypeIndexHaveTheirOperations) {
    // Enumerations answer 4 for a null pointer, the byte-string aliases the
    // size of a ByteString.
    EXPECT_EQ(UA_NodeIdType_calcSize(nullptr), 4);
    EXPECT_EQ(UA_ApplicationType_calcSize(nullptr), 4);
    EXPECT_EQ(UA_UserTokenType_calcSize(nullptr), 4);
    const UA_Int32 byte_string_sizes[] = {UA_ImageBMP_calcSize(nullptr), UA_ImageGIF_calcSize(nullptr),
                                          UA_ImageJPG_calcSize(nullptr), UA_ImagePNG_calcSize(nullptr),
                                          UA_ApplicationInstanceCertificate_calcSize(nullptr)};
    for (UA_Int32 size : byte_string_sizes) EXPECT_EQ(size, UA_ByteString_calcSize(nullptr));
    UA_ImagePNG* image = nullptr;
    ASSERT_EQ(UA_ImagePNG_new(&image), UA_RETVAL_OK);
    // A new byte string starts with length -1, which tells it apart from one of length 0.
    EXPECT_EQ(image->length, -1);
    UA_ImagePNG_delete(image);
}

// The named operations of one type, for the aliases that have no type index.
template <typename T>
struct NamedOps {
    // Two answers from one function: the encoded size for a value, the size in memory for null.
    // encoded() uses the first, expect_wire_form() checks both.
    UA_Int32 (*calcSize)(const T*);
    UA_Int32 (*encode)(const T*, UA_Int32*, UA_ByteString*);
    UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*);
    UA_Int32 (*init)(T*);
    UA_Int32 (*deleteMembers)(T*);
};
// Fills the struct by position, so the order here must follow the order of its fields. init and
// deleteMembers have the same signature; swapping those two would still compile.
#define NAMED_OPS(T)                                                                                           \
    NamedOps<UA_##T> {                                                                                         \
        UA_##T##_calcSize, UA_##T##_encodeBinary, UA_##T##_decodeBinary, UA_##T##_init, UA_##T##_deleteMembers \
    }

template <typename T>
std::string encoded(const NamedOps<T>& ops, const T& value) {
    // The buffer is exactly as long as calcSize says. Ending with pos equal to the length
    // therefore proves that calcSize and encode agree, with no byte unused.
    std::vector<UA_Byte> out(static_cast<std::size_t>(ops.calcSize(&value)));
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    EXPECT_EQ(ops.encode(&value, &pos, &dst), UA_RETVAL_OK);
    EXPECT_EQ(pos, dst.length);
    return test::hex(out);
}

// Decodes the bytes and encodes the value again.
template <typename T>
std::string decoded_again(const NamedOps<T>& ops, const std::string& hex) {
    std::vector<UA_Byte> in = test::bytes(hex);
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    T value;
    // The value is an uninitialised local, so init has to come before decode. The EXPECTs do not
    // return early, which means deleteMembers runs even when decoding failed.
    ops.init(&value);
    EXPECT_EQ(ops.decode(&src, &pos, &value), UA_RETVAL_OK);
    EXPECT_EQ(pos, src.length);
    const std::string out = encoded(ops, value);
    ops.deleteMembers(&value);
    return out;
}

// Checks the size in memory, the encoding of value, and that the same bytes survive decode and
// encode. T is deduced from both ops and value, so the calls below that pass a UA_String for
// LocaleId, NumericRange or Time compile only while those names are the very same type as
// UA_String.
template <typename T>
void expect_wire_form(const char* name, const NamedOps<T>& ops, const T& value, const std::string& hex) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ops.calcSize(nullptr), static_cast<UA_Int32>(sizeof(T)));
    EXPECT_EQ(encoded(ops, value), hex);
    EXPECT_EQ(decoded_again(ops, hex), hex);
}

// Borrows the literal's characters without copying them, so the result must never be released or
// written to. The length leaves out the terminator: "en-US" gives 5.
UA_String text(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

// The simple types are their base built-ins in memory and on the wire: a
// Duration is the 8 bytes of a Double, not a length-prefixed byte string.
TEST(Catalogue, SimpleTypesHaveTheWireFormOfTheirBase) {
    const UA_Duration duration = 1000.0;
    const UA_UtcTime utc = 0x0123456789abcdefLL;
    const UA_Date date = -2;
    const UA_Counter counter = 70000;
    // 1000.0 is 0x408F400000000000 as a double, sent lowest byte first.
    expect_wire_form("Duration", NAMED_OPS(Duration), duration, "00 00 00 00 00 40 8F 40");
    expect_wire_form("UtcTime", NAMED_OPS(UtcTime), utc, "EF CD AB 89 67 45 23 01");
    expect_wire_form("Date", NAMED_OPS(Date), date, "FE FF FF FF FF FF FF FF");
    // 70000 is 0x00011170, so the four bytes are 70 11 01 00.
    expect_wire_form("Counter", NAMED_OPS(Counter), counter, "70 11 01 00");
    expect_wire_form("LocaleId", NAMED_OPS(LocaleId), text("en-US"), "05 00 00 00 65 6E 2D 55 53");
    expect_wire_form("NumericRange", NAMED_OPS(NumericRange), text("1:2"), "03 00 00 00 31 3A 32");
    expect_wire_form("Time", NAMED_OPS(Time), text("12:00"), "05 00 00 00 31 32 3A 30 30");
}

// Records of fixed-width members only: their encoded size is a constant.
TEST(Catalogue, ConstantSizes) {
    const std::map<std::string, UA_Int32> sizes = {
        {"EndpointConfiguration", 33},
        {"ChannelSecurityToken", 20},
        {"ElementOperand", 4},
        {"ReadRawModifiedDetails", 22},
        {"AggregateConfiguration", 5},
        {"AggregateFilterResult", 21},
        {"SubscriptionAcknowledgement", 8},
        {"SamplingIntervalDiagnosticsDataType", 20},
        {"ServerDiagnosticsSummaryDataType", 48},
        {"ServiceCounterDataType", 8},
        {"Range", 16},
        {"TimeZoneDataType", 3},
        {"XVType", 12},
        {"ComplexNumberType", 8},
        {"DoubleComplexNumberType", 16},
        {"ArrayTestType", 100},  // 25 empty arrays
    };
    // Each size is checked on a new, unfilled value, once as calcSize reports it and once as the
    // number of bytes really encoded. The 100 of ArrayTestType is 25 length fields of 4 bytes,
    // with no elements behind them.
    for (const auto& [name, size] : sizes) {
        const UA_Int32 type = index_of(name);
        // Stops a misspelt name here, before -1 is used as a table index.
        ASSERT_GE(type, 0) << name;
        void* value = nullptr;
        ASSERT_EQ(UA_[type].new_(&value), UA_RETVAL_OK);
        EXPECT_EQ(UA_[type].calcSize(value), size) << name;
        EXPECT_EQ(test::encode(value, type).size(), static_cast<std::size_t>(size)) << name;
        UA_[type].delete_(value);
    }
}

// Only sessionId is filled; the other members keep their initial values and must add up to 118
// bytes whatever the id's own size is.
TEST(Catalogue, SubscriptionDiagnosticsIsItsSessionIdPlus118) {
    UA_SubscriptionDiagnosticsDataType d;
    UA_SubscriptionDiagnosticsDataType_init(&d);
    test::fill(UA_NODEID, &d.sessionId, 1);
    EXPECT_EQ(UA_SubscriptionDiagnosticsDataType_calcSize(&d), UA_NodeId_calcSize(&d.sessionId) + 118);
    UA_SubscriptionDiagnosticsDataType_deleteMembers(&d);
}

TEST(Catalogue, WorkedExamples) {
    UA_SubscriptionAcknowledgement ack{1, 2};
    EXPECT_EQ(test::hex(test::encode(&ack, UA_SUBSCRIPTIONACKNOWLEDGEMENT)), "01 00 00 00 02 00 00 00");

    UA_TransferResult result;
    UA_TransferResult_init(&result);
    // UA_Array_new is not given the size member, so it is set by hand and must match the count
    // passed below. The array holds pointers to separately allocated elements, hence the
    // dereference when they are assigned.
    result.availableSequenceNumbersSize = 2;
    UA_Array_new(reinterpret_cast<void***>(&result.availableSequenceNumbers), 2, UA_UINT32);
    *result.availableSequenceNumbers[0] = 5;
    *result.availableSequenceNumbers[1] = 6;
    // 4 zero bytes left by init, 4 for the count of 2, then 4 each for 5 and 6: 16 in all.
    EXPECT_EQ(UA_TransferResult_calcSize(&result), 16);
    EXPECT_EQ(test::hex(test::encode(&result, UA_TRANSFERRESULT)), "00 00 00 00 02 00 00 00 05 00 00 00 06 00 00 00");
    UA_TransferResult_deleteMembers(&result);
}

// Decodes bytes as a fresh value of type, re-encodes it and checks that the
// bytes come back unchanged; then copies it and checks the copy's bytes.
void expect_stable(UA_Int32 type, const std::vector<UA_Byte>& encoded) {
    std::vector<UA_Byte> in = encoded;
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    void* decoded = nullptr;
    ASSERT_EQ(UA_[type].new_(&decoded), UA_RETVAL_OK);
    ASSERT_EQ(UA_decodeBinary(&src, &pos, type, decoded), UA_RETVAL_OK) << name_of(type);
    // The whole input must be consumed; a decoder that stopped early could otherwise pass
    // unnoticed.
    EXPECT_EQ(pos, src.length) << name_of(type);
    EXPECT_EQ(test::hex(test::encode(decoded, type)), test::hex(encoded)) << name_of(type);

    void* copy = nullptr;
    ASSERT_EQ(UA_[type].new_(&copy), UA_RETVAL_OK);
    EXPECT_EQ(UA_[type].copy(decoded, copy), UA_RETVAL_OK) << name_of(type);
    EXPECT_EQ(test::hex(test::encode(copy, type)), test::hex(encoded)) << name_of(type);
    // Both values are deleted in full, so the copy must own its blocks: one shared with decoded
    // would be released twice.
    EXPECT_EQ(UA_[type].delete_(copy), UA_RETVAL_OK);
    EXPECT_EQ(UA_[type].delete_(decoded), UA_RETVAL_OK);
}

// The parameter is a type index, so every type runs and is reported as a test of its own.
class EveryType : public ::testing::TestWithParam<UA_Int32> {};

TEST_P(EveryType, FreshAndFilledValuesSurviveEncodeDecodeCopyAndRelease) {
    const UA_Int32 type = GetParam();
    HeapWatch heap;
    // The fresh pass covers the values new_ leaves behind, the filled pass covers members that
    // hold data.
    for (bool filled : {false, true}) {
        void* value = nullptr;
        ASSERT_EQ(UA_[type].new_(&value), UA_RETVAL_OK);
        if (filled) test::fill(type, value, 1);
        UA_Int32 rc = 0;
        const std::vector<UA_Byte> encoded = test::encode(value, type, &rc);
        ASSERT_EQ(rc, UA_RETVAL_OK) << name_of(type) << (filled ? " filled" : " fresh");
        expect_stable(type, encoded);
        EXPECT_EQ(UA_[type].delete_(value), UA_RETVAL_OK);
    }
    // Read after the loop, when the value of each pass, its decoded twin and the copy have all
    // been deleted; anything still live was leaked by one of the operations.
    EXPECT_EQ(heap.live(), 0) << name_of(type);
}

std::vector<UA_Int32> every_type() {
    std::vector<UA_Int32> types;
    for (UA_Int32 i = 0; i < UA_INVALIDTYPE; ++i) types.push_back(i);
    return types;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryType, ::testing::ValuesIn(every_type()),
                         [](const ::testing::TestParamInfo<UA_Int32>& info) {
                             // Drops the leading "UA_", so UA_ReadResponse is reported as
                             // Table/EveryType with the suffix ReadResponse. The suffixes must be
                             // unique within the suite.
                             return std::string(name_of(info.param)).substr(3);
                         });

// Types with identical member lists encode to identical bytes.
TEST(Catalogue, IdenticalFamiliesEncodeAlike) {
    const std::vector<std::vector<std::string>> families = {
        {"ResponseHeader", "ServiceFault", "RegisterServerResponse", "CloseSecureChannelResponse",
         "CloseSessionResponse", "UnregisterNodesResponse"},
        {"RequestHeader", "CloseSecureChannelRequest"},
        {"ExtensionObject", "FilterOperand", "HistoryReadDetails", "MonitoringFilter", "MonitoringFilterResult",
         "NotificationData"},
        {"UserIdentityToken", "AnonymousIdentityToken"},
        {"ObjectTypeNode", "DataTypeNode"},
        {"ObjectTypeAttributes", "DataTypeAttributes"},
        {"Node", "InstanceNode", "TypeNode"},
        {"AddReferencesResponse", "DeleteNodesResponse", "DeleteReferencesResponse", "WriteResponse",
         "SetMonitoringModeResponse", "DeleteMonitoredItemsResponse", "SetPublishingModeResponse",
         "DeleteSubscriptionsResponse"},
        {"UpdateDataDetails", "UpdateStructureDataDetails"},
    };
    // The first name in each family sets the reference bytes and the others are compared with it,
    // so a failure names the type that departs from family[0].
    for (const auto& family : families) {
        std::string first;
        for (const std::string& name : family) {
            const UA_Int32 type = index_of(name);
            ASSERT_GE(type, 0) << name;
            void* value = nullptr;
            ASSERT_EQ(UA_[type].new_(&value), UA_RETVAL_OK);
            // The same last argument for each type matters: the families can only encode alike if
            // matching members receive matching contents.
            test::fill(type, value, 1);
            const std::string bytes = test::hex(test::encode(value, type));
            UA_[type].delete_(value);
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << name << " differs from " << family[0];
        }
    }
}

}  // namespace
