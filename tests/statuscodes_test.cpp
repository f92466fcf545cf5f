// The status-code constants produced from the status-code table, and the
// names of status codes and return codes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "namespace0/statuscode_names.h"
#include "ua_statuscodes.h"

namespace {

TEST(StatusCodes, TellingRowsAndSeverities) {
    EXPECT_EQ(UA_STATUSCODE_GOOD, 0x00000000u);
    EXPECT_EQ(UA_STATUSCODE_BADUNEXPECTEDERROR, 0x80010000u);
    EXPECT_EQ(UA_STATUSCODE_BADQUERYTOOCOMPLEX, 0x806E0000u);
    EXPECT_EQ(UA_STATUSCODE_BADSEMPAHOREFILEMISSING, 0x80520000u);
    EXPECT_EQ(UA_STATUSCODE_UNCERTAINREFERENCENOTDELETED, 0x40BC0000u);
    EXPECT_EQ(UA_STATUSCODE_GOODSUBSCRIPTIONTRANSFERRED, 0x002D0000u);
    static_assert(sizeof(UA_STATUSCODE_BADMAXCONNECTIONSREACHED) == sizeof(UA_StatusCode));

    int good = 0, uncertain = 0, bad = 0;
    std::set<UA_StatusCode> values;
    for (int i = 0; i < ua::statuscode_name_count; ++i) {
        const UA_StatusCode code = ua::statuscode_names[i].value;
        EXPECT_EQ(code & 0xFFFFu, 0u) << ua::statuscode_names[i].name;
        EXPECT_TRUE(values.insert(code).second) << ua::statuscode_names[i].name;
        switch (code >> 30) {
            case 0:
                ++good;
                break;
            case 1:
                ++uncertain;
                break;
            case 2:
                ++bad;
                break;
            default:
                ADD_FAILURE() << ua::statuscode_names[i].name;
        }
    }
    EXPECT_EQ(ua::statuscode_name_count, 217);
    EXPECT_EQ(good, 16);
    EXPECT_EQ(uncertain, 11);
    EXPECT_EQ(bad, 190);
}

// Every row's standard name is found by its value, and a few telling ones
// by name; a value outside the table has none.
TEST(StatusCodes, NamesByValue) {
    for (int i = 0; i < ua::statuscode_name_count; ++i)
        EXPECT_STREQ(UA_StatusCode_name(ua::statuscode_names[i].value), ua::statuscode_names[i].name);
    const struct {
        UA_StatusCode code;
        const char* name;
    } cases[] = {
        {UA_STATUSCODE_GOOD, "Good"},
        {UA_STATUSCODE_BADNODEIDUNKNOWN, "BadNodeIdUnknown"},
        {0x80340000u, "BadNodeIdUnknown"},
        {UA_STATUSCODE_BADQUERYTOOCOMPLEX, "BadQueryTooComplex"},
        {UA_STATUSCODE_UNCERTAINREFERENCENOTDELETED, "UncertainReferenceNotDeleted"},
        {0x12345678u, nullptr},
        {0x80340001u, nullptr},
    };
    for (const auto& c : cases) EXPECT_STREQ(UA_StatusCode_name(c.code), c.name) << std::hex << c.code;
}

// Return codes are named by their flags; values that no OR of return codes
// gives have no name.
TEST(ReturnCodes, Names) {
    const struct {
        UA_Int32 rc;
        const char* name;
    } cases[] = {
        {UA_RETVAL_OK, "OK"},
        {UA_RETVAL_ERROR, "ERROR"},
        {UA_RETVAL_MISMATCH, "MISMATCH"},
        {UA_RETVAL_INVALID, "INVALID"},
        {UA_RETVAL_NOMEM, "NOMEM"},
        {UA_RETVAL_INVALID | UA_RETVAL_NOMEM, "INVALID|NOMEM"},
        {UA_RETVAL_MISMATCH | UA_RETVAL_INVALID | UA_RETVAL_NOMEM, "MISMATCH|INVALID|NOMEM"},
        {0x00000004, nullptr},
        {static_cast<UA_Int32>(0x80000001u), nullptr},
        {static_cast<UA_Int32>(0x80000010u), nullptr},
        {-1, nullptr},
        {271, nullptr},
    };
    for (const auto& c : cases) EXPECT_STREQ(UA_RetVal_name(c.rc), c.name) << std::hex << c.rc;
}

}  // namespace
