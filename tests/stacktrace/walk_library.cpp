// A library that a walk passes through: WALK_FUNCTION calls the next step of
// a plan, which may lie in another library, until the plan's leaf runs.
// Built several times, with and without frame pointers, under other names.
#include "walk_plan.hpp"

extern "C" __attribute__((visibility("default"), noinline)) int WALK_FUNCTION(const walk_plan* plan, int level) {
    volatile int after = 1;  // work after the call: no tail call
    if (level >= plan->depth) return plan->leaf(plan->data) + after;
    const int result = plan->steps[level % plan->step_count](plan, level + 1);
    return result + after;
}
