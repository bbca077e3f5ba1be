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

// A stat line with every field up to the exit signal (field 38).
std::string full_stat(const std::string& head, const char* exit_signal) {
    std::string line = head;
    for (int field = 5; field < 38; ++field) line += " 0";
    return line + " " + exit_signal + " 3 0 0\n";
}

TEST(ProcText, ParseStat) {
    struct stat_case {
        std::string text;
        bool valid;
        char state;
        pid_type parent;
        bool is_process;
    };
    const stat_case cases[] = {
        {full_stat("1 (systemd) S 0", "17"), true, 'S', 0, true},
        {full_stat("42 (bash) R 17", "17"), true, 'R', 17, true},
        {full_stat("7 (a b) S 3", "0"), true, 'S', 3, true},            // started without a signal
        {full_stat("8 (x) (y)) S 5", "17"), true, 'S', 5, true},        // parentheses inside the name
        {full_stat("9 ()) Z 4", "17"), true, 'Z', 4, true},             // a zombie is still a process
        {full_stat("10 (S 1 2) S 6", "17"), true, 'S', 6, true},        // a name that looks like fields
        {full_stat("11 (worker) S 9", "-1"), true, 'S', 9, false},      // a thread's id
        {full_stat("12 (gone) X 0", "17"), true, 'X', 0, false},        // being released
        {full_stat("13 (old) x 0", "17"), true, 'x', 0, false},
        {"11 (short) S 12", false, 0, 0, false},                         // no exit signal field
        {"12 (noparen S 1 2", false, 0, 0, false},
        {"13 (x)", false, 0, 0, false},
        {"14 (x) S", false, 0, 0, false},
        {full_stat("15 (x) S -1", "17"), false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    for (const stat_case& c : cases) {
        detail::stat_fields fields;
        EXPECT_EQ(detail::parse_stat(c.text, fields), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(fields.state, c.state) << c.text;
            EXPECT_EQ(fields.parent, c.parent) << c.text;
            EXPECT_EQ(fields.is_process(), c.is_process) << c.text;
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
