/*
 * Feeds handwritten procfs text to the parsers for ids, stat lines and id lists, then turns parsed
 * stat fields into process statistics. The later tests work in two steps: parse_stat must accept
 * the line before stats_from_stat converts its raw ticks and pages, using the units passed in. The
 * tests share no state and read nothing from the live system, so each expected value can be worked
 * out from the text beside it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procfs/proc_text.hpp"

namespace {

namespace detail = kintral::process::v2::detail;
using kintral::process::v2::pid_type;

TEST(ProcText, ParsePid) {
    struct pid_case {
        const char* text;
        bool valid;
        pid_type pid;
    };
    // 4294967295 is the largest 32-bit id; one more must be refused, not wrap to 0. Signs, blanks
    // on either side and trailing letters are refused too.
    const pid_case cases[] = {
        {"1", true, 1},          {"0", true, 0},         {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"12345678901", false, 0}, {"", false, 0},
        {"-1", false, 0},        {"+1", false, 0},       {" 1", false, 0},
        {"1 ", false, 0},        {"12a", false, 0},      {"self", false, 0},
    };
    for (const pid_case& c : cases) {
        // No case uses 77 as its id, so a refused text that still wrote to the output would show:
        // the old value has to survive.
        pid_type pid = 77;
        EXPECT_EQ(detail::parse_pid(c.text, pid), c.valid) << c.text;
        EXPECT_EQ(pid, c.valid ? c.pid : 77u) << c.text;
    }
}

// A stat line with every field up to the exit signal (field 38).
std::string full_stat(const std::string& head, const char* exit_signal) {
    // The head brings fields 1 to 4 (id, name, state, parent). The loop adds 33 zeros for fields 5
    // to 37, which puts the signal in field 38.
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
    // The name may itself hold blanks and parentheses, so it ends at the last ")" of the line: in
    // "8 (x) (y)) S 5", stopping at the first would take "(y))" for the state. A line can be valid
    // and still be no process, either through exit signal -1 or through state X or x.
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
        // After a refused line the contents of fields are left open, so callers must not read
        // them.
        if (c.valid) {
            EXPECT_EQ(fields.state, c.state) << c.text;
            EXPECT_EQ(fields.parent, c.parent) << c.text;
            EXPECT_EQ(fields.is_process(), c.is_process) << c.text;
        }
    }
}

TEST(ProcText, ParseStatNameFlagsAndStringExtents) {
    // A kernel thread's line and a program's, as a 6.x kernel writes them.
    const std::string kernel_thread =
        "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 4 0 0 18446744073709551615 0 0 0 0 0 0 0 "
        "2147483647 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    detail::stat_fields fields;
    ASSERT_TRUE(detail::parse_stat(kernel_thread, fields));
    EXPECT_EQ(fields.name, "kthreadd");
    EXPECT_TRUE(fields.kernel_thread());
    // The line has 0 for the end of the code and for the argument extents, as a kernel thread runs
    // no program of its own.
    EXPECT_FALSE(fields.program_loaded());
    EXPECT_EQ(fields.arg_start, 0u);

    const std::string program =
        "4711 (my (odd) name) S 1 4711 4711 0 -1 4194560 97 0 0 0 0 0 0 0 20 0 1 0 3100 2297856 171 "
        "18446744073709551615 94000000000000 94000000001000 140730000000000 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0 "
        "94000000002000 94000000003000 94000000004000 140730000001000 140730000001050 140730000001050 "
        "140730000002000 0\n";
    ASSERT_TRUE(detail::parse_stat(program, fields));
    EXPECT_EQ(fields.name, "my (odd) name");
    EXPECT_EQ(fields.parent, 1u);
    EXPECT_FALSE(fields.kernel_thread());
    EXPECT_EQ(fields.end_code, 94000000001000u);
    EXPECT_TRUE(fields.program_loaded());
    EXPECT_EQ(fields.arg_start, 140730000001000u);
    EXPECT_EQ(fields.arg_end, 140730000001050u);
    // The environment starts at the address where the arguments end, so the arguments here take 50
    // bytes and the same number appears twice in the line.
    EXPECT_EQ(fields.env_start, 140730000001050u);
    EXPECT_EQ(fields.env_end, 140730000002000u);

    // An extent that is no number makes the line unreadable, not a zero.
    std::string damaged = program;
    // The search text includes the blank after the number, but only the 15 digits are replaced.
    // The separator stays, so the line keeps its number of fields and fails for the bad digit
    // alone.
    damaged.replace(damaged.find("140730000001000 "), 15, "14073000000100x");
    EXPECT_FALSE(detail::parse_stat(damaged, fields));
}

TEST(ProcText, ParsePidList) {
    // The 1 already in the vector must still be there at the end: the parser appends, which lets a
    // caller gather several lists in one vector. An empty list is valid and adds nothing.
    std::vector<pid_type> pids{1};
    EXPECT_TRUE(detail::parse_pid_list("5 6 ", pids));
    EXPECT_TRUE(detail::parse_pid_list("", pids));
    EXPECT_TRUE(detail::parse_pid_list("7\n", pids));
    EXPECT_EQ(pids, (std::vector<pid_type>{1, 5, 6, 7}));
    EXPECT_FALSE(detail::parse_pid_list("8 x 9", pids));
}

}  // namespace

#include "ext/stats_fields.hpp"

namespace {

// A line as a 6.x kernel writes it for a process with five threads, nice 5,
// 120 user and 30 system ticks, started 1,000 ticks after boot.
TEST(ProcText, StatsFromAStatLine) {
    const std::string line =
        "4242 (my (app) x) S 1 4242 4242 0 -1 4194560 1000 0 0 0 120 30 0 0 25 5 5 0 1000 104857600 2560 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    detail::stat_fields fields;
    ASSERT_TRUE(detail::parse_stat(line, fields));
    // 100 ticks a second, boot at 1700000000 seconds after the epoch, and pages of 4096 bytes.
    const detail::ext::stat_units units{100, 1700000000, 4096};
    const auto stats = detail::ext::stats_from_stat(4242, fields, units);
    EXPECT_EQ(stats.pid, 4242u);
    EXPECT_EQ(stats.parent, 1u);
    EXPECT_EQ(stats.name, "my (app) x");
    EXPECT_EQ(stats.state, kintral::process::v2::ext::process_state::sleeping);
    // 120 ticks at 100 a second are 1.2 seconds.
    EXPECT_EQ(stats.user_time, std::chrono::milliseconds(1200));
    EXPECT_EQ(stats.system_time, std::chrono::milliseconds(300));
    // This is the nice value from field 19, not the 25 that stands before it in field 18.
    EXPECT_EQ(stats.priority, 5);
    EXPECT_EQ(stats.threads, 5u);
    EXPECT_EQ(stats.virtual_bytes, 104857600u);
    EXPECT_EQ(stats.resident_bytes, 2560u * 4096u);
    // 1000 ticks are 10 seconds, added to the boot time.
    EXPECT_EQ(stats.start_time.time_since_epoch(), std::chrono::seconds(1700000010));

    // A negative nice, and a resident count the kernel gives as negative.
    const std::string niced =
        "7 (n) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 0 -20 1 0 0 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    ASSERT_TRUE(detail::parse_stat(niced, fields));
    const auto niced_stats = detail::ext::stats_from_stat(7, fields, units);
    EXPECT_EQ(niced_stats.priority, -20);
    // The line gives -1 pages. Read as unsigned and multiplied by the page size, that would be a
    // huge amount of memory, so it counts as 0.
    EXPECT_EQ(niced_stats.resident_bytes, 0u);
    EXPECT_EQ(niced_stats.state, kintral::process::v2::ext::process_state::running);
}

TEST(ProcText, StateLettersBothWays) {
    namespace ext = kintral::process::v2::ext;
    // T and t need separate states, or one of them could not come back as the letter it was.
    for (const char letter : {'R', 'S', 'D', 'T', 't', 'Z', 'X', 'I'}) {
        EXPECT_EQ(ext::state_letter(detail::ext::state_of_stat_letter(letter)), letter);
    }
    EXPECT_EQ(detail::ext::state_of_stat_letter('?'), ext::process_state::unknown);
    EXPECT_STREQ(ext::state_name(ext::process_state::disk_sleep), "disk_sleep");
}

}  // namespace

namespace {

// The fuzz input that found it (fuzz/corpus/proc_text_fuzz/huge_ticks_found):
// counts no kernel gives saturate, where they overflowed.
TEST(ProcText, StatsOfCountsNoKernelGivesSaturate) {
    // Field 22, the start time, holds 4146744073709551614 ticks. At 100 a second that is about
    // 4.1e16 seconds, far more than the roughly 9.2e9 seconds that 64-bit nanoseconds can hold.
    const std::string line =
        "2 (kthreadd) S 0 0 0 0 -1 2149984 0 09551615 0 0 0 0 0 1 0 26 0 08 4146744073709551614 0 0 0 0 0 0 0 "
        "2147483647 0 1 0 0? 0 14 0 0 0 0 0 0 0 0 0 0 0 0 0";
    detail::stat_fields fields;
    ASSERT_TRUE(detail::parse_stat(line, fields));
    const auto stats = detail::ext::stats_from_stat(2, fields, {100, 1700000000, 4096});
    // The limit is set in nanoseconds and then cast, because the tick of system_clock differs
    // between standard libraries.
    EXPECT_EQ(stats.start_time.time_since_epoch(),
              std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds::max()));
    fields.user_ticks = UINT64_MAX;
    EXPECT_EQ(detail::ext::stats_from_stat(2, fields, {1, 0, 4096}).user_time, std::chrono::nanoseconds::max());
    // An ordinary count must stay exact beside the saturating one: 250 ticks at 100 a second are
    // 2.5 seconds.
    fields.user_ticks = 250;
    EXPECT_EQ(detail::ext::stats_from_stat(2, fields, {100, 0, 4096}).user_time, std::chrono::milliseconds(2500));
}

}  // namespace
