/*
 * Runs the process handle functions against real child processes, with shared tests first and then
 * a Windows or a POSIX section. A typical test starts a child, acts on it through a handle or pid,
 * waits for its exit and only then reads the exit code, since a running child reads as
 * still_active. Many tests pass in an error code already holding earlier_failure() and expect it
 * back unchanged, which shows that success does not touch it. Failures are checked through
 * expect_site, which looks at where the error was raised.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <kintral/process/v2/process_handle.hpp>
#include <kintral/system/exception.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

namespace v2 = kintral::process::v2;
namespace detail = kintral::process::v2::detail;
using kintral::system::error_code;
using kintral::test::child_process;
using kintral::test::earlier_failure;
using kintral::test::unused_pid;
using kintral::test::scoped_handle;
using namespace std::chrono_literals;

constexpr auto exit_timeout = 20s;

#if defined(_WIN32)
constexpr int invalid_handle_error = 1609;
constexpr int invalid_pid_error = 1609;
constexpr v2::native_exit_code_type terminated_code = 260;
#else
constexpr int invalid_handle_error = EBADF;
constexpr int invalid_pid_error = EINVAL;
// Death by a signal reads as 128 plus the signal number, so SIGKILL gives 137.
constexpr v2::native_exit_code_type terminated_code = 128 + 9;  // SIGKILL
#endif

// The function name must match exactly, but the file is matched by a fragment and the line only
// has to be set, so moving code around does not break the tests.
void expect_site(const error_code& ec, const char* function) {
    EXPECT_TRUE(ec.failed()) << function;
    EXPECT_STREQ(ec.location().function_name(), function);
    EXPECT_NE(std::string(ec.location().file_name()).find("process_handle_"), std::string::npos);
    EXPECT_GT(ec.location().line(), 0u);
}

// Call it after wait_for_exit unless still_active is the expected answer. A failed read is
// reported as a test failure, and the function then still returns whatever code holds.
v2::native_exit_code_type exit_code_of(const child_process& child) {
    v2::native_exit_code_type code = 0;
    error_code ec;
    detail::get_exit_code_(child.handle(), code, ec);
    EXPECT_FALSE(ec) << ec.what();
    return code;
}

TEST(ProcessHandle, CheckHandleAndPid) {
    error_code ec = earlier_failure();
    EXPECT_TRUE(detail::check_handle_(v2::native_handle_type{}, ec));  // a null handle passes
    EXPECT_TRUE(detail::check_pid_(1, ec));
    // The check looks at the value alone: a pid that names no process passes, and only opening or
    // signalling it fails later.
    EXPECT_TRUE(detail::check_pid_(unused_pid, ec));
    EXPECT_EQ(ec, earlier_failure());

    error_code handle_ec;
    EXPECT_FALSE(detail::check_handle_(v2::invalid_native_handle, handle_ec));
    EXPECT_EQ(handle_ec.value(), invalid_handle_error);
    expect_site(handle_ec, "check_handle_");

    error_code pid_ec;
    EXPECT_FALSE(detail::check_pid_(0, pid_ec));
    EXPECT_EQ(pid_ec.value(), invalid_pid_error);
    expect_site(pid_ec, "check_pid_");
}

TEST(ProcessHandle, RunningChildIsStillActive) {
    child_process child;
    error_code ec = earlier_failure();
    v2::native_exit_code_type code = 0;
    detail::get_exit_code_(child.handle(), code, ec);
    EXPECT_EQ(code, v2::still_active);
    // Reset so that the second comparison proves check_running_ stored the value itself. Note that
    // its last two arguments are in the opposite order to those of get_exit_code_.
    code = 0;
    detail::check_running_(child.handle(), ec, code);
    EXPECT_EQ(code, v2::still_active);
    EXPECT_EQ(ec, earlier_failure());
}

TEST(ProcessHandle, ExitCodesOfEndedChildren) {
    for (const int status : {0, 1, 3, 42}) {
        child_process child({"exit", std::to_string(status)});
        ASSERT_TRUE(child.wait_for_exit(exit_timeout));
        EXPECT_EQ(exit_code_of(child), static_cast<v2::native_exit_code_type>(status));
    }
}

TEST(ProcessHandle, TerminateThroughOpenedHandle) {
    child_process child;
    const scoped_handle opened(detail::open_process_(child.pid()));
    error_code ec = earlier_failure();
    // terminate_ takes an exit code argument but must not write it on success, so the marker 12345
    // has to survive. The real code is read afterwards through the child's own handle, because on
    // Windows the opened one lacks the right to read it.
    v2::native_exit_code_type untouched = 12345;
    detail::terminate_(opened.get(), ec, untouched);
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_EQ(untouched, 12345u);
    ASSERT_TRUE(child.wait_for_exit(exit_timeout));
    EXPECT_EQ(exit_code_of(child), terminated_code);
}

TEST(ProcessHandle, TerminateIfRunning) {
    detail::terminate_if_running_(v2::invalid_native_handle);  // does nothing, whatever it names

    child_process running;
    detail::terminate_if_running_(running.handle());
    ASSERT_TRUE(running.wait_for_exit(exit_timeout));
    EXPECT_EQ(exit_code_of(running), terminated_code);

    // A child that has already ended keeps its own exit code 3, and the call must not turn it into
    // terminated_code.
    child_process ended({"exit", "3"});
    ASSERT_TRUE(ended.wait_for_exit(exit_timeout));
    detail::terminate_if_running_(ended.handle());
    EXPECT_EQ(exit_code_of(ended), 3u);
}

TEST(ProcessHandle, OpenProcessOfNoProcessThrowsPlainSystemError) {
    // The handler for clone_base stands first because handlers are tried in order: an exception
    // deriving from both types would otherwise be caught as a system_error and the wrapping would
    // go unnoticed.
    for (const v2::pid_type pid : {unused_pid, v2::pid_type{0}}) {
        try {
            const scoped_handle opened(detail::open_process_(pid));
            ADD_FAILURE() << "opened " << pid;
        } catch (const kintral::exception_detail::clone_base&) {
            ADD_FAILURE() << "threw the wrapped type";
        } catch (const kintral::system::system_error& e) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind("open_process(): ", 0), 0u) << e.what();
            expect_site(e.code(), "open_process_");
        }
    }
}

// Returns an empty string when the file is missing or is read while the child has it truncated, so
// callers must treat empty as no reading.
std::string read_counter(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// True when the counter moves within a few seconds.
bool counter_moves(const std::string& path) {
    const std::string start = read_counter(path);
    // 400 rounds of 10 ms give at least 4 seconds. Empty readings are ignored, since a file caught
    // in the middle of a rewrite would otherwise look like a change. If start itself is empty, the
    // first real reading counts as movement.
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(10ms);
        const std::string now = read_counter(path);
        if (!now.empty() && now != start) return true;
    }
    return false;
}

TEST(ProcessHandle, SuspendStopsAndResumeRestartsProgress) {
    const std::string path = kintral::test::scratch_file("tick");
    child_process child({"tick", path});
    // The counter must be seen moving before the suspend; otherwise a child that never started
    // ticking would pass as frozen.
    ASSERT_TRUE(counter_moves(path));

    error_code ec = earlier_failure();
    detail::suspend_(child.handle(), ec);
    std::this_thread::sleep_for(100ms);  // a write under way may still finish
    const std::string frozen = read_counter(path);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(read_counter(path), frozen);

    detail::resume_(child.handle(), ec);
    EXPECT_TRUE(counter_moves(path));
    EXPECT_EQ(ec, earlier_failure());
    // The child is ended before the file is removed, so it cannot write the file again.
    child.end();
    std::remove(path.c_str());
}

TEST(ProcessHandle, FailuresCarryTheirSites) {
    struct failure_case {
        const char* function;
        // A plain function pointer is enough because the lambdas capture nothing. interrupt_ takes
        // a pid and not a handle, so its case fails through unused_pid.
        void (*operation)(error_code&);
    };
    const failure_case cases[] = {
        {"suspend_", [](error_code& ec) { detail::suspend_(kintral::test::bad_handle(), ec); }},
        {"resume_", [](error_code& ec) { detail::resume_(kintral::test::bad_handle(), ec); }},
        {"terminate_",
         [](error_code& ec) {
             v2::native_exit_code_type code = 0;
             detail::terminate_(kintral::test::bad_handle(), ec, code);
         }},
        {"get_exit_code_",
         [](error_code& ec) {
             v2::native_exit_code_type code = 0;
             detail::get_exit_code_(kintral::test::bad_handle(), code, ec);
         }},
        {"check_running_",
         [](error_code& ec) {
             v2::native_exit_code_type code = 0;
             detail::check_running_(kintral::test::bad_handle(), ec, code);
         }},
        {"interrupt_", [](error_code& ec) { detail::interrupt_(unused_pid, ec); }},
    };
    for (const failure_case& c : cases) {
        // Starts clear for each case, so an error left by one operation cannot satisfy the check
        // of the next.
        error_code ec;
        c.operation(ec);
        expect_site(ec, c.function);
    }
}

#if defined(_WIN32)

TEST(ProcessHandleWindows, OpenedHandleCarriesOnlyTerminateAndSynchronize) {
    child_process child;
    // This handle is separate from the child's own, which can read the exit code. Both reads
    // through it must fail with access denied while the child keeps running.
    const scoped_handle opened(detail::open_process_(child.pid()));
    v2::native_exit_code_type code = 0;
    error_code read_ec;
    detail::get_exit_code_(opened.get(), code, read_ec);
    EXPECT_EQ(read_ec.value(), 5);  // ERROR_ACCESS_DENIED
    expect_site(read_ec, "get_exit_code_");
    error_code check_ec;
    detail::check_running_(opened.get(), check_ec, code);
    EXPECT_EQ(check_ec.value(), 5);

    // Unreadable exit code: terminate_if_running_ leaves the process alone.
    detail::terminate_if_running_(opened.get());
    EXPECT_FALSE(child.wait_for_exit(200ms));
    EXPECT_EQ(exit_code_of(child), v2::still_active);
}

TEST(ProcessHandleWindows, RequestExitClosesTheWindows) {
    child_process child({"window"});
    // The window appears once the child has started; until then there is nothing to close.
    for (int i = 0; i < 200 && !child.wait_for_exit(0ms); ++i) {
        error_code ec = earlier_failure();
        detail::request_exit_(child.pid(), ec);
        EXPECT_EQ(ec, earlier_failure());
        if (child.wait_for_exit(100ms)) break;
    }
    ASSERT_TRUE(child.wait_for_exit(exit_timeout));
    // Code 0 shows that the child left by itself after its window closed; a forced end would read
    // as terminated_code.
    EXPECT_EQ(exit_code_of(child), 0u);
}

TEST(ProcessHandleWindows, InterruptEndsAProcessGroupThatTakesCtrlC) {
    child_process child({"ctrl-c"}, {.new_process_group = true, .working_directory = {}});
    std::this_thread::sleep_for(500ms);  // let it install its Ctrl-C handling
    error_code ec = earlier_failure();
    detail::interrupt_(child.pid(), ec);
    const bool ended = child.wait_for_exit(5s);
    // The skip applies only if the interrupt failed or had no effect, so the checks below still
    // run under Wine when it works.
    if (kintral::test::running_under_wine() && (!ended || ec != earlier_failure())) {
        GTEST_SKIP() << "Wine does not deliver console Ctrl-C to another process group ("
                     << ec.what() << ")";
    }
    EXPECT_EQ(ec, earlier_failure());
    ASSERT_TRUE(ended);
    EXPECT_EQ(exit_code_of(child), 0xC000013Au);  // STATUS_CONTROL_C_EXIT
}

TEST(ProcessHandleWindows, RequestExitWithoutWindowsSendsNothing) {
    // This child has no window, so the request succeeds without doing anything and the child must
    // still be running afterwards.
    child_process child;
    error_code ec = earlier_failure();
    detail::request_exit_(child.pid(), ec);
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_FALSE(child.wait_for_exit(200ms));
}

#else

TEST(ProcessHandleLinux, InterruptAndRequestExitSignalTheProcess) {
    struct signal_case {
        void (*operation)(v2::pid_type, error_code&);
        v2::native_exit_code_type exit_code;
    };
    // The expected codes are 130 for signal 2 and 143 for signal 15. Each case needs a fresh
    // child, since the signal ends it.
    const signal_case cases[] = {{detail::interrupt_, 128 + 2}, {detail::request_exit_, 128 + 15}};
    for (const signal_case& c : cases) {
        child_process child;
        error_code ec = earlier_failure();
        c.operation(child.pid(), ec);
        EXPECT_EQ(ec, earlier_failure());
        ASSERT_TRUE(child.wait_for_exit(exit_timeout));
        EXPECT_EQ(exit_code_of(child), c.exit_code);
    }
}

TEST(ProcessHandleLinux, IdsThatNameNoProcessAreRefused) {
    // kill() would read 0 as "my process group" and 4294967295 as "everyone".
    for (const v2::pid_type pid : {v2::pid_type{0}, v2::pid_type{4294967295u}, v2::pid_type{0x80000000u}}) {
        error_code ec;
        detail::interrupt_(pid, ec);
        EXPECT_TRUE(ec.failed()) << pid;
        error_code exit_ec;
        detail::request_exit_(pid, exit_ec);
        expect_site(exit_ec, "request_exit_");
    }
}

TEST(ProcessHandleLinux, ExitCodeOfAProcessThatIsNotOurChild) {
    // The parent can be opened, but only a process's own children can be waited for, so reading
    // its exit code gives ECHILD and leaves the marker 77 in place.
    const scoped_handle parent(detail::open_process_(static_cast<v2::pid_type>(::getppid())));
    v2::native_exit_code_type code = 77;
    error_code ec;
    detail::get_exit_code_(parent.get(), code, ec);
    EXPECT_EQ(ec.value(), ECHILD);
    EXPECT_EQ(code, 77u);
    expect_site(ec, "get_exit_code_");
}

TEST(ProcessHandleLinux, UnprivilegedCallerIsRefused) {
    child_process target;
    // The helper tries to end the target as an unprivileged user and reports through its own exit
    // code: 0 means it was refused with EPERM, 77 that it could not change user. The target must
    // still be running afterwards.
    child_process attacker({"try-terminate", std::to_string(target.pid())});
    ASSERT_TRUE(attacker.wait_for_exit(exit_timeout));
    const v2::native_exit_code_type verdict = exit_code_of(attacker);
    if (verdict == 77) GTEST_SKIP() << "cannot drop to an unprivileged user (not root)";
    EXPECT_EQ(verdict, 0u) << "the unprivileged helper was not refused with EPERM";
    EXPECT_FALSE(target.wait_for_exit(0ms));
}

// The kernel hands out the next pid after the one in ns_last_pid (root only).
bool steer_next_pid(v2::pid_type pid) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << (pid - 1);
    // The stream buffers the number, so a refused write shows only after the flush. A failed open
    // leaves the stream in the same failed state.
    last.flush();
    return static_cast<bool>(last);
}

TEST(ProcessHandleLinux, HandleKeepsNamingItsProcessAfterPidReuse) {
    // Held by pointer so that the first child can be destroyed halfway through while the handle
    // opened on it lives on.
    auto first = std::make_unique<child_process>();
    const v2::pid_type reused = first->pid();
    const scoped_handle old(detail::open_process_(reused));
    first.reset();  // killed and reaped: the pid is free again

    if (!steer_next_pid(reused)) GTEST_SKIP() << "cannot choose the next pid (needs root)";
    child_process second;
    // Any process started in between can take the number, so the test goes on only when the second
    // child really got it.
    if (second.pid() != reused) GTEST_SKIP() << "another process took the pid first";

    error_code ec;
    v2::native_exit_code_type code = 0;
    // Were the handle just a stored pid, this would kill the second child. It still refers to the
    // first process, which is gone, hence ESRCH.
    detail::terminate_(old.get(), ec, code);
    EXPECT_EQ(ec.value(), ESRCH);
    EXPECT_FALSE(second.wait_for_exit(200ms)) << "the new owner of the pid was hit";
}

#endif

}  // namespace
