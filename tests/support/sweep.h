// The allocation-failure sweep shared by the tests: every allocation an
// operation makes is refused in turn, each run checked by the test.
#pragma once

#include <gtest/gtest.h>

#include "test_support.h"

namespace test {

// One run of fail_each_allocation: the operation's code, the allocation that
// was refused (0 in the last run, which completed without a refusal), the
// number of the run (from 1) and the heap as the run left it.
struct AllocationRun {
    UA_Int32 code;
    long refused;
    long number;
    const HeapWatch& heap;
    bool completed() const { return refused == 0; }
};

// Runs op with its first allocation refused, then its second, and so on,
// until a run makes fewer allocations than the number refused: that run
// completes without a refusal and is the last. check sees every run as soon
// as op has returned, with the watch still on. Returns the number of refused
// runs, which is the number of allocations the operation makes. An
// operation that never completes within `limit` refusals fails the test.
template <typename Op, typename Check>
long fail_each_allocation(Op&& op, Check&& check, long limit = 100000) {
    for (long n = 1; n <= limit; ++n) {
        HeapWatch heap(n);
        const UA_Int32 code = op();
        const bool completed = heap.allocations() < n;
        check(AllocationRun{code, completed ? 0 : n, n, heap});
        if (completed) return n - 1;
    }
    ADD_FAILURE() << "the operation never completed within " << limit << " refused allocations";
    return limit;
}

}  // namespace test
