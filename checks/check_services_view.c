/* The check program: runs the Check suite of the TranslateBrowsePathsToNodeIds
 * handler and exits with 0 when every check held, 1 otherwise. */
#include <check.h>
#include <stdint.h>
#include <stdlib.h>

#include "ua_namespace_0.h"
#include "ua_services.h"
#include "ua_statuscodes.h"

/* Check's integer-equality assertion, with the report of this program:
 * both sides widened to intmax_t, "Assertion 'X==Y' failed: X==%jd, Y==%jd". */
#define CHECK_INT_EQ(X, Y)                                                                                  \
    do {                                                                                                    \
        intmax_t _ck_x = (intmax_t)(X);                                                                     \
        intmax_t _ck_y = (intmax_t)(Y);                                                                     \
        if (_ck_x == _ck_y) {                                                                               \
            _mark_point(__FILE__, __LINE__);                                                                \
        } else {                                                                                            \
            _ck_assert_failed(__FILE__, __LINE__, "Assertion '_ck_x == _ck_y' failed",                      \
                              "Assertion '" #X "==" #Y "' failed: " #X "==%jd, " #Y "==%jd", _ck_x, _ck_y); \
        }                                                                                                   \
    } while (0)

void Service_TranslateBrowsePathsToNodeIds_SmokeTest(int _i);
Suite* testSuite_Service_TranslateBrowsePathsToNodeIds(void);

/* Sends a request with one browse path through the handler and expects one result, refused with
   UA_STATUSCODE_BADQUERYTOOCOMPLEX. A handler that starts to answer such a path with another
   status makes this test fail, so the two change together. */
void Service_TranslateBrowsePathsToNodeIds_SmokeTest(int _i) {
    (void)_i;
    tcase_fn_start("Service_TranslateBrowsePathsToNodeIds_SmokeTest", __FILE__, __LINE__);
    UA_TranslateBrowsePathsToNodeIdsRequest* request;
    UA_TranslateBrowsePathsToNodeIdsResponse* response;
    UA_TranslateBrowsePathsToNodeIdsRequest_new(&request);
    UA_TranslateBrowsePathsToNodeIdsResponse_new(&response);

    request->browsePathsSize = 1;
    /* The count is set first because it is also the length passed for the new array. */
    UA_Array_new((void***)&request->browsePaths, request->browsePathsSize, UA_BROWSEPATH);

    /* The first argument is NULL, so the handler has to get through this request without it. */
    Service_TranslateBrowsePathsToNodeIds(NULL, request, response);

    /* A failed check ends the test, so the size is compared first: results[0] is read only once
       there is known to be one result. */
    CHECK_INT_EQ(response->resultsSize, request->browsePathsSize);
    CHECK_INT_EQ(response->results[0]->statusCode, UA_STATUSCODE_BADQUERYTOOCOMPLEX);

    UA_TranslateBrowsePathsToNodeIdsRequest_delete(request);
    UA_TranslateBrowsePathsToNodeIdsResponse_delete(response);
}

/* Static storage, because Check keeps the pointer to this record and reads it when the suite runs,
   after the function that registers it has returned. */
static const TTest smoke_test = {"Service_TranslateBrowsePathsToNodeIds_SmokeTest",
                                 Service_TranslateBrowsePathsToNodeIds_SmokeTest, __FILE__, __LINE__};

Suite* testSuite_Service_TranslateBrowsePathsToNodeIds(void) {
    Suite* s = suite_create("Service_TranslateBrowsePathsToNodeIds");
    TCase* tc_core = tcase_create("Core");
    /* No signal and exit value 0 are expected; the loop range 0 to 1 excludes its end, so the test
       runs once, with _i = 0. */
    _tcase_add_test(tc_core, &smoke_test, 0, 0, 0, 1);
    suite_add_tcase(s, tc_core);
    return s;
}

int main(void) {
    Suite* s = testSuite_Service_TranslateBrowsePathsToNodeIds();
    SRunner* sr = srunner_create(s);
    srunner_run_all(sr, CK_NORMAL);
    /* The count is read before srunner_free, which releases the results along with the suite. */
    int failed = srunner_ntests_failed(sr);
    srunner_free(sr);
    /* The count itself is not returned: an exit status keeps 8 bits, so 256 failures would read as
       0. */
    return failed == 0 ? 0 : 1;
}
