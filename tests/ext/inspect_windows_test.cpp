// The Windows reader beneath the accessors: its failure points and their
// locations, and the calling process read through its own memory.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <kintral/process/v2/ext.hpp>

#include "child_process.hpp"
#include "test_child.hpp"
#include "test_values.hpp"

namespace {

namespace v2 = kintral::process::v2;
namespace ext = kintral::process::v2::ext;
using kintral::system::error_code;

// The code starts out holding an earlier failure and must still hold it at the end: a read that
// succeeds leaves ec as it was. Selector 0 is held against the command line, selector 1 against
// the current directory.
TEST(ReaderWindows, ReadsTheCallingProcessThroughItsMemory) {
    error_code ec = kintral::test::earlier_failure();
    EXPECT_EQ(v2::detail::ext::cwd_cmd_from_proc(GetCurrentProcess(), 0, ec), std::wstring(GetCommandLineW()));
    wchar_t directory[MAX_PATH];
    // On success the return value is the length without the terminator, so the string is built
    // from exactly those characters.
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
    // The platform keeps the current directory with a final backslash.
    std::wstring expected(directory, length);
    if (expected.back() != L'\\') expected += L'\\';
    EXPECT_EQ(v2::detail::ext::cwd_cmd_from_proc(GetCurrentProcess(), 1, ec), expected);
    EXPECT_EQ(ec, kintral::test::earlier_failure());
}

// A child writes a false EnvironmentSize into its own parameters record;
// reading its environment gives its real variables, without an exception
// and without reading (or holding) anything near the size it claims.
TEST(ReaderWindows, AFalseEnvironmentSizeGivesTheRealVariables) {
    // The claimed sizes follow the pointer width of this build, because EnvironmentSize is as wide
    // as a pointer: the sixteen digits of 7FFFFFFFFFFF0000 would not fit a field of four bytes.
    const bool wide = sizeof(void*) == 8;
    const char* sizes[] = {wide ? "7FFFFFFFFFFF0000" : "FFFFFFF0", wide ? "40000000" : "20000000"};
    for (const char* size : sizes) {
        char marker[MAX_PATH];
        char folder[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        // This process's id and the size are both in the name, so neither two runs at once nor the
        // two rounds of the loop share a marker. GetTempPathA ends the folder with a backslash,
        // hence no separator.
        std::snprintf(marker, sizeof marker, "%skintral-env-size-%lu-%s", folder, GetCurrentProcessId(), size);
        // A marker left behind under the same name would end the wait below before this child has
        // changed its record.
        DeleteFileA(marker);
        kintral::test::child_process child({"false-environment-size", size, marker});
        // The marker's appearance is the child's signal. The loop gives it 1000 rounds of 10 ms,
        // about ten seconds, and the assertion after it tells a timeout from a signal.
        for (int i = 0; i < 1000 && GetFileAttributesA(marker) == INVALID_FILE_ATTRIBUTES; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(GetFileAttributesA(marker), INVALID_FILE_ATTRIBUTES) << size;
        DeleteFileA(marker);

        // Taken once the child is ready and just before the read, so that growth of the peak can
        // be laid to the read of the environment.
        PROCESS_MEMORY_COUNTERS before{};
        ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
        error_code ec;
        bool has_path = false;
        std::size_t entries = 0;
        // The view is gone when this block ends, yet what it held still counts: the test compares
        // peak working sets, and a peak does not fall when memory is released.
        ASSERT_NO_THROW({
            const ext::env_view view = ext::env(child.pid(), ec);
            for (auto entry : view) {
                ++entries;
                // Windows treats variable names without regard to case and often spells this one
                // Path. The length is tested first, so that five characters are compared only
                // where the entry has five.
                has_path = has_path || (entry.size() >= 5 && _wcsnicmp(entry.data(), L"PATH=", 5) == 0);
            }
        }) << size;
        PROCESS_MEMORY_COUNTERS after{};
        ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
        EXPECT_FALSE(ec) << size << ": " << ec.what();
        EXPECT_GT(entries, 0u) << size;
        EXPECT_TRUE(has_path) << size;
        // The allowance is 16 MiB, far above a real environment and far below even the smaller
        // claimed size.
        EXPECT_LT(after.PeakWorkingSetSize, before.PeakWorkingSetSize + (16u << 20)) << size;
    }
}

// A handle without query rights: the reader's query fails without a last
// error of its own, and cwd records that failure, not a stale error
// standing before it (which reported success).
TEST(ReaderWindows, ACwdThatCannotBeReadIsAFailure) {
    kintral::test::child_process child;
    // SYNCHRONIZE lets a caller wait on the process but not query it, which is why the expected
    // code is ERROR_ACCESS_DENIED.
    const HANDLE limited = OpenProcess(SYNCHRONIZE, FALSE, child.pid());
    ASSERT_NE(limited, nullptr);
    // Two values are planted because each betrays a different mistake: a cwd that trusted the last
    // error would report success after 0, and 1234 itself after 1234.
    for (const DWORD stale : {DWORD{0}, DWORD{1234}}) {
        error_code ec;
        SetLastError(stale);
        const auto path = ext::cwd(limited, ec);
        EXPECT_TRUE(path.empty()) << stale;
        EXPECT_EQ(ec.value(), ERROR_ACCESS_DENIED) << stale;
        EXPECT_STREQ(ec.location().function_name(), "cwd") << stale;
    }
    CloseHandle(limited);
}

TEST(ReaderWindows, FailuresCarryTheirSites) {
    struct failure_case {
        const char* name;
        std::wstring text;
        error_code ec;
        int value;
        const char* function;
    };
    // Each call gets its own code, since the value and the source location of all three are
    // compared later, in the table.
    error_code selector_ec, handle_ec, open_ec;
    const std::wstring selector_text = v2::detail::ext::cwd_cmd_from_proc(GetCurrentProcess(), 2, selector_ec);
    const std::wstring handle_text = v2::detail::ext::cwd_cmd_from_proc(kintral::test::bad_handle(), 0, handle_ec);
    EXPECT_EQ(v2::detail::ext::open_process_with_debug_privilege(kintral::test::unused_pid, open_ec), nullptr);
    const failure_case cases[] = {
        {"a selector beyond 0 and 1", selector_text, selector_ec, ERROR_INVALID_PARAMETER, "cwd_cmd_from_proc"},
        {"a handle of no process", handle_text, handle_ec, ERROR_INVALID_HANDLE, "cwd_cmd_from_proc"},
        {"an id of no process", L"", open_ec, ERROR_INVALID_PARAMETER, "open_process_with_debug_privilege"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.text.empty()) << c.name;
        EXPECT_EQ(c.ec.value(), c.value) << c.name;
        EXPECT_STREQ(c.ec.location().function_name(), c.function) << c.name;
        // Only a part of the path is looked for, because the directories before it depend on how
        // the build names its sources.
        EXPECT_NE(std::string(c.ec.location().file_name()).find("ext/proc_info"), std::string::npos) << c.name;
    }
}

// One bad handle goes through four accessors. Each must give an empty result beside its code: an
// empty path, an argc of 0 or a null handle_.
TEST(ReaderWindows, AccessorsNameTheirOwnSiteOrTheReaders) {
    const v2::native_handle_type no_process = kintral::test::bad_handle();
    error_code cwd_ec, cmd_ec, env_ec, exe_ec;
    EXPECT_TRUE(ext::cwd(no_process, cwd_ec).empty());
    EXPECT_EQ(ext::cmd(no_process, cmd_ec).argc(), 0);
    EXPECT_EQ(ext::env(no_process, env_ec).handle_, nullptr);
    EXPECT_TRUE(ext::exe(no_process, exe_ec).empty());
    // cwd records at its own site; cmd hands on the reader's code unchanged.
    EXPECT_STREQ(cwd_ec.location().function_name(), "cwd");
    EXPECT_STREQ(cmd_ec.location().function_name(), "cwd_cmd_from_proc");
    EXPECT_STREQ(env_ec.location().function_name(), "env");
    EXPECT_STREQ(exe_ec.location().function_name(), "exe");
    for (const error_code* ec : {&cmd_ec, &env_ec, &exe_ec}) EXPECT_EQ(ec->value(), ERROR_INVALID_HANDLE);
}

// Polls the child's stats until `reached` holds, for ten seconds at most:
// the helper reaches each value on its own time.
template <class Reached>
ext::process_stats stats_once(v2::pid_type pid, Reached reached) {
    // If the time runs out, the last sample is returned all the same, and the caller's
    // expectations then show how far it got.
    ext::process_stats s;
    for (int i = 0; i < 1000; ++i) {
        s = ext::stats(pid);
        if (reached(s)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
}

TEST(StatsWindows, ChildrenAreKnownInTheirFields) {
    const kintral::test::child_process threads({"threads", "5"});
    // The wait ends at five threads or more, but the next line demands exactly five, so a sixth
    // thread is a failure and not a longer wait.
    const ext::process_stats t = stats_once(threads.pid(), [](const auto& s) { return s.threads >= 5; });
    EXPECT_EQ(t.threads, 5u);
    EXPECT_EQ(t.parent, static_cast<v2::pid_type>(GetCurrentProcessId()));
    EXPECT_EQ(t.name, "kintral_test_child.exe");
    EXPECT_EQ(t.state, ext::process_state::running);

    const kintral::test::child_process memory({"memory", "100"});
    EXPECT_GE(stats_once(memory.pid(), [](const auto& s) { return s.resident_bytes >= (100u << 20); }).resident_bytes,
              std::uint64_t{100} << 20);

    const kintral::test::child_process spinner({"spin", "500"});
    const ext::process_stats spun = stats_once(spinner.pid(), [](const auto& s) {
        // Less is demanded than the 500 the child is given, which leaves room for time that is
        // booked as kernel time or not booked yet.
        return s.user_time >= std::chrono::milliseconds(400);
    });
    EXPECT_GE(spun.user_time, std::chrono::milliseconds(400));

    EXPECT_EQ(ext::stats(threads.handle()).pid, threads.pid());
    bool listed = false;
    for (const ext::process_stats& s : ext::all_stats()) listed = listed || s.pid == threads.pid();
    EXPECT_TRUE(listed);
}

TEST(StatsWindows, OurOwnUserAndAnIdWithoutAProcess) {
    const ext::process_stats self = ext::stats(static_cast<v2::pid_type>(GetCurrentProcessId()));
    EXPECT_FALSE(self.user.empty());
    EXPECT_NE(self.user.find('\\'), std::string::npos) << self.user;  // DOMAIN\name
    // Windows keeps a process id valid while a handle to the process is open, so an exit alone
    // does not make the id unknown. That is why end() comes before the question.
    kintral::test::child_process ended({"exit", "0"});
    ASSERT_TRUE(ended.wait_for_exit(std::chrono::seconds(10)));
    ended.end();
    error_code ec;
    ext::stats(ended.pid(), ec);
    EXPECT_EQ(ec.value(), ERROR_INVALID_PARAMETER);
}

}  // namespace
