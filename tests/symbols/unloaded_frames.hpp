// What a trace taken in a library says once the library is gone.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::test {

// The library's own frame (at `at`) keeps its address and nothing more;
// its caller, still loaded, keeps its name.
inline void expect_only_addresses_of_unloaded(const std::vector<const void*>& trace,
                                              const std::vector<stacktrace::frame>& loaded, std::size_t at) {
    const std::vector<stacktrace::frame> unloaded = stacktrace::symbolize(trace.data(), trace.size());
    ASSERT_EQ(unloaded.size(), loaded.size());
    ASSERT_LT(at + 1, unloaded.size());
    EXPECT_EQ(unloaded[at].address, trace[at]);
    EXPECT_TRUE(unloaded[at].function.empty()) << unloaded[at].function;
    EXPECT_TRUE(unloaded[at].module.empty()) << unloaded[at].module;
    EXPECT_EQ(unloaded[at + 1].function, loaded[at + 1].function) << "the frames of modules still loaded keep their names";
}

}  // namespace kintral::test
