/*
 * Puts a counting allocator in force for the object's lifetime and then restores the earlier one,
 * so nested budgets must end in reverse order.
 */
#include "transport/decode_budget.h"

#include "core/heap.h"

namespace ua {

DecodeBudget::DecodeBudget(std::size_t limit) : previous_(allocator_in_force), limit_(limit) {
    allocator_in_force = UA_Allocator{&DecodeBudget::alloc, &DecodeBudget::free, this};
}

DecodeBudget::~DecodeBudget() {
    allocator_in_force = previous_;
}

void* DecodeBudget::alloc(void* ctx, std::size_t size) {
    auto* self = static_cast<DecodeBudget*>(ctx);
    // Subtracting from the limit avoids an overflowing sum: with limit 100 and 80 used, 30 more is
    // refused because 80 > 70.
    if (self->limit_ != 0 && (size > self->limit_ || self->used_ > self->limit_ - size)) {
        self->exceeded_ = true;
        return nullptr;
    }
    const UA_Allocator& p = self->previous_;
    void* block = p.alloc != nullptr ? p.alloc(p.ctx, size) : plain_malloc(size);
    // Only what was handed out counts: a block the allocator below refused
    // takes nothing from the budget.
    if (block != nullptr) self->used_ += size;
    return block;
}

// Gives nothing back to used_, so the limit bounds the total, not what is live.
void DecodeBudget::free(void* ctx, void* block) {
    const UA_Allocator& p = static_cast<DecodeBudget*>(ctx)->previous_;
    if (p.free != nullptr) {
        p.free(p.ctx, block);
    } else {
        plain_free(block);
    }
}

}  // namespace ua
