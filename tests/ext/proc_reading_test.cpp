// What an empty or failed reading of another process's /proc file means.
#include <gtest/gtest.h>

#include <cerrno>

#include "ext/proc_reading.hpp"

namespace {

namespace detail = kintral::process::v2::detail;
using detail::ext::judge_reading;
using detail::ext::proc_entry;
using detail::ext::reading_verdict;

// A process as stat shows it; end_code 0 while exec loads the program.
detail::stat_fields running(std::uint64_t arg_start, std::uint64_t arg_end, std::uint64_t env_start,
                            std::uint64_t env_end, std::uint64_t end_code = 0x5000) {
    // A sleeping thread group leader with parent 1 stands for an ordinary live process, so a
    // verdict on it rests on the four addresses and end_code. The default end_code of 0x5000 makes
    // a case count as loaded unless it passes another value.
    detail::stat_fields stat;
    stat.end_code = end_code;
    stat.state = 'S';
    stat.parent = 1;
    stat.thread_group_leader = true;
    stat.arg_start = arg_start;
    stat.arg_end = arg_end;
    stat.env_start = env_start;
    stat.env_end = env_end;
    return stat;
}

// The addresses are zero and end_code keeps its default, so the state is what decides here. A
// sleeping process with zero addresses is to be read again, while the same fields with 'Z' or 'X'
// must fail with ESRCH.
detail::stat_fields with_state(char state) {
    detail::stat_fields stat = running(0, 0, 0, 0);
    stat.state = state;
    return stat;
}

// Apart from flags this equals running(0, 0, 0, 0), state 'S' included. The flags therefore have
// to be judged before the addresses, or an empty command line would come out as read_again instead
// of answer_empty.
detail::stat_fields kernel_thread() {
    detail::stat_fields stat = running(0, 0, 0, 0);
    stat.flags = 0x00200000;
    return stat;
}

TEST(ProcReading, Verdicts) {
    // One row is one call of judge_reading: the errno of reading the entry, the errno of reading
    // stat, the stat fields, and the answer wanted. A read_error of 0 stands for a reading that
    // succeeded but came back empty.
    struct verdict_case {
        const char* what;
        proc_entry entry;
        int read_error;
        int stat_error;
        detail::stat_fields stat;
        reading_verdict verdict;
        int error;
    };
    // The arguments span 50 bytes (1000 to 1050) and the environment 950 (1050 to 2000). An empty
    // command line contradicts these extents, so it is read again, not believed.
    const detail::stat_fields in_place = running(1000, 1050, 1050, 2000);
    // Equal start and end addresses alone do not mean empty. 7000 to 7000 with end_code 0 is read
    // again, since exec is still at work, while 1000 to 1000 with the default end_code is a true
    // empty answer. A stat missing with ENOENT turns into ESRCH, but EACCES is passed on as it is.
    const verdict_case cases[] = {
        {"mid-exec: no strings yet", proc_entry::command_line, 0, 0, running(0, 0, 0, 0, 0), reading_verdict::read_again,
         0},
        {"mid-exec environment", proc_entry::environment, 0, 0, running(0, 0, 0, 0, 0), reading_verdict::read_again, 0},
        // Seen on 6.18 while exec loads: each extent pair at one address.
        {"mid-exec: arguments at one address", proc_entry::command_line, 0, 0, running(7000, 7000, 0, 0, 0),
         reading_verdict::read_again, 0},
        {"mid-exec: environment at one address", proc_entry::environment, 0, 0, running(7000, 7000, 7100, 7100, 0),
         reading_verdict::read_again, 0},
        {"a reader that may not see the extents", proc_entry::command_line, 0, 0, running(0, 0, 0, 0, 1),
         reading_verdict::read_again, 0},
        {"strings in place yet read empty", proc_entry::command_line, 0, 0, in_place, reading_verdict::read_again, 0},
        {"an empty argument area", proc_entry::command_line, 0, 0, running(1000, 1000, 1000, 2000),
         reading_verdict::answer_empty, 0},
        {"env -i", proc_entry::environment, 0, 0, running(1000, 1050, 1050, 1050), reading_verdict::answer_empty, 0},
        {"a stat that may not be read", proc_entry::command_line, 0, EACCES, {}, reading_verdict::fail, EACCES},
        {"a stat gone with the process", proc_entry::environment, 0, ENOENT, {}, reading_verdict::fail, ESRCH},
        {"a zombie's command line", proc_entry::command_line, 0, 0, with_state('Z'), reading_verdict::fail, ESRCH},
        {"a zombie's executable", proc_entry::executable, ENOENT, 0, with_state('Z'), reading_verdict::fail, ESRCH},
        {"a zombie's directory", proc_entry::directory, ENOENT, 0, with_state('Z'), reading_verdict::fail, ESRCH},
        {"being released", proc_entry::command_line, 0, 0, with_state('X'), reading_verdict::fail, ESRCH},
        {"a kernel thread's command line", proc_entry::command_line, 0, 0, kernel_thread(),
         reading_verdict::answer_empty, 0},
        {"a kernel thread's environment", proc_entry::environment, ESRCH, 0, kernel_thread(),
         reading_verdict::answer_empty, 0},
        {"a kernel thread's executable", proc_entry::executable, ENOENT, 0, kernel_thread(), reading_verdict::fail, ENOENT},
        {"another user's environment", proc_entry::environment, EACCES, 0, running(0, 0, 0, 0), reading_verdict::fail,
         EACCES},
        {"a program without an executable file", proc_entry::executable, ENOENT, 0, in_place, reading_verdict::fail, ENOENT},
    };
    for (const verdict_case& c : cases) {
        const auto judged = judge_reading(c.entry, c.read_error, c.stat_error, c.stat);
        EXPECT_EQ(judged.verdict, c.verdict) << c.what;
        // The error counts only together with a fail verdict; the 0 in the other rows just fills
        // the field and is not compared.
        if (c.verdict == reading_verdict::fail) {
            EXPECT_EQ(judged.error, c.error) << c.what;
        }
    }
}

// A thread's id reaches no stat of a process: its exit signal reads -1.
TEST(ProcReading, AThreadIsNoProcess) {
    // These are the extents of in_place above, which give read_again for an empty command line.
    // Only the cleared leader flag differs, so the ESRCH below shows that the flag outranks the
    // extents.
    detail::stat_fields thread = running(1000, 1050, 1050, 2000);
    thread.thread_group_leader = false;
    const auto judged = judge_reading(proc_entry::command_line, 0, 0, thread);
    EXPECT_EQ(judged.verdict, reading_verdict::fail);
    EXPECT_EQ(judged.error, ESRCH);
}

}  // namespace
