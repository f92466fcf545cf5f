// Generated records on the wire: the member-by-member rules, failure and
// release on every path, and the View messages travelling through the
// encoding and back.
#include <gtest/gtest.h>

#include "fill.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_namespace_0.h"
#include "ua_statuscodes.h"

namespace {

using test::HeapWatch;

// A TranslateBrowsePathsToNodeIdsRequest with two paths of two elements,
// string and numeric node ids, the kind of message the View handler reads.
std::vector<UA_Byte> translate_request_bytes() {
    UA_TranslateBrowsePathsToNodeIdsRequest* request = nullptr;
    UA_TranslateBrowsePathsToNodeIdsRequest_new(&request);
    test::fill(UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, request, 1);
    std::vector<UA_Byte> out = test::encode(request, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST);
    UA_TranslateBrowsePathsToNodeIdsRequest_delete(request);
    return out;
}

TEST(Records, TimeZoneIsThreeBytesOnTheWire) {
    UA_TimeZoneDataType tz{-60, 1};
    EXPECT_EQ(test::hex(test::encode(&tz, UA_TIMEZONEDATATYPE)), "C4 FF 01");
    EXPECT_GT(UA_TimeZoneDataType_calcSize(nullptr), 3);
}

TEST(Records, XVTypeAndServiceCounter) {
    UA_XVType xv{1.0, 2.0f};
    EXPECT_EQ(test::hex(test::encode(&xv, UA_XVTYPE)), "00 00 00 00 00 00 F0 3F 00 00 00 40");
    UA_ServiceCounterDataType counter{3, 1};
    EXPECT_EQ(test::hex(test::encode(&counter, UA_SERVICECOUNTERDATATYPE)), "03 00 00 00 01 00 00 00");
}

TEST(Records, EnumerationsKeepValuesOutsideTheirList) {
    UA_BrowseDirection direction = 0x12345678;
    std::vector<UA_Byte> bytes = test::encode(&direction, UA_BROWSEDIRECTION);
    EXPECT_EQ(test::hex(bytes), "78 56 34 12");
    UA_ByteString src = test::view(bytes);
    UA_Int32 pos = 0;
    UA_BrowseDirection back = 0;
    EXPECT_EQ(UA_BrowseDirection_decodeBinary(&src, &pos, &back), UA_RETVAL_OK);
    EXPECT_EQ(back, 0x12345678u);
    EXPECT_EQ(UA_BrowseDirection_calcSize(nullptr), 4);
}

TEST(Records, EmptyMessagesAndHeaderOnlyRecords) {
    UA_FindServersRequest request;
    UA_FindServersRequest_init(&request);
    UA_String_copycstring("opc.tcp://host", &request.endpointUrl);
    UA_RequestHeader header;
    UA_RequestHeader_init(&header);
    const std::string expected = test::hex(test::encode(&header, UA_REQUESTHEADER)) +
                                 " 0E 00 00 00 6F 70 63 2E 74 63 70 3A 2F 2F 68 6F 73 74 00 00 00 00 00 00 00 00";
    EXPECT_EQ(test::hex(test::encode(&request, UA_FINDSERVERSREQUEST)), expected);
    UA_FindServersRequest_deleteMembers(&request);

    UA_CallMethodResult result;
    UA_CallMethodResult_init(&result);
    result.statusCode = UA_STATUSCODE_BADNOTFOUND;
    EXPECT_EQ(test::hex(test::encode(&result, UA_CALLMETHODRESULT)), "00 00 3E 80 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(Records, EncodingIntoTooSmallABufferStillTriesEveryMember) {
    UA_BrowsePathTarget target;
    UA_BrowsePathTarget_init(&target);
    target.remainingPathIndex = 9;
    // An expanded node id of two bytes, then four for the index: only the
    // node id fits, the index fails, and the result says so.
    UA_Byte buffer[3];
    UA_ByteString dst = {3, buffer};
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_BrowsePathTarget_encodeBinary(&target, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 2);
}

TEST(Records, DecodeStartsFromInitWithoutReleasingOldContent) {
    std::vector<UA_Byte> in = test::bytes("00 00 00 00 00 00 00 00");  // status Good, empty targets
    UA_ByteString src = test::view(in);
    UA_BrowsePathResult result;
    result.statusCode = 5;
    result.targetsSize = 77;
    result.targets = reinterpret_cast<UA_BrowsePathTarget**>(&result);  // garbage, never released
    UA_Int32 pos = 0;
    ASSERT_EQ(UA_BrowsePathResult_decodeBinary(&src, &pos, &result), UA_RETVAL_OK);
    EXPECT_EQ(result.statusCode, 0u);
    EXPECT_EQ(result.targetsSize, 0);
    EXPECT_NE(result.targets, nullptr);  // an empty block
    UA_BrowsePathResult_deleteMembers(&result);
    EXPECT_EQ(result.targets, nullptr);
    EXPECT_EQ(result.targetsSize, 0);
    EXPECT_EQ(UA_BrowsePathResult_deleteMembers(&result), UA_RETVAL_OK);  // twice is harmless
}

// Every prefix of a valid request is refused, leaves the destination
// holding nothing and leaks nothing.
TEST(Records, TruncationAtEveryOffsetFailsCleanly) {
    const std::vector<UA_Byte> full = translate_request_bytes();
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        HeapWatch heap;
        std::vector<UA_Byte> in(full.begin(), full.begin() + static_cast<long>(cut));
        UA_ByteString src = test::view(in);
        UA_Int32 pos = 0;
        UA_TranslateBrowsePathsToNodeIdsRequest request;
        EXPECT_NE(UA_TranslateBrowsePathsToNodeIdsRequest_decodeBinary(&src, &pos, &request), UA_RETVAL_OK) << cut;
        EXPECT_EQ(request.browsePaths, nullptr) << cut;
        EXPECT_EQ(request.requestHeader.auditEntryId.data, nullptr) << cut;
        EXPECT_EQ(heap.live(), 0) << cut;
    }
}

// Allocation number n of one decode fails, for every n the decode makes.
TEST(Records, AllocationFailureAtEveryStepOfADecode) {
    std::vector<UA_Byte> full = translate_request_bytes();
    UA_ByteString src = test::view(full);
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    const long failures = test::fail_each_allocation(
        [&] {
            UA_Int32 pos = 0;
            return UA_TranslateBrowsePathsToNodeIdsRequest_decodeBinary(&src, &pos, &request);
        },
        [&](const test::AllocationRun& run) {
            if (run.completed()) {
                EXPECT_EQ(run.code, UA_RETVAL_OK);
                UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&request);
                EXPECT_EQ(run.heap.live(), 0);
                return;
            }
            EXPECT_NE(run.code, UA_RETVAL_OK) << run.refused;
            EXPECT_EQ(run.heap.live(), 0) << run.refused;
        });
    EXPECT_GT(failures, 10);
}

// A nested record that fails inside releases itself, and the enclosing
// record releases it a second time without harm.
TEST(Records, FailureInsideANestedRecordReleasesTwiceWithoutHarm) {
    UA_ActivateSessionRequest* request = nullptr;
    UA_ActivateSessionRequest_new(&request);
    test::fill(UA_ACTIVATESESSIONREQUEST, request, 1);
    std::vector<UA_Byte> bytes = test::encode(request, UA_ACTIVATESESSIONREQUEST);
    // Cut inside userTokenSignature's last string: its declared length runs
    // past the end.
    const UA_Int32 signature = UA_SignatureData_calcSize(&request->userTokenSignature);
    UA_ActivateSessionRequest_delete(request);
    bytes.resize(bytes.size() - 2);
    ASSERT_GT(signature, 2);

    HeapWatch heap;
    UA_ByteString src = test::view(bytes);
    UA_Int32 pos = 0;
    UA_ActivateSessionRequest decoded;
    EXPECT_EQ(UA_ActivateSessionRequest_decodeBinary(&src, &pos, &decoded), UA_RETVAL_INVALID);
    EXPECT_EQ(decoded.clientSoftwareCertificates, nullptr);
    EXPECT_EQ(decoded.localeIds, nullptr);
    EXPECT_EQ(decoded.userIdentityToken.body.data, nullptr);
    EXPECT_EQ(decoded.userTokenSignature.signature.data, nullptr);
    EXPECT_EQ(heap.live(), 0);
}

TEST(Records, AHugeArrayCountIsRefusedBeforeAnyAllocation) {
    // RelativePath: a count of 0x7FFFFFFF elements in a 9-byte input.
    std::vector<UA_Byte> in = test::bytes("FF FF FF 7F 00 00 00 00 00");
    UA_ByteString src = test::view(in);
    HeapWatch heap;
    UA_Int32 pos = 0;
    UA_RelativePath path;
    EXPECT_EQ(UA_RelativePath_decodeBinary(&src, &pos, &path), UA_RETVAL_INVALID);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(path.elements, nullptr);

    // A negative count is an empty array.
    std::vector<UA_Byte> negative = test::bytes("FF FF FF FF");
    src = test::view(negative);
    pos = 0;
    ASSERT_EQ(UA_RelativePath_decodeBinary(&src, &pos, &path), UA_RETVAL_OK);
    EXPECT_EQ(path.elementsSize, -1);
    EXPECT_EQ(UA_RelativePath_calcSize(&path), 4);
    UA_RelativePath_deleteMembers(&path);
}

// A member that cannot be encoded makes the record's size a failure code
// instead of a wrong positive size.
TEST(Records, SizeOfARecordWithAnUnencodableVariantIsItsCode) {
    UA_TestStackRequest request;
    UA_TestStackRequest_init(&request);
    UA_Int32 value = 7;
    UA_Variant_borrowSetValue(&request.input, UA_INT32, &value);
    request.input.encodingMask = 0x26;  // disagrees with the Int32 descriptor
    EXPECT_EQ(UA_TestStackRequest_calcSize(&request), UA_RETVAL_MISMATCH);

    UA_Variant* variants[1] = {&request.input};
    EXPECT_EQ(UA_Array_calcSize(1, UA_VARIANT, reinterpret_cast<void* const*>(variants)), UA_RETVAL_MISMATCH);
    UA_TestStackRequest_deleteMembers(&request);
}

// The View messages and the headers travel through the encoding and back.
TEST(Records, ViewMessagesRoundTrip) {
    for (UA_Int32 type : {UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE,
                          UA_BROWSEREQUEST, UA_BROWSERESPONSE, UA_REQUESTHEADER, UA_RESPONSEHEADER}) {
        HeapWatch heap;
        void* value = nullptr;
        UA_[type].new_(&value);
        test::fill(type, value, 2);
        std::vector<UA_Byte> bytes = test::encode(value, type);
        UA_ByteString src = test::view(bytes);
        UA_Int32 pos = 0;
        void* back = nullptr;
        UA_[type].new_(&back);
        ASSERT_EQ(UA_decodeBinary(&src, &pos, type, back), UA_RETVAL_OK) << UA_[type].name;
        EXPECT_EQ(pos, src.length);
        EXPECT_EQ(test::hex(test::encode(back, type)), test::hex(bytes)) << UA_[type].name;
        UA_[type].delete_(back);
        UA_[type].delete_(value);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(Records, CopyIsDeepAndFailsCleanlyAtEveryAllocation) {
    UA_BrowseResponse* source = nullptr;
    UA_BrowseResponse_new(&source);
    test::fill(UA_BROWSERESPONSE, source, 1);
    const std::string expected = test::hex(test::encode(source, UA_BROWSERESPONSE));
    UA_BrowseResponse copy;
    test::fail_each_allocation(
        [&] {
            UA_BrowseResponse_init(&copy);
            return UA_BrowseResponse_copy(source, &copy);
        },
        [&](const test::AllocationRun& run) {
            if (run.completed()) {
                EXPECT_EQ(run.code, UA_RETVAL_OK);
                EXPECT_EQ(test::hex(test::encode(&copy, UA_BROWSERESPONSE)), expected);
            } else {
                EXPECT_NE(run.code, UA_RETVAL_OK) << run.refused;
            }
            UA_BrowseResponse_deleteMembers(&copy);
            EXPECT_EQ(run.heap.live(), 0) << run.refused;
        });
    UA_BrowseResponse_delete(source);
}

}  // namespace
