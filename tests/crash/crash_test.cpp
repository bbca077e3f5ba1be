// Crash reports of real programs (crash_child), run as a user runs them:
// what they print and how they end.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <kintral/process/v2/command.hpp>

namespace {

namespace v2 = kintral::process::v2;

#if defined(_WIN32)
// A child that crashes without our handler (the "removed" scenarios) would
// start the debugger that the AeDebug key names (Wine: winedbg --auto) and
// wait for it: the key points at no program while these tests run, and is
// put back afterwards.
class no_crash_debugger : public ::testing::Environment {
public:
    void SetUp() override {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD size = sizeof saved_;
        had_value_ = RegQueryValueExW(key_, L"Debugger", nullptr, &type_, reinterpret_cast<BYTE*>(saved_), &size) ==
                     ERROR_SUCCESS;
        saved_size_ = size;
        const wchar_t none[] = L"kintral-no-such-debugger.exe";
        RegSetValueExW(key_, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(none), sizeof none);
    }
    void TearDown() override {
        if (key_ == nullptr) return;
        if (had_value_) {
            RegSetValueExW(key_, L"Debugger", 0, type_, reinterpret_cast<const BYTE*>(saved_), saved_size_);
        } else {
            RegDeleteValueW(key_, L"Debugger");
        }
        RegCloseKey(key_);
    }

private:
    static constexpr const wchar_t* key_path = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
    HKEY key_ = nullptr;
    bool had_value_ = false;
    DWORD type_ = REG_SZ;
    wchar_t saved_[1024] = {};
    DWORD saved_size_ = 0;
};
const auto* const debugger_setting = ::testing::AddGlobalTestEnvironment(new no_crash_debugger);
#endif

// How each kind of crash ends, and the report's first line for it.
#if defined(_WIN32)
const int segv_status = static_cast<int>(0xC0000005u);
const int overflow_status = static_cast<int>(0xC00000FDu);
const int abort_status = 3;
const char* const null_write_header = "kintral: unhandled exception 0xC0000005 (access violation), address 0x0, thread ";
const char* const overflow_header = "kintral: unhandled exception 0xC00000FD (stack overflow), address 0x";
const char* const abort_header = "kintral: abort() called, thread ";
const bool build_ids = false;  // PE images carry none that the report shows
#else
const int segv_status = 128 + SIGSEGV;
const int overflow_status = 128 + SIGSEGV;
const int abort_status = 128 + SIGABRT;
const char* const null_write_header = "kintral: fatal signal SIGSEGV (11), address 0x0, thread ";
const char* const overflow_header = "kintral: fatal signal SIGSEGV (11), address 0x";
const char* const abort_header = "kintral: fatal signal SIGABRT (6), thread ";
const bool build_ids = true;
#endif
// The frames of a terminate without an exception are walked from the call
// to terminate; on x86 Windows the frame-pointer chain through libstdc++'s
// frames (built without frame pointers) may pass over main.
#if defined(_WIN32) && defined(__i386__)
const std::vector<std::string> terminate_call_names = {};
#else
const std::vector<std::string> terminate_call_names = {"main"};
#endif
const char* const report_starts[] = {"kintral: fatal signal", "kintral: unhandled exception",
                                     "kintral: terminate called", "kintral: abort() called"};

// Under the sanitizers the names' child process, which runs on the
// handler's alternate stack, is ended by their runtime: there the raw
// frames stand, and only they are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool names_checked = false;
#else
constexpr bool names_checked = true;
#endif

struct run_result {
    int status = 0;  // 128 + N for a signal
    std::string err;
    std::chrono::milliseconds took{0};
};

run_result run_program(const char* program, const std::vector<std::string>& args) {
    v2::command child(program);
    for (const std::string& argument : args) child.arg(argument);
    // Under the sanitizers (the suite's other builds) their own handlers
    // stay out of the way, so that the child ends as it would without them.
    const char* no_sanitizer_handlers =
        "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0";
    child.env("ASAN_OPTIONS", no_sanitizer_handlers).env("TSAN_OPTIONS", no_sanitizer_handlers);
    const auto start = std::chrono::steady_clock::now();
    v2::output result = child.output();
    return {result.status, result.err + result.out,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

run_result run_child(const std::vector<std::string>& args) { return run_program(KINTRAL_CRASH_CHILD, args); }

// The line of crash_child.cpp that holds `marker`.
unsigned line_of(const std::string& marker) {
    std::ifstream source(KINTRAL_CRASH_CHILD_SOURCE);
    std::string line;
    for (unsigned number = 1; std::getline(source, line); ++number) {
        if (line.find(marker) != std::string::npos) return number;
    }
    return 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The named part of a report (after its heading), empty when there is none.
std::string named_part(const std::string& report) {
    const std::string heading = "kintral: the same frames with names:\n";
    const std::size_t at = report.find(heading);
    return at == std::string::npos ? std::string() : report.substr(at + heading.size());
}

// True when `names` appear in `text` in this order.
bool in_order(const std::string& text, const std::vector<std::string>& names) {
    std::size_t at = 0;
    for (const std::string& name : names) {
        at = text.find(name, at);
        if (at == std::string::npos) return false;
    }
    return true;
}

TEST(Crash, ANullWriteThreeCallsDeepIsNamedFromTheFaultingLine) {
    const run_result run = run_child({"null-write"});
    EXPECT_EQ(run.status, segv_status) << run.err;
    EXPECT_EQ(run.err.find(null_write_header), 0u) << run.err;
    EXPECT_NE(run.err.find("#0 0x"), std::string::npos);
    const std::string first_raw = run.err.substr(run.err.find("#0 0x"), run.err.find('\n', run.err.find("#0 0x")) - run.err.find("#0 0x"));
    EXPECT_NE(first_raw.find("crash_child"), std::string::npos) << first_raw;
    EXPECT_NE(first_raw.find("+0x"), std::string::npos) << first_raw;
    EXPECT_NE(first_raw.find("[fault]"), std::string::npos) << first_raw;
    EXPECT_EQ(first_raw.find("build-id=") != std::string::npos, build_ids) << first_raw;
    if (!names_checked) return;
    const std::string names = named_part(run.err);
    ASSERT_FALSE(names.empty()) << run.err;
    const std::string fault_line = "crash_child.cpp:" + std::to_string(line_of("// the null write"));
    EXPECT_EQ(names.find("#0 crash_level3 at "), 0u) << names;
    EXPECT_NE(names.substr(0, names.find('\n')).find(fault_line), std::string::npos) << names;
    EXPECT_TRUE(in_order(names, {"crash_level3", "crash_level2", "crash_level1", "main"})) << names;
    EXPECT_EQ(names.find("on_fatal_signal"), std::string::npos) << "a handler frame is shown:\n" << names;
}

struct scenario_case {
    const char* scenario;
    int status;
    const char* header;             // the report's first line begins so
    std::vector<std::string> names;  // in this order among the named frames
};

class CrashScenario : public ::testing::TestWithParam<scenario_case> {};

TEST_P(CrashScenario, IsReportedAndEndsByItsSignal) {
    const scenario_case& c = GetParam();
    const run_result run = run_child({c.scenario});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.find(c.header), 0u) << run.err;
    std::size_t reports = 0;
    for (const char* start : report_starts) reports += count_of(run.err, start);
    EXPECT_EQ(reports, 1u) << "one report:\n" << run.err;
    EXPECT_NE(run.err.find("\n#0 0x"), std::string::npos) << run.err;
    if (names_checked) {
        EXPECT_TRUE(in_order(named_part(run.err), c.names)) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashScenario,
    ::testing::Values(
        scenario_case{"abort", abort_status, abort_header, {"abort", "call_abort", "main"}},
        scenario_case{"overflow-main", overflow_status, overflow_header, {"recurse_forever", "recurse_forever"}},
        scenario_case{"overflow-thread", overflow_status, overflow_header, {"recurse_forever", "recurse_forever"}},
        scenario_case{"crash-in-thread", segv_status, null_write_header, {"crash_level3", "crash_level2", "crash_level1"}},
        scenario_case{"two-threads", segv_status, null_write_header, {"crash_level3", "crash_level2", "crash_level1"}},
        scenario_case{"escaped", abort_status,
                      "kintral: terminate called after throwing std::runtime_error: no config here\n",
                      {"parse_config", "main"}},
        scenario_case{"joinable-thread", abort_status, "kintral: terminate called without an active exception\n",
                      terminate_call_names}),
    [](const auto& info) {
        std::string name = info.param.scenario;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

#if !defined(_WIN32)
TEST(Crash, AbortInsideMallocWithItsLockHeldEndsByTheDeadline) {
    if (!names_checked) GTEST_SKIP() << "the sanitizers' allocator is not glibc's, whose check this trips";
    const run_result run = run_child({"abort-in-malloc", "-", "1000"});
    EXPECT_EQ(run.status, 128 + SIGABRT) << run.err;
    EXPECT_NE(run.err.find("kintral: fatal signal SIGABRT (6)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("#1 0x"), std::string::npos) << "raw frames:\n" << run.err;
    EXPECT_LT(run.took, std::chrono::milliseconds(2000)) << run.err;
}
#endif

TEST(Crash, APreviousHandlerIsStillCalled) {
    const run_result run = run_child({"previous-handler"});
    EXPECT_EQ(run.status, segv_status) << run.err;
    const std::size_t report = run.err.find(null_write_header);
    const std::size_t previous = run.err.find("previous handler called");
    ASSERT_NE(report, std::string::npos) << run.err;
    ASSERT_NE(previous, std::string::npos) << run.err;
    EXPECT_LT(report, previous);
}

TEST(Crash, RemovingPutsBackWhatWasThere) {
    for (const char* scenario : {"removed", "removed-previous"}) {
        SCOPED_TRACE(scenario);
        const run_result run = run_child({scenario});
        EXPECT_EQ(run.status, segv_status) << run.err;
        EXPECT_EQ(run.err.find("kintral:"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("previous handler called") != std::string::npos,
                  std::string(scenario) == "removed-previous")
            << run.err;
    }
}

TEST(Crash, TheReportGoesToTheFileToo) {
    const std::string file = ::testing::TempDir() + "kintral_crash_report.txt";
    std::remove(file.c_str());
    const run_result run = run_child({"null-write", file, "0"});
    EXPECT_EQ(run.status, segv_status);
    std::ifstream in(file, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), run.err);
    EXPECT_NE(written.str().find("kintral: no names asked for; the raw frames stand"), std::string::npos)
        << written.str();
    std::remove(file.c_str());
}

// A crash report of `program` made without names (name_deadline 0), then
// named from the files on disk by kintral-proc symbolize; checks its first
// frames, and gives what symbolize wrote.
std::string named_later(const char* program) {
    const run_result crashed = run_program(program, {"null-write", "-", "0"});
    EXPECT_EQ(crashed.status, segv_status) << crashed.err;
    EXPECT_EQ(named_part(crashed.err), "");
    const std::string file = ::testing::TempDir() + "kintral_raw_report.txt";
    std::ofstream(file, std::ios::binary) << crashed.err;
    const run_result named = run_program(KINTRAL_PROC, {"symbolize", file});
    std::remove(file.c_str());
    EXPECT_EQ(named.status, 0) << named.err;
    const std::string fault_line = "crash_child.cpp:" + std::to_string(line_of("// the null write"));
    const std::size_t first = named.err.find("#0 crash_level3 at ");
    EXPECT_NE(first, std::string::npos) << named.err;
    if (first != std::string::npos) {
        EXPECT_NE(named.err.substr(first, named.err.find('\n', first) - first).find(fault_line), std::string::npos)
            << named.err;
    }
    EXPECT_TRUE(in_order(named.err, {"#1 crash_level2 at ", "#2 crash_level1 at ", "#3 main at "})) << named.err;
    return named.err;
}

#if defined(_WIN32)
// Windows: DbgHelp reads the program's file, in a session of its own.
TEST(Crash, AReportWithoutNamesIsNamedLaterBySymbolize) { named_later(KINTRAL_CRASH_CHILD); }
#else
// A position-independent program, one at a fixed address, and the C library.
TEST(Crash, AReportWithoutNamesIsNamedLaterBySymbolize) {
    for (const char* program : {KINTRAL_CRASH_CHILD, KINTRAL_CRASH_CHILD_NOPIE}) {
        SCOPED_TRACE(program);
        const std::string named = named_later(program);
        EXPECT_TRUE(in_order(named, {"#3 main at ", "__libc_start_call_main", "libc.so.6+0x"})) << named;
        EXPECT_EQ(named.find("[fault]"), std::string::npos) << named;  // every raw line was named
    }
}

// A report's text names the files symbolize reads: one that names a FIFO
// or a device is left raw, and nothing blocks on it.
TEST(Crash, SymbolizeOpensOnlyRegularFiles) {
    const std::string fifo = ::testing::TempDir() + "kintral_report_fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = ::testing::TempDir() + "kintral_fifo_report.txt";
    std::ofstream(file, std::ios::binary) << "#0 0x1000 (" << fifo << "+0x1000)\n#1 0x2000 (/dev/zero+0x2000)\n";
    const run_result named = run_program(KINTRAL_PROC, {"symbolize", file});
    std::remove(file.c_str());
    std::remove(fifo.c_str());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("#0 0x1000 (" + fifo + "+0x1000) (left raw: the file could not be read)"), std::string::npos)
        << named.err;
    EXPECT_NE(named.err.find("(/dev/zero+0x2000) (left raw: the file could not be read)"), std::string::npos) << named.err;
}

TEST(Crash, SymbolizeLeavesAnotherBuildsFrameRaw) {
    const run_result crashed = run_child({"null-write", "-", "0"});
    std::string report = crashed.err;
    const std::size_t id = report.find("build-id=");
    ASSERT_NE(id, std::string::npos) << report;
    report[id + 9] = report[id + 9] == '0' ? '1' : '0';  // the first frame's build id, changed
    const std::string file = ::testing::TempDir() + "kintral_other_build.txt";
    std::ofstream(file, std::ios::binary) << report;
    const run_result named = run_program(KINTRAL_PROC, {"symbolize", file});
    std::remove(file.c_str());
    EXPECT_NE(named.err.find("[fault] build-id="), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("(left raw: the file on disk is another build)"), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("#1 crash_level2 at "), std::string::npos) << named.err;
}
#endif

}  // namespace
