// Paths of every length up to the platform's longest read through a buffer
// that grows: the mend of the fixed 260-character buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ext/growing_buffer.hpp"

namespace {

using kintral::process::v2::detail::ext::longest_path;
using kintral::process::v2::detail::ext::path_query_result;
using kintral::process::v2::detail::ext::read_growing;

// A query for a path of `length` characters that, like the platform, needs
// room for the path and its NUL; the capacities it was asked with are kept.
struct fake_path_query {
    std::size_t length;
    std::vector<std::size_t> capacities;
    int fail_on_try = -1;

    path_query_result operator()(char16_t* buffer, std::size_t capacity) {
        capacities.push_back(capacity);
        if (static_cast<int>(capacities.size()) - 1 == fail_on_try) return {path_query_result::failed};
        if (length + 1 > capacity) return {path_query_result::too_small};
        for (std::size_t i = 0; i < length; ++i) buffer[i] = static_cast<char16_t>(u'a' + i % 26);
        buffer[length] = 0;
        return {path_query_result::fits, length};
    }
};

TEST(GrowingBuffer, EveryLengthUpToTheLongestFits) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{12}, std::size_t{259}, std::size_t{260},
                                     std::size_t{1039}, std::size_t{1040}, std::size_t{20000}, longest_path - 1}) {
        fake_path_query query{length, {}};
        std::u16string text;
        ASSERT_TRUE(read_growing(text, std::ref(query))) << length;
        EXPECT_EQ(text.size(), length);
        EXPECT_EQ(text.substr(0, 3), std::u16string(u"abc").substr(0, std::min<std::size_t>(length, 3)));
        EXPECT_EQ(query.capacities.front(), 260u) << length;
        EXPECT_LE(query.capacities.back(), longest_path);
    }
}

TEST(GrowingBuffer, TooLongOrFailedIsNoAnswer) {
    fake_path_query too_long{longest_path, {}};
    std::u16string text;
    EXPECT_FALSE(read_growing(text, std::ref(too_long)));
    EXPECT_EQ(too_long.capacities.back(), longest_path);

    for (const int failing_try : {0, 1}) {
        fake_path_query failing{5000, {}, failing_try};
        EXPECT_FALSE(read_growing(text, std::ref(failing))) << failing_try;
        EXPECT_EQ(failing.capacities.size(), static_cast<std::size_t>(failing_try) + 1);
    }
}

}  // namespace
