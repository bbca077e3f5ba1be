// The process heap refusing an attribute list is a failure, not a silent
// success that leaves every inheritable handle inherited.
#include <gtest/gtest.h>

#include "windows/attribute_list_memory.hpp"

namespace {

namespace internal = kintral::process::v2::windows::internal;

TEST(AttributeListMemory, HeapRefusalIsNotEnoughMemory) {
    kintral::system::error_code ec;
    // More than any process heap gives.
    EXPECT_EQ(internal::allocate_attribute_list(static_cast<SIZE_T>(-1) / 2, ec), nullptr);
    EXPECT_EQ(ec.value(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(ec.category(), kintral::system::system_category());
    EXPECT_STREQ(ec.location().function_name(), "get_thread_attribute_list");
}

TEST(AttributeListMemory, CollapseKeepsFirstOfEachRun) {
    const HANDLE a = reinterpret_cast<HANDLE>(0x10);
    const HANDLE b = reinterpret_cast<HANDLE>(0x20);
    std::vector<HANDLE> handles{a, a, b, b, a};
    EXPECT_EQ(internal::collapse_adjacent_repeats(handles), 3u);
    EXPECT_EQ(handles[0], a);
    EXPECT_EQ(handles[1], b);
    EXPECT_EQ(handles[2], a);
}

}  // namespace
