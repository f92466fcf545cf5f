// A bound on what one decode may allocate. While a DecodeBudget is in scope,
// every block the calling thread's type layer asks for is counted and passed
// on to the allocator that was in force before; a block that would take the
// count past the limit is refused, so the decode fails with UA_RETVAL_NOMEM
// and releases what it made. Blocks made under the budget go back through
// the same underlying allocator, so they may be released after the budget
// has ended.
#pragma once

#include <cstddef>

#include "transport/status.h"
#include "ua_allocator.h"

namespace ua {

class DecodeBudget {
  public:
    // limit: bytes that the decode may allocate in all; 0 means no bound.
    explicit DecodeBudget(std::size_t limit);
    ~DecodeBudget();
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Whether a block was refused because of the limit.
    bool exceeded() const { return exceeded_; }
    // Bytes allocated under the budget so far.
    std::size_t used() const { return used_; }
    // The status of a decode that returned rc: BADENCODINGLIMITSEXCEEDED
    // once the budget refused a block, else as status_of (a failure that is
    // not for memory is BADDECODINGERROR).
    UA_StatusCode decode_status(UA_Int32 rc) const {
        if (rc != UA_RETVAL_OK && exceeded_) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        return status_of(rc, UA_STATUSCODE_BADDECODINGERROR);
    }

  private:
    static void* alloc(void* ctx, std::size_t size);
    static void free(void* ctx, void* block);

    UA_Allocator previous_;
    std::size_t limit_;
    std::size_t used_ = 0;
    bool exceeded_ = false;
};

}  // namespace ua
