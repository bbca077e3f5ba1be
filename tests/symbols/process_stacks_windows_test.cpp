// Stacks of a real running process on Windows (under Wine in CI): two
// threads blocked in known calls, the process running afterwards, and the
// refusals.
#include <gtest/gtest.h>
#include <windows.h>

#include <kintral/process/v2/command.hpp>
#include <kintral/stacktrace/process_stacks.hpp>
#include <string>
#include <vector>

namespace {

namespace v2 = kintral::process::v2;
using kintral::stacktrace::thread_stack;

bool in_order(const thread_stack& stack, const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const auto& f : stack.frames) {
        if (at < wanted.size() && f.function == wanted[at]) ++at;
    }
    return at == wanted.size();
}

TEST(ProcessStacksWindows, TwoThreadsInTheirCalls) {
    v2::child child = v2::command(KINTRAL_STACKS_CHILD).stdout_to(v2::stdio::pipe()).spawn();
    std::string ready;
    char byte = 0;
    kintral::system::error_code read_ec;
    while (child.stdout_pipe().read_some(&byte, 1, read_ec) == 1 && byte != '\n') ready += byte;
    ASSERT_EQ(ready.substr(0, 5), "ready");
    // "ready" comes just before the main thread's last calls: walked again
    // until both threads are where they block, a few times at most.
    bool main_found = false;
    bool reader_found = false;
    std::string all;
    for (int attempt = 0; attempt < 20 && !(main_found && reader_found); ++attempt) {
        if (attempt > 0) Sleep(100);
        main_found = reader_found = false;
        all.clear();
        const std::vector<thread_stack> stacks = kintral::stacktrace::stacks_of_process(child.id());
        for (const thread_stack& s : stacks) {
            all += "thread " + std::to_string(s.thread_id) + " \"" + s.name + "\":\n" +
                   kintral::stacktrace::to_string(s.frames);
            if (in_order(s, {"f3", "f2", "f1", "main"})) {
                main_found = true;
                if (!s.name.empty()) {  // where the system keeps thread names
                    EXPECT_EQ(s.name, "stacks-main");
                }
            }
            if (in_order(s, {"g2", "g1"})) {
                reader_found = true;
                if (!s.name.empty()) {
                    EXPECT_EQ(s.name, "stacks-reader");
                }
            }
        }
    }
    EXPECT_TRUE(main_found) << all;
    EXPECT_TRUE(reader_found) << all;
    EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(50)).has_value());  // still running
    child.terminate();
}

TEST(ProcessStacksWindows, Refusals) {
    kintral::system::error_code ec;
    kintral::stacktrace::stacks_of_process(GetCurrentProcessId(), ec);
    EXPECT_EQ(ec.value(), ERROR_NOT_SUPPORTED);
    kintral::stacktrace::stacks_of_process(0xFFFFFFF0u, ec);
    EXPECT_EQ(ec.value(), ERROR_INVALID_PARAMETER);
}

}  // namespace
