#pragma once

#include <string>

namespace kintral::test {

inline constexpr int child_usage_status = 100;  // no such job
inline constexpr int child_skip_status = 77;    // the job cannot run here

// The exec-loop job (Linux): each program it runs has 42 arguments (the
// program, the job and 40 words) and 42 variables, each word or value
// 1,000 copies of the generation's digit.
inline constexpr int exec_loop_words = 42;
inline constexpr int exec_loop_word_size = 1000;

// Tells a waiting test that the program runs: on Windows the parent of a
// new process may return before the process has its parameters and
// environment in place (Wine builds them in the child). Nothing on Linux.
void announce_started();

// The name of the event that a started helper sets (Windows).
inline std::string started_event_name(unsigned long pid) {
    return "Local\\kintral-test-child-" + std::to_string(pid);
}

// The platform's own jobs; child_usage_status for an unknown one.
int run_platform_job(int argc, char** argv);

}  // namespace kintral::test
