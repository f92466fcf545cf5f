// The one rule of every calcSize: sizes add up in 64 bits, and a value whose
// encoding takes more bytes than an Int32 counts has no size
// (UA_RETVAL_INVALID); its encoder refuses it too.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

// The data of every huge string: sizing and a refused encoding never read it.
UA_Byte never_read = 0;
UA_String huge(UA_Int32 length) {
    return UA_String{length, &never_read};
}

enum class Op { Size, Encode };

// calcSize of a value of the table, or the code of encoding it into 16 bytes.
UA_Int32 measure(Op op, const void* value, UA_Int32 type) {
    if (op == Op::Size) return UA_calcSize(value, static_cast<UA_UInt32>(type));
    UA_Byte out[16] = {};
    UA_ByteString dst{sizeof out, out};
    UA_Int32 pos = 0;
    return UA_encodeBinary(value, &pos, type, &dst);
}

UA_Int32 measure_array(Op op, void* const* block, UA_Int32 n, UA_Int32 type) {
    if (op == Op::Size) return UA_Array_calcSize(n, type, block);
    UA_Byte out[16] = {};
    UA_ByteString dst{sizeof out, out};
    UA_Int32 pos = 0;
    return UA_Array_encodeBinary(block, n, type, &pos, &dst);
}

struct SizeRow {
    const char* name;
    UA_Int32 fit;   // the largest parameter whose encoding still fits an Int32
    UA_Int32 size;  // the size it gives
    bool built;     // whether the value is built in memory; fixed-width arrays of
                    // these counts would need a block of that many elements, so
                    // they are sized without one: the count alone is refused
                    // above the fit, and the missing block at the fit
    std::function<UA_Int32(UA_Int32 k, Op op)> run;
};

std::vector<SizeRow> size_rows() {
    return {
        {"Int32 array of k elements", 536870910, 2147483644, false,
         [](UA_Int32 k, Op) { return UA_Array_calcSize(k, UA_INT32, nullptr); }},
        {"Double array of k elements", 268435455, 2147483644, false,
         [](UA_Int32 k, Op) { return UA_Array_calcSize(k, UA_DOUBLE, nullptr); }},
        {"array of two strings of length k", 1073741817, 2147483646, true,
         [](UA_Int32 k, Op op) {
             UA_String a = huge(k), b = huge(k);
             void* block[2] = {&a, &b};
             return measure_array(op, block, 2, UA_STRING);
         }},
        {"String", INT32_MAX - 4, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             const UA_String s = huge(k);
             return measure(op, &s, UA_STRING);
         }},
        {"XmlElement", INT32_MAX - 4, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             const UA_XmlElement x{huge(k)};
             return measure(op, &x, UA_XMLELEMENT);
         }},
        {"string NodeId", INT32_MAX - 7, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_NodeId id;
             UA_NodeId_init(&id);
             id.encodingByte = UA_NODEIDTYPE_STRING;
             id.identifier.string = huge(k);
             return measure(op, &id, UA_NODEID);
         }},
        {"ExpandedNodeId with a URI", INT32_MAX - 6, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_ExpandedNodeId id;
             UA_ExpandedNodeId_init(&id);
             id.nodeId.encodingByte = UA_NODEIDTYPE_NAMESPACE_URI_FLAG;
             id.namespaceUri = huge(k);
             return measure(op, &id, UA_EXPANDEDNODEID);
         }},
        {"QualifiedName", INT32_MAX - 6, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             const UA_QualifiedName q{1, huge(k)};
             return measure(op, &q, UA_QUALIFIEDNAME);
         }},
        {"LocalizedText with a text", INT32_MAX - 5, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_LocalizedText t;
             UA_LocalizedText_init(&t);
             t.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
             t.text = huge(k);
             return measure(op, &t, UA_LOCALIZEDTEXT);
         }},
        {"ExtensionObject with a body", INT32_MAX - 7, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_ExtensionObject e;
             UA_ExtensionObject_init(&e);
             e.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
             e.body = huge(k);
             return measure(op, &e, UA_EXTENSIONOBJECT);
         }},
        {"DiagnosticInfo with an additional info", INT32_MAX - 5, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_DiagnosticInfo d;
             UA_DiagnosticInfo_init(&d);
             d.encodingMask = UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO;
             d.additionalInfo = huge(k);
             return measure(op, &d, UA_DIAGNOSTICINFO);
         }},
        {"Variant of one string", INT32_MAX - 5, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_String s = huge(k);
             UA_Variant v;
             UA_Variant_init(&v);
             UA_Variant_borrowSetValue(&v, UA_STRING, &s);
             const UA_Int32 rc = measure(op, &v, UA_VARIANT);
             UA_Variant_deleteMembers(&v);
             return rc;
         }},
        {"Variant of two strings", 1073741817, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_String a = huge(k), b = huge(k);
             void* block[2] = {&a, &b};
             UA_Variant v;
             UA_Variant_init(&v);
             UA_Variant_borrowSetArray(&v, UA_STRING, 2, block);
             return measure(op, &v, UA_VARIANT);
         }},
        {"DataValue of a variant of one string", INT32_MAX - 6, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_String s = huge(k);
             UA_DataValue dv;
             UA_DataValue_init(&dv);
             dv.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
             UA_Variant_borrowSetValue(&dv.value, UA_STRING, &s);
             const UA_Int32 rc = measure(op, &dv, UA_DATAVALUE);
             UA_DataValue_deleteMembers(&dv);
             return rc;
         }},
        // The array alone still fits at the first count refused: the
        // record's own sum is what overflows.
        {"TransferResult with k sequence numbers", 536870909, 2147483644, false,
         [](UA_Int32 k, Op op) {
             UA_TransferResult r;
             UA_TransferResult_init(&r);
             r.availableSequenceNumbersSize = k;
             return measure(op, &r, UA_TRANSFERRESULT);
         }},
        // A string member and an array of records holding arrays of strings.
        {"NetworkGroupDataType", INT32_MAX - 16 - 0x40000000, INT32_MAX, true,
         [](UA_Int32 k, Op op) {
             UA_String url = huge(0x40000000);
             UA_String* urls[1] = {&url};
             UA_EndpointUrlListDataType list{1, urls};
             UA_EndpointUrlListDataType* lists[1] = {&list};
             UA_NetworkGroupDataType group{huge(k), 1, lists};
             return measure(op, &group, UA_NETWORKGROUPDATATYPE);
         }},
    };
}

TEST(SizeRule, TheLargestEncodingThatFitsAndTheFirstThatDoesNot) {
    for (const SizeRow& row : size_rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(row.fit, Op::Size), row.built ? row.size : UA_RETVAL_INVALID);
        EXPECT_EQ(row.run(row.fit + 1, Op::Size), UA_RETVAL_INVALID);
        EXPECT_EQ(row.run(INT32_MAX, Op::Size), UA_RETVAL_INVALID);
        if (row.built) {
            EXPECT_NE(row.run(row.fit + 1, Op::Encode), UA_RETVAL_OK);
        }
    }
    // Counts whose 32-bit sums used to wrap to small or negative sizes.
    EXPECT_EQ(UA_Array_calcSize(0x40000000, UA_INT32, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Array_calcSize(0x7FFFFFFF, UA_DOUBLE, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Array_calcSize(0x7FFFFFFF, UA_BOOLEAN, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Array_calcSize(0x7FFFFFFB, UA_BYTE, nullptr), UA_RETVAL_INVALID);  // fits, but has no block
    UA_String a = huge(0x7FFFFFF0), b = huge(0x7FFFFFF0);
    void* block[2] = {&a, &b};
    EXPECT_EQ(UA_Array_calcSize(2, UA_STRING, block), UA_RETVAL_INVALID);
}

}  // namespace
