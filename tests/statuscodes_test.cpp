// The status-code constants produced from the status-code table.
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
    EXPECT_EQ(std::string(ua::statuscode_name(0x806E0000u)), "BADQUERYTOOCOMPLEX");
    EXPECT_EQ(ua::statuscode_name(0x12345678u), nullptr);
}

}  // namespace
