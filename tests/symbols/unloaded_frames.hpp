// What a trace taken in a library says once the library is gone.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::test {

// The library's own (first) frame keeps its address and nothing more; its
// caller, still loaded, keeps its name.
inline void expect_only_addresses_of_unloaded(const std::vector<const void*>& trace,
                                              const std::vector<stacktrace::frame>& loaded) {
    const std::vector<stacktrace::frame> unloaded = stacktrace::symbolize(trace.data(), trace.size());
    ASSERT_EQ(unloaded.size(), loaded.size());
    EXPECT_EQ(unloaded[0].address, trace[0]);
    EXPECT_TRUE(unloaded[0].function.empty()) << unloaded[0].function;
    EXPECT_TRUE(unloaded[0].module.empty()) << unloaded[0].module;
    EXPECT_EQ(unloaded[1].function, loaded[1].function) << "the frames of modules still loaded keep their names";
}

}  // namespace kintral::test
