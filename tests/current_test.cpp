// The second descriptor table, the current standard's types beyond the
// seed's: its lookups and those that span both tables, a round trip of
// every one of its types, the records a server sends that the seed could
// not decode, the extension objects that carry them, the status codes of
// the current standard, and refused allocations on its records' paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fill.h"
#include "namespace0/current.h"
#include "namespace0/statuscode_names.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_current.h"
#include "ua_statuscodes.h"

namespace {

using test::HeapWatch;

const UA_VTable& entry(UA_Int32 type) {
    return *UA_typeDescriptor(type);
}

std::string name_of(UA_Int32 type) {
    return reinterpret_cast<const char*>(entry(type).name);
}

std::vector<UA_Byte> encode(const void* value, UA_Int32 type, UA_Int32* code) {
    const UA_Int32 size = entry(type).calcSize(value);
    std::vector<UA_Byte> out(size > 0 ? static_cast<std::size_t>(size) : 0);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    *code = size < 0 ? size : entry(type).encodeBinary(value, &pos, &dst);
    if (*code == UA_RETVAL_OK && pos != size) *code = UA_RETVAL_ERROR;
    return out;
}

TEST(CurrentTable, LookupsByIdAndEncoding) {
    std::set<UA_UInt32> encodings;
    for (UA_Int32 k = 0; k < UA_CURRENT_COUNT; ++k) {
        const UA_Int32 type = UA_CURRENT_FIRST + k;
        EXPECT_EQ(UA_ns0ToCurrentIndex(static_cast<UA_Int32>(UA_current_[k].ns0Id)), type) << name_of(type);
        EXPECT_EQ(UA_ns0ToVTableIndex(static_cast<UA_Int32>(UA_current_[k].ns0Id)), UA_RETVAL_INVALID)
            << name_of(type) << " is in the seed's table too";
        EXPECT_EQ(entry(type).calcSize(nullptr), static_cast<UA_Int32>(entry(type).memSize)) << name_of(type);
        const UA_Int32 encoding = UA_CurrentIndexToNs0Encoding(type);
        if (encoding < 0) {
            EXPECT_EQ(ua::any_type_row(type)->layout, nullptr) << name_of(type) << ": a record without an encoding";
            continue;
        }
        EXPECT_TRUE(encodings.insert(static_cast<UA_UInt32>(encoding)).second) << name_of(type);
        EXPECT_EQ(UA_ns0EncodingToCurrentIndex(encoding), type) << name_of(type);
        EXPECT_EQ(UA_ns0EncodingToTypeIndex(encoding), type) << name_of(type);
        EXPECT_EQ(UA_ns0EncodingToVTableIndex(encoding), UA_RETVAL_INVALID) << name_of(type);
    }
    const struct {
        UA_Int32 encoding, type;
    } across[] = {
        {122, UA_STRUCTUREDEFINITION}, {123, UA_ENUMDEFINITION},         {128, UA_ROLEPERMISSIONTYPE},
        {631, UA_READREQUEST},         {321, UA_ANONYMOUSIDENTITYTOKEN}, {0, UA_RETVAL_INVALID},
        {-1, UA_RETVAL_INVALID},       {99, UA_RETVAL_INVALID},
    };
    for (const auto& c : across) EXPECT_EQ(UA_ns0EncodingToTypeIndex(c.encoding), c.type) << c.encoding;
    EXPECT_EQ(UA_ns0ToCurrentIndex(99), UA_STRUCTUREDEFINITION);
    EXPECT_EQ(UA_ns0ToCurrentIndex(884), UA_RETVAL_INVALID);  // Range: the seed's
    EXPECT_EQ(UA_ns0ToCurrentIndex(0), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_ns0EncodingToCurrentIndex(631), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_CurrentIndexToNs0Encoding(UA_READREQUEST), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_CurrentIndexToNs0Encoding(UA_STRUCTURETYPE), UA_RETVAL_INVALID);  // an enumeration

    EXPECT_EQ(UA_typeDescriptor(UA_INVALIDTYPE), &UA_[UA_INVALIDTYPE]);
    EXPECT_EQ(UA_typeDescriptor(UA_CURRENT_FIRST), &UA_current_[0]);
    EXPECT_EQ(UA_typeDescriptor(UA_CURRENT_FIRST + UA_CURRENT_COUNT), nullptr);
    EXPECT_EQ(UA_typeDescriptor(-1), nullptr);
    EXPECT_EQ(ua::any_type_row(UA_CURRENT_FIRST + UA_CURRENT_COUNT), nullptr);
}

class EveryCurrentType : public ::testing::TestWithParam<UA_Int32> {};

// Fresh and filled: encode, decode the bytes, encode again and compare, copy
// and compare, release everything.
TEST_P(EveryCurrentType, SurvivesEncodeDecodeCopyAndRelease) {
    const UA_Int32 type = GetParam();
    const UA_VTable& vt = entry(type);
    HeapWatch heap;
    for (bool filled : {false, true}) {
        void* value = nullptr;
        ASSERT_EQ(vt.new_(&value), UA_RETVAL_OK);
        if (filled) test::fill(type, value, 1);
        UA_Int32 rc = 0;
        std::vector<UA_Byte> bytes = encode(value, type, &rc);
        ASSERT_EQ(rc, UA_RETVAL_OK) << name_of(type);
        // What arrays of the type are checked against may not exceed any
        // encoding, but is at least 1 (a record of no fields encodes in none).
        EXPECT_LE(ua::any_type_row(type)->minSize, std::max<UA_Int32>(static_cast<UA_Int32>(bytes.size()), 1))
            << name_of(type);
        UA_ByteString src = test::view(bytes);
        UA_Int32 pos = 0;
        void* decoded = nullptr;
        ASSERT_EQ(vt.new_(&decoded), UA_RETVAL_OK);
        ASSERT_EQ(vt.decodeBinary(&src, &pos, decoded), UA_RETVAL_OK) << name_of(type);
        EXPECT_EQ(pos, src.length) << name_of(type);
        EXPECT_EQ(test::hex(encode(decoded, type, &rc)), test::hex(bytes)) << name_of(type);
        void* copy = nullptr;
        ASSERT_EQ(vt.new_(&copy), UA_RETVAL_OK);
        EXPECT_EQ(vt.copy(decoded, copy), UA_RETVAL_OK) << name_of(type);
        EXPECT_EQ(test::hex(encode(copy, type, &rc)), test::hex(bytes)) << name_of(type);
        for (void* p : {value, decoded, copy}) EXPECT_EQ(vt.delete_(p), UA_RETVAL_OK) << name_of(type);
    }
    EXPECT_EQ(heap.live(), 0) << name_of(type);
}

// A filled value's encoding cut short anywhere does not decode, and leaves
// nothing allocated but the record it was decoded into. The largest
// encodings (the PubSub configurations, up to hundreds of kilobytes) are cut
// at some 500 places spread over them.
TEST_P(EveryCurrentType, EveryCutFailsAndLeavesNothing) {
    const UA_Int32 type = GetParam();
    const UA_VTable& vt = entry(type);
    void* value = nullptr;
    ASSERT_EQ(vt.new_(&value), UA_RETVAL_OK);
    test::fill(type, value, 1);
    UA_Int32 rc = 0;
    const std::vector<UA_Byte> bytes = encode(value, type, &rc);
    ASSERT_EQ(rc, UA_RETVAL_OK) << name_of(type);
    vt.delete_(value);
    HeapWatch heap;
    void* decoded = nullptr;
    ASSERT_EQ(vt.new_(&decoded), UA_RETVAL_OK);
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 500);
    for (std::size_t cut = 0; cut < bytes.size(); cut += step) {
        std::vector<UA_Byte> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        UA_ByteString src = test::view(part);
        UA_Int32 pos = 0;
        ASSERT_NE(vt.decodeBinary(&src, &pos, decoded), UA_RETVAL_OK) << name_of(type) << " cut at " << cut;
        ASSERT_EQ(heap.live(), 1) << name_of(type) << " cut at " << cut;
    }
    vt.delete_(decoded);
    EXPECT_EQ(heap.live(), 0) << name_of(type);
}

std::vector<UA_Int32> every_current_type() {
    std::vector<UA_Int32> types;
    for (UA_Int32 k = 0; k < UA_CURRENT_COUNT; ++k) types.push_back(UA_CURRENT_FIRST + k);
    return types;
}

INSTANTIATE_TEST_SUITE_P(Current, EveryCurrentType, ::testing::ValuesIn(every_current_type()),
                         [](const ::testing::TestParamInfo<UA_Int32>& info) { return name_of(info.param).substr(3); });

// A node's DataTypeDefinition as a server reads it out: a structure
// definition of one field, in an extension object of encoding i=122.
const char* const kStructureDefinition =
    "00 7a 00 16 00 00 00 00 01 00 00 00 05 00 00 00 56 61 6c 75 65 00 00 0b ff ff ff ff 00 00 00 00 00 00 00 00 01";

UA_ExtensionObject extension_object(UA_UInt32 encoding, std::vector<UA_Byte>& body) {
    UA_ExtensionObject x;
    UA_ExtensionObject_init(&x);
    x.typeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    x.typeId.identifier.numeric = encoding;
    x.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    x.body = test::view(body);
    return x;
}

TEST(CurrentTable, ExtensionObjectBodiesOfEitherTable) {
    HeapWatch heap;
    std::vector<UA_Byte> body = test::bytes(kStructureDefinition);
    UA_ExtensionObject x = extension_object(122, body);
    UA_Int32 type = 0;
    void* value = nullptr;
    ASSERT_EQ(UA_ExtensionObject_decodeBody(&x, &type, &value), UA_RETVAL_OK);
    ASSERT_EQ(type, UA_STRUCTUREDEFINITION);
    const auto* d = static_cast<const UA_StructureDefinition*>(value);
    EXPECT_EQ(d->defaultEncodingId.identifier.numeric, 122u);
    EXPECT_EQ(d->baseDataType.identifier.numeric, 22u);
    ASSERT_EQ(d->fieldsSize, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->fields[0]->name.data), 5), "Value");
    EXPECT_EQ(d->fields[0]->dataType.identifier.numeric, 11u);
    EXPECT_EQ(d->fields[0]->valueRank, -1);
    EXPECT_EQ(d->fields[0]->isOptional, 1);
    entry(type).delete_(value);

    // The seed's own records come the same way.
    std::vector<UA_Byte> token = test::bytes("09 00 00 00 61 6e 6f 6e 79 6d 6f 75 73");
    x = extension_object(321, token);
    ASSERT_EQ(UA_ExtensionObject_decodeBody(&x, &type, &value), UA_RETVAL_OK);
    EXPECT_EQ(type, UA_ANONYMOUSIDENTITYTOKEN);
    entry(type).delete_(value);

    // Unknown encodings and bodies that are no binary records keep their
    // bytes; a body cut short or with bytes after the record is refused.
    const struct {
        UA_UInt32 encoding;
        UA_Byte form;
        int cut;  // bytes taken off (negative: added)
        UA_Int32 code;
    } cases[] = {
        {99999, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, 0, UA_RETVAL_MISMATCH},
        {122, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML, 0, UA_RETVAL_MISMATCH},
        {122, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, 3, UA_RETVAL_INVALID},
        {122, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, -1, UA_RETVAL_INVALID},
    };
    for (const auto& c : cases) {
        std::vector<UA_Byte> b = body;
        if (c.cut > 0) b.resize(b.size() - static_cast<std::size_t>(c.cut));
        if (c.cut < 0) b.push_back(0);
        x = extension_object(c.encoding, b);
        x.encoding = c.form;
        value = nullptr;
        EXPECT_EQ(UA_ExtensionObject_decodeBody(&x, &type, &value), c.code) << c.encoding << " cut " << c.cut;
        EXPECT_EQ(value, nullptr);
    }
    x.typeId.namespace_ = 2;  // an encoding of another namespace
    EXPECT_EQ(UA_ExtensionObject_decodeBody(&x, &type, &value), UA_RETVAL_MISMATCH);
    EXPECT_EQ(UA_ExtensionObject_decodeBody(nullptr, &type, &value), UA_RETVAL_INVALID);
    EXPECT_EQ(heap.live(), 0);
}

// The one structure of namespace zero with optional fields: only those the
// mask selects travel, and a mask of none leaves them in their initial state.
TEST(CurrentTable, LogRecordOptionalFields) {
    HeapWatch heap;
    UA_LogRecord r;
    UA_LogRecord_init(&r);
    r.severity = 100;
    UA_String_copycstring("source", &r.sourceName);
    UA_Int32 rc = 0;
    // mask, time (8), severity (2), message (1): 15 bytes without an optional field.
    EXPECT_EQ(test::hex(encode(&r, UA_LOGRECORD, &rc)), "00 00 00 00 00 00 00 00 00 00 00 00 64 00 00");
    r.encodingMask = 1u << 2;  // sourceName
    EXPECT_EQ(test::hex(encode(&r, UA_LOGRECORD, &rc)),
              "04 00 00 00 00 00 00 00 00 00 00 00 64 00 06 00 00 00 73 6F 75 72 63 65 00");
    std::vector<UA_Byte> bytes = encode(&r, UA_LOGRECORD, &rc);
    UA_ByteString src = test::view(bytes);
    UA_Int32 pos = 0;
    UA_LogRecord back;
    ASSERT_EQ(UA_LogRecord_decodeBinary(&src, &pos, &back), UA_RETVAL_OK);
    EXPECT_EQ(back.encodingMask, 4u);
    EXPECT_EQ(back.sourceName.length, 6);
    EXPECT_EQ(back.eventType.identifier.numeric, 0u);
    UA_LogRecord_deleteMembers(&back);
    UA_LogRecord_deleteMembers(&r);
    EXPECT_EQ(heap.live(), 0);
}

// Every allocation that decoding or copying records of the table makes, refused in turn.
TEST(CurrentTable, RefusedAllocations) {
    for (UA_Int32 type : {UA_STRUCTUREDEFINITION, UA_LOGRECORD, UA_DATASETMETADATATYPE}) {
        const UA_VTable& vt = entry(type);
        void* value = nullptr;
        vt.new_(&value);
        test::fill(type, value, 2);
        UA_Int32 rc = 0;
        std::vector<UA_Byte> bytes = encode(value, type, &rc);
        ASSERT_EQ(rc, UA_RETVAL_OK) << name_of(type);
        UA_ByteString src = test::view(bytes);
        void* dst = nullptr;
        vt.new_(&dst);
        const auto check = [&](const test::AllocationRun& run) {
            if (run.completed()) {
                EXPECT_EQ(run.code, UA_RETVAL_OK) << name_of(type);
            } else {
                EXPECT_NE(run.code, UA_RETVAL_OK) << name_of(type) << ", allocation " << run.refused;
            }
            EXPECT_EQ(run.heap.live(), 0) << name_of(type) << ", allocation " << run.refused;
        };
        const long decodes = test::fail_each_allocation(
            [&] {
                UA_Int32 pos = 0;
                const UA_Int32 code = vt.decodeBinary(&src, &pos, dst);
                ua::any_type_row(type)->release(dst);
                return code;
            },
            check);
        const long copies = test::fail_each_allocation(
            [&] {
                vt.init(dst);
                const UA_Int32 code = vt.copy(value, dst);
                ua::any_type_row(type)->release(dst);
                return code;
            },
            check);
        std::printf("  %s: %ld decode, %ld copy failure points\n", name_of(type).c_str(), decodes, copies);
        EXPECT_GT(decodes, 10) << name_of(type);
        EXPECT_GT(copies, 10) << name_of(type);
        vt.delete_(dst);
        vt.delete_(value);
    }
}

// The seed's names stay as they are; the current standard's codes that the
// seed lacks are named too, and their constants come from the same file.
TEST(CurrentStatusCodes, NamesAndConstants) {
    EXPECT_EQ(UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT, 0x80E60000u);
    EXPECT_EQ(UA_STATUSCODE_BADSEMAPHOREFILEMISSING, UA_STATUSCODE_BADSEMPAHOREFILEMISSING);
    const struct {
        UA_StatusCode code;
        const char* name;
    } cases[] = {
        {UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT, "BadSecurityModeInsufficient"},
        {0x80E60000u, "BadSecurityModeInsufficient"},
        {UA_STATUSCODE_BADSEMAPHOREFILEMISSING, "BadSemaphoreFileMissing"},
        {UA_STATUSCODE_BADNODEIDUNKNOWN, "BadNodeIdUnknown"},
        {0x80E60001u, nullptr},
    };
    for (const auto& c : cases) EXPECT_STREQ(UA_StatusCode_name(c.code), c.name) << std::hex << c.code;
    std::set<UA_StatusCode> values;
    for (int i = 0; i < ua::statuscode_name_count; ++i) values.insert(ua::statuscode_names[i].value);
    for (int i = 0; i < ua::current_statuscode_name_count; ++i) {
        const ua::StatusCodeName& n = ua::current_statuscode_names[i];
        EXPECT_TRUE(values.insert(n.value).second) << n.name << " is the seed's";
        EXPECT_STREQ(UA_StatusCode_name(n.value), n.name);
    }
    EXPECT_EQ(values.size(), 274u);  // the rows of catalogue/statuscodes_current.csv
}

}  // namespace
