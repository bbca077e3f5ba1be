#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proc_text.hpp"

namespace {

namespace detail = kintral::process::v2::detail;
using kintral::process::v2::pid_type;

TEST(ProcText, ParsePid) {
    struct pid_case {
        const char* text;
        bool valid;
        pid_type pid;
    };
    const pid_case cases[] = {
        {"1", true, 1},          {"0", true, 0},         {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"12345678901", false, 0}, {"", false, 0},
        {"-1", false, 0},        {"+1", false, 0},       {" 1", false, 0},
        {"1 ", false, 0},        {"12a", false, 0},      {"self", false, 0},
    };
    for (const pid_case& c : cases) {
        pid_type pid = 77;
        EXPECT_EQ(detail::parse_pid(c.text, pid), c.valid) << c.text;
        EXPECT_EQ(pid, c.valid ? c.pid : 77u) << c.text;
    }
}

TEST(ProcText, ParseStatParent) {
    struct stat_case {
        const char* text;
        bool valid;
        pid_type parent;
    };
    const stat_case cases[] = {
        {"1 (systemd) S 0 1 1 0 -1 4194560", true, 0},
        {"42 (bash) R 17 42 42 34816", true, 17},
        {"7 (a b) S 3 7", true, 3},
        {"8 (x) (y)) S 5 8", true, 5},    // parentheses inside the name
        {"9 ()) Z 4 9\n", true, 4},
        {"10 (S 1 2) S 6 10", true, 6},  // a name that looks like fields
        {"11 (short) S 12", true, 12},
        {"12 (noparen S 1 2", false, 0},
        {"13 (x)", false, 0},
        {"14 (x) S", false, 0},
        {"15 (x) S -1 2", false, 0},
        {"", false, 0},
    };
    for (const stat_case& c : cases) {
        pid_type parent = 99;
        EXPECT_EQ(detail::parse_stat_parent(c.text, parent), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(parent, c.parent) << c.text;
        }
    }
}

TEST(ProcText, ParsePidList) {
    std::vector<pid_type> pids{1};
    EXPECT_TRUE(detail::parse_pid_list("5 6 ", pids));
    EXPECT_TRUE(detail::parse_pid_list("", pids));
    EXPECT_TRUE(detail::parse_pid_list("7\n", pids));
    EXPECT_EQ(pids, (std::vector<pid_type>{1, 5, 6, 7}));
    EXPECT_FALSE(detail::parse_pid_list("8 x 9", pids));
}

}  // namespace
