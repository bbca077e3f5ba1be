// Starting real children on Windows (under Wine in CI): arguments by the C
// runtime's rules, environment, directory, streams, waits, errors, handles
// not given, and batch files run by cmd.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kintral/process/v2/command.hpp>
#include <kintral/system/system_error.hpp>

#include "launch_helper.hpp"

namespace {

namespace v2 = kintral::process::v2;
using namespace std::chrono_literals;

using kintral::test::args_text;
using kintral::test::helper;

// Gives one directory per process. GetTempPathA's path ends in a backslash, so the name is
// appended directly, and the process id keeps concurrent runs apart. Repeated calls return the
// same path and reuse a directory that is already there. Callers delete their files first, because
// RemoveDirectoryA only removes an empty directory.
std::string temp_directory() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    std::string directory = std::string(path) + "kintral-launch-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(directory.c_str(), nullptr);
    return directory;
}

TEST(CommandWindows, ArgumentsArriveExactly) {
    // Each entry strains a different quoting rule: the empty one vanishes unless quoted, and
    // backslashes are special only before a quote. The one holding a, two backslashes, a quote and
    // b can travel as a, five backslashes, quote, b: four halve to two and the fifth escapes the
    // quote. The star and %PATH% must stay literal, as no shell is involved.
    const std::vector<std::string> arguments = {"",        "two words", "\"quoted\"", "back\\slash\\", "tab\there",
                                                "a\\\\\"b", "ünï€😀",   "trailing\\\\", "*", "%PATH%"};
    v2::command c(KINTRAL_LAUNCH_CHILD);
    c.arg("args");
    for (const std::string& a : arguments) c.arg(a);
    const v2::output o = c.output();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, args_text(arguments));
}

TEST(CommandWindows, WideTextAsItIs) {
    v2::command c(std::wstring_view(L"" KINTRAL_LAUNCH_CHILD_WIDE));
    c.arg(std::wstring_view(L"args")).arg(std::wstring_view(L"w\u00e9de"));
    // The child counts UTF-8 bytes, so four characters give 5: w, two for the accented letter, d,
    // e. The literal is split because the hex escape would otherwise swallow the letters "de" as
    // further digits.
    EXPECT_EQ(c.output().out, "5:w\xc3\xa9" "de\n");
    kintral::system::error_code ec;
    // The byte 0xff never occurs in UTF-8, so the argument has no UTF-16 form. The failure
    // surfaces through spawn's error code.
    helper({"args", "\xff not UTF-8"}).spawn(ec);
    EXPECT_EQ(ec.value(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CommandWindows, EnvironmentSetRemovedAndCleared) {
    // Set in the test's own process, since a child's environment starts from its parent's; the end
    // of the test removes both so that later children do not see them.
    SetEnvironmentVariableW(L"KINTRAL_LAUNCH_KEPT", L"kept");
    SetEnvironmentVariableW(L"KINTRAL_LAUNCH_GONE", L"gone");
    v2::command c = helper({"env", "KINTRAL_LAUNCH_KEPT", "KINTRAL_LAUNCH_GONE", "KINTRAL_LAUNCH_NEW"});
    c.env("KINTRAL_LAUNCH_NEW", "a=b c").env_remove("kintral_launch_gone");  // names ignore case
    // Only the first equals sign separates name from value, so the value "a=b c" comes back whole.
    EXPECT_EQ(c.output().out, "KINTRAL_LAUNCH_KEPT=kept\nKINTRAL_LAUNCH_GONE unset\nKINTRAL_LAUNCH_NEW=a=b c\n");
    v2::command cleared = helper({"env", "KINTRAL_LAUNCH_KEPT", "ONLY"});
    cleared.env_clear().env("ONLY", "2");
    EXPECT_EQ(cleared.output().out, "KINTRAL_LAUNCH_KEPT unset\nONLY=2\n");
    SetEnvironmentVariableW(L"KINTRAL_LAUNCH_KEPT", nullptr);
    SetEnvironmentVariableW(L"KINTRAL_LAUNCH_GONE", nullptr);
}

TEST(CommandWindows, CurrentDirectoryAndStreams) {
    const std::string directory = temp_directory();
    const std::string cwd = helper({"cwd"}).current_dir(directory).output().out;
    // Only the distinctive part is matched, so the test does not depend on how the rest of the
    // temporary path is spelled.
    EXPECT_NE(cwd.find("kintral-launch-"), std::string::npos) << cwd;

    const std::string file = directory + "\\out.txt";
    EXPECT_EQ(helper({"args", "to a file"}).stdout_to(v2::stdio::file(file)).status(), 0);
    std::ifstream written(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "9:to a file\n");
    // Closed before the cleanup below: a file still open here could keep DeleteFileA from removing
    // it, and then the directory would not be empty.
    written.close();

    v2::child ch = helper({"cat"}).stdin_from(v2::stdio::pipe()).stdout_to(v2::stdio::pipe()).spawn();
    ch.stdin_pipe().write_all("through the child\n");
    // The child's cat loop ends only at the end of its input. Were this end left open, the child
    // would keep its stdout open too and read_all would wait forever.
    ch.stdin_pipe().close();
    EXPECT_EQ(ch.stdout_pipe().read_all(), "through the child\n");
    EXPECT_EQ(ch.wait(), 0);
    EXPECT_EQ(helper({"args", "x"}).stdout_to(v2::stdio::null()).status(), 0);
    DeleteFileA(file.c_str());
    RemoveDirectoryA(directory.c_str());
}

TEST(CommandWindows, TenMegabytesOnBothStreamsAtOnce) {
    // The child writes 160 chunks of 65536 bytes to each stream in turn, far more than a pipe
    // buffers. Reading one stream to its end before the other would deadlock: the child would
    // block on the full one while the parent waited.
    const v2::output o = helper({"spew", "10485760"}).output();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.size(), 10u << 20);
    EXPECT_EQ(o.err.size(), 10u << 20);
    EXPECT_EQ(o.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(o.err.find_first_not_of('e'), std::string::npos);
}

TEST(CommandWindows, WaitForTimesOutThenTerminateAndExitCodes) {
    v2::child ch = helper({"sleep"}).spawn();
    EXPECT_NE(ch.id(), 0u);
    // The sleep job never ends by itself, so nullopt is the only right answer, and the child must
    // stay usable for terminate and wait afterwards.
    EXPECT_EQ(ch.wait_for(50ms), std::nullopt);
    ch.terminate();
    EXPECT_EQ(ch.wait(), static_cast<int>(v2::terminated_exit_code));
    // 1000 shows that exit codes are not cut to eight bits, which would turn it into 232.
    for (int code : {0, 3, 255, 1000}) EXPECT_EQ(helper({"exit", std::to_string(code)}).status(), code);
}

// kintral-proc takes its arguments from the UTF-16 command line: text
// outside the ANSI code page (beyond the BMP too) reaches the program it
// runs exactly, and so does what its environment option sets.
TEST(CommandWindows, ToolPassesTextOutsideTheCodePageExactly) {
    const v2::output o = v2::command(KINTRAL_PROC_PROGRAM)
                             .args({"run", "--env", "KINTRAL_TOOL_TEXT=\xc3\xa9", "--", KINTRAL_LAUNCH_CHILD, "args",
                                    "\xc3\xa9", "\xf0\x9f\x98\x80 x"})
                             .output();
    EXPECT_EQ(o.status, 0) << o.err;
    // Lengths are in UTF-8 bytes: the accented letter takes 2, and the emoji's 4 plus a space and
    // x make 6.
    EXPECT_EQ(o.out, "2:\xc3\xa9\n6:\xf0\x9f\x98\x80 x\n");
    const v2::output env = v2::command(KINTRAL_PROC_PROGRAM)
                               .args({"run", "--env", "KINTRAL_TOOL_TEXT=\xf0\x9f\x98\x80", "--", KINTRAL_LAUNCH_CHILD,
                                      "env", "KINTRAL_TOOL_TEXT"})
                               .output();
    EXPECT_EQ(env.out, "KINTRAL_TOOL_TEXT=\xf0\x9f\x98\x80\n") << env.err;
}

TEST(CommandWindows, LaunchErrors) {
    const std::string directory = temp_directory();
    const std::string not_a_program = directory + "\\plain.txt";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before anything tries to launch it.
    std::ofstream(not_a_program) << "text\n";
    // Each case pairs a command with its Windows error and the function name that the error's
    // location must carry. The name matters because a missing program directory and a missing
    // working directory both give ERROR_PATH_NOT_FOUND. The argument with an embedded NUL is built
    // with an explicit length of 3, as a plain literal would stop after "a".
    const struct {
        v2::command c;
        int error;
        const char* site;
    } cases[] = {
        {v2::command("C:\\nonexistent\\program.exe"), ERROR_PATH_NOT_FOUND, "spawn"},
        {v2::command("kintral-no-such-program"), ERROR_FILE_NOT_FOUND, "spawn"},
        {v2::command(not_a_program), ERROR_BAD_EXE_FORMAT, "spawn"},
        {helper({"cwd"}).current_dir("C:\\nonexistent\\directory"), ERROR_PATH_NOT_FOUND, "current_dir"},
        {helper({"env"}).env("A=B", "1"), ERROR_INVALID_PARAMETER, "spawn"},
        {helper({std::string_view("a\0b", 3)}), ERROR_INVALID_PARAMETER, "spawn"},
        // The pseudo handles of this process (-1, also a closed descriptor's)
        // and thread (-2): copied, they would hand the child its parent.
        {helper({"args"}).stdout_to(v2::stdio::handle(INVALID_HANDLE_VALUE)), ERROR_INVALID_HANDLE, "stdio"},
        {helper({"args"}).stdin_from(v2::stdio::handle(GetCurrentThread())), ERROR_INVALID_HANDLE, "stdio"},
        {helper({"args"}).stderr_to(v2::stdio::handle(nullptr)), ERROR_INVALID_HANDLE, "stdio"},
        // A line longer than CreateProcess takes is refused, not run cut.
        {helper({"args", std::string(32766, 'x')}), ERROR_FILENAME_EXCED_RANGE, "spawn"},
    };
    for (const auto& c : cases) {
        kintral::system::error_code ec;
        v2::child ch = v2::command(c.c).spawn(ec);
        EXPECT_EQ(ec.value(), c.error) << c.site;
        EXPECT_STREQ(ec.location().function_name(), c.site);
        EXPECT_FALSE(ch.valid());
    }
    DeleteFileA(not_a_program.c_str());
    RemoveDirectoryA(directory.c_str());
}

TEST(CommandWindows, ChildInheritsNoHandleItWasNotGiven) {
    // The event is deliberately inheritable: a launch that simply let handles be inherited would
    // pass it on.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // An inherited handle keeps its numeric value in the child, so the decimal number is enough
    // for the child to test it with GetHandleInformation.
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    EXPECT_EQ(helper({"handle", value}).output().out, "closed\n");
    CloseHandle(event);
}

TEST(CommandWindows, FourThreadsSpawningAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < 5; ++round) {
                std::string word = "t";
                word.append(std::to_string(t)).append("r").append(std::to_string(round));
                const v2::output o = helper({"args", word}).output();
                // Every child gets a word of its own, such as t2r4, so output that reached the
                // wrong parent would show as a mismatch.
                if (o.status != 0 || o.out != args_text({word})) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(CommandWindows, BatchFilesRunUnderCmdWithArgumentsItCannotMisread) {
    const std::string directory = temp_directory();
    const std::string script = directory + "\\show args.bat";
    // The first two parameters are shown with surrounding quotes stripped, the third as it came,
    // so the script also reveals that "plain" was passed unquoted. Both the space and the comma
    // separate arguments for cmd.exe, so those two must arrive quoted to stay whole.
    std::ofstream(script) << "@echo [%~1] [%~2] [%3]\r\n";
    const v2::output o = v2::command(script).arg("one two").arg("x,y").arg("plain").output();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[one two] [x,y] [plain]\r\n");
    // cmd.exe would reinterpret such characters, so these are refused at spawn. %PATH% is fine for
    // an ordinary program, as tested above, but cmd.exe expands it even inside quotes.
    for (const char* hostile : {"a&calc", "\"quoted\"", "%PATH%", "a|b", "a^b", "(x)", "!x!", "a\nb"}) {
        kintral::system::error_code ec;
        v2::command(script).arg(hostile).spawn(ec);
        EXPECT_EQ(ec.value(), ERROR_BAD_ARGUMENTS) << hostile;
    }
    DeleteFileA(script.c_str());
    RemoveDirectoryA(directory.c_str());
}

// True while a process has id `pid` and has not ended.
bool running(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    // A zero timeout only polls. An ended process is signalled even while someone still holds a
    // handle to it, so a lingering process object does not count as running.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

// Polls every 10 ms and looks at the process before the clock, so one that has already ended gives
// true whatever the bound.
bool ends_within(DWORD pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reads byte by byte up to the newline, because the writer sleeps on with the stream open and
// reading to the end would not return. If nothing arrives, the empty text converts to 0, which
// callers treat as failure.
DWORD first_number(v2::pipe_end& from) {
    std::string text;
    char byte = 0;
    kintral::system::error_code ec;
    while (from.read_some(&byte, 1, ec) == 1 && byte != '\n') text += byte;
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

TEST(CommandWindows, TerminateGroupEndsTheJobWithTheGrandchild) {
    v2::command c(KINTRAL_LAUNCH_CHILD);
    c.arg("grandchild").stdout_to(v2::stdio::pipe()).new_process_group();
    v2::child started = c.spawn();
    const DWORD grandchild = first_number(started.stdout_pipe());
    ASSERT_NE(grandchild, 0u);
    EXPECT_TRUE(running(grandchild));
    started.terminate_group();
    EXPECT_TRUE(ends_within(grandchild, 2s));
    // Checked without a grace period, unlike the grandchild: the direct child must have ended by
    // the time terminate_group returns.
    EXPECT_FALSE(running(static_cast<DWORD>(started.id())));

    kintral::system::error_code ec;
    v2::child plain = v2::command(KINTRAL_LAUNCH_CHILD).arg("sleep").spawn();
    // This child was started without new_process_group, so there is no group to end. The refusal
    // leaves it asleep, hence the plain terminate that follows.
    plain.terminate_group(ec);
    EXPECT_EQ(ec.value(), ERROR_INVALID_PARAMETER);
    plain.terminate();
}

TEST(CommandWindows, OutputForEndsTheJobAtTheTimeout) {
    v2::command c(KINTRAL_LAUNCH_CHILD);
    c.arg("grandchild").new_process_group();
    // Neither process ends by itself, so only the timeout can finish this call. The id written
    // before it must still be in the output, and strtoul stops at the newline after it.
    const v2::output result = c.output_for(500ms);
    EXPECT_TRUE(result.timed_out);
    const DWORD grandchild = static_cast<DWORD>(std::strtoul(result.out.c_str(), nullptr, 10));
    ASSERT_NE(grandchild, 0u) << result.out;
    EXPECT_TRUE(ends_within(grandchild, 2s));

    // The opposite case: a child that ends early keeps its own exit code and is not reported as
    // timed out.
    const v2::output quick = v2::command(KINTRAL_LAUNCH_CHILD).args({"exit", "4"}).output_for(10s);
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.status, 4);
}

}  // namespace
