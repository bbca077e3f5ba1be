// The plan that walk_library's functions follow.
#pragma once

struct walk_plan;
using walk_step = int (*)(const walk_plan* plan, int level);

struct walk_plan {
    int depth;                 // steps before the leaf
    int step_count;
    walk_step steps[4];        // taken in turn
    int (*leaf)(void* data);   // runs at the bottom of the walk
    void* data;
};
