// Starting real children: what they are given arrives exactly, each stdio
// choice, waits, ends, and the errors of a launch that cannot happen.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kintral/process/v2/command.hpp>
#include <kintral/process/v2/environment.hpp>
#include <kintral/system/system_error.hpp>

#include "launch_helper.hpp"

#include "../../libs/process/src/launch/spawn_plan_linux.hpp"

namespace {

namespace v2 = kintral::process::v2;
using namespace std::chrono_literals;

using kintral::test::args_text;
using kintral::test::helper;

// mkdtemp writes the name it made over the X's, so the pattern has to be a writable array. An
// empty result means that no directory was made. The caller removes the directory, and rmdir works
// only once the files in it are gone.
std::string scratch_directory() {
    char pattern[] = "/tmp/kintral-launch-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// The child prints an argument as its length in bytes and its text, as in "9:to a file". Empty
// arguments and those holding a newline therefore stay distinct in the output. The bytes that are
// not valid UTF-8 must pass through unchanged.
TEST(CommandLinux, ArgumentsArriveExactly) {
    const std::vector<std::string> arguments = {"",  "two words", "\"quoted\"", "back\\slash\\", "tab\there",
                                                "ünï€😀", "\xff\xfe invalid", "new\nline", "*", "$HOME", "'"};
    v2::command c(KINTRAL_LAUNCH_CHILD);
    c.arg("args");
    for (const std::string& a : arguments) c.arg(a);
    const v2::output o = c.output();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, args_text(arguments));
    EXPECT_EQ(o.err, "");
}

TEST(CommandLinux, EnvironmentSetRemovedAndCleared) {
    setenv("KINTRAL_LAUNCH_KEPT", "kept", 1);
    setenv("KINTRAL_LAUNCH_GONE", "gone", 1);
    v2::command c = helper({"env", "KINTRAL_LAUNCH_KEPT", "KINTRAL_LAUNCH_GONE", "KINTRAL_LAUNCH_NEW"});
    c.env("KINTRAL_LAUNCH_NEW", "a=b c").env_remove("KINTRAL_LAUNCH_GONE");
    EXPECT_EQ(c.output().out,
              "KINTRAL_LAUNCH_KEPT=kept\nKINTRAL_LAUNCH_GONE unset\nKINTRAL_LAUNCH_NEW=a=b c\n");

    v2::command cleared = helper({"env", "KINTRAL_LAUNCH_KEPT", "ONLY"});
    // The calls take effect in the order they are made: env_clear drops the first ONLY along with
    // the inherited variables, and the second ONLY, set after it, is the one that arrives.
    cleared.env("ONLY", "1").env_clear().env("ONLY", "2");
    EXPECT_EQ(cleared.output().out, "KINTRAL_LAUNCH_KEPT unset\nONLY=2\n");

    // The environment as it is at spawn, not when the command was made.
    v2::command later = helper({"env", "KINTRAL_LAUNCH_LATER"});
    setenv("KINTRAL_LAUNCH_LATER", "now", 1);
    EXPECT_EQ(later.output().out, "KINTRAL_LAUNCH_LATER=now\n");
    // The variables were set in the test process itself, so without this they would reach the
    // children of later tests in the same run.
    unsetenv("KINTRAL_LAUNCH_KEPT");
    unsetenv("KINTRAL_LAUNCH_GONE");
    unsetenv("KINTRAL_LAUNCH_LATER");
}

TEST(CommandLinux, CurrentDirectory) {
    const std::string directory = scratch_directory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(helper({"cwd"}).current_dir(directory).output().out, directory + "\n");
    rmdir(directory.c_str());
}

TEST(CommandLinux, PipesWrittenReadAndClosed) {
    v2::child ch = helper({"cat"}).stdin_from(v2::stdio::pipe()).stdout_to(v2::stdio::pipe()).spawn();
    ASSERT_TRUE(ch.stdin_pipe().is_open());
    ch.stdin_pipe().write_all("through the child\n");
    // cat runs until its input ends. Were this end left open, cat would go on waiting for input
    // and read_all for the end of cat's output, and neither would return.
    ch.stdin_pipe().close();
    EXPECT_EQ(ch.stdout_pipe().read_all(), "through the child\n");
    EXPECT_EQ(ch.wait(), 0);
}

TEST(CommandLinux, NullFileAndHandleTargets) {
    const std::string directory = scratch_directory();
    const std::string out_file = directory + "/out.txt";
    {
        // The old text is longer than the 12 bytes written next, so if the file were not
        // truncated, a tail of it would show up in the comparison below.
        std::ofstream stale(out_file);
        stale << "stale text longer than what comes";
    }
    EXPECT_EQ(helper({"args", "to a file"}).stdout_to(v2::stdio::file(out_file)).status(), 0);
    std::ifstream written(out_file);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), "9:to a file\n");

    // A file as stdin, the caller's own descriptor as stdout.
    int ends[2];
    // With O_CLOEXEC neither end passes an exec under its own number; the child should get the
    // write end only as its stdout.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    v2::child ch = helper({"cat"}).stdin_from(v2::stdio::file(out_file)).stdout_to(v2::stdio::handle(ends[1])).spawn();
    // The reader sees the end of the data only when no write end is left open. The parent's copy
    // has to go before read_all, or the read would not end even after the child has.
    close(ends[1]);
    v2::pipe_end reader(ends[0]);
    EXPECT_EQ(reader.read_all(), "9:to a file\n");
    EXPECT_EQ(ch.wait(), 0);

    // null: nothing in, nothing out.
    const v2::output o = helper({"cat"}).output();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(helper({"args", "x"}).stdout_to(v2::stdio::null()).status(), 0);
    unlink(out_file.c_str());
    rmdir(directory.c_str());
}

TEST(CommandLinux, TenMegabytesOnBothStreamsAtOnce) {
    const long size = 10L << 20;
    // 10485760 is 10 << 20. This is far more than a pipe holds, so output() has to drain both
    // streams side by side: reading one to its end first would leave the child blocked on the
    // other, and both processes waiting.
    const v2::output o = helper({"spew", "10485760"}).output();
    EXPECT_EQ(o.status, 0);
    ASSERT_EQ(o.out.size(), static_cast<std::size_t>(size));
    ASSERT_EQ(o.err.size(), static_cast<std::size_t>(size));
    // The child writes only 'o' to stdout and only 'e' to stderr, so a single foreign byte would
    // show that the streams were mixed.
    EXPECT_EQ(o.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(o.err.find_first_not_of('e'), std::string::npos);
}

TEST(CommandLinux, WaitForTimesOutThenTerminate) {
    v2::child ch = helper({"sleep"}).spawn();
    EXPECT_GT(ch.id(), 0u);
    EXPECT_GE(ch.native_handle(), 0);
    // An empty optional means that the time ran out with the child still running; the child stays
    // usable for the calls below.
    EXPECT_EQ(ch.wait_for(50ms), std::nullopt);
    ch.terminate();
    EXPECT_EQ(ch.wait(), 128 + SIGKILL);
    // The status is kept after the first wait, so asking again, even with no time to wait, gives
    // the same 137 (128 + 9).
    EXPECT_EQ(ch.wait_for(0ms), std::optional<int>(128 + SIGKILL));
    ch.terminate();  // ended already: nothing to do
}

// A normal exit gives its code, and death by a signal gives 128 plus the signal's number: 143 for
// SIGTERM and 134 for SIGABRT.
TEST(CommandLinux, ExitCodesAndSignals) {
    const struct {
        std::initializer_list<std::string_view> arguments;
        int status;
    } cases[] = {
        {{"exit", "0"}, 0}, {{"exit", "3"}, 3}, {{"exit", "255"}, 255},
        {{"raise", "15"}, 128 + SIGTERM}, {{"raise", "6"}, 128 + SIGABRT},
    };
    for (const auto& c : cases) EXPECT_EQ(helper(c.arguments).stderr_to(v2::stdio::null()).status(), c.status);
}

TEST(CommandLinux, LaunchErrorsAreTheSpawnsOwn) {
    const std::string directory = scratch_directory();
    const std::string not_executable = directory + "/plain.txt";
    const std::string no_interpreter = directory + "/script";
    {
        std::ofstream(not_executable) << "text\n";
        std::ofstream(no_interpreter) << "echo no #! line\n";
    }
    // The script may be executed but has no #! line, so exec fails with ENOEXEC. The other file
    // keeps the mode it was created with, has no execute bit, and gives EACCES.
    chmod(no_interpreter.c_str(), 0755);
    // The rows cover three kinds of failure: the program cannot be found or run, the directory
    // cannot be entered, and the text cannot be passed on. The last kind is an embedded NUL, or a
    // variable name that is empty or holds '='; it gives EINVAL.
    const struct {
        v2::command c;
        int error;
    } cases[] = {
        {v2::command("/nonexistent/program"), ENOENT},
        {v2::command("kintral-no-such-program-in-path"), ENOENT},
        {v2::command(not_executable), EACCES},
        {v2::command(no_interpreter), ENOEXEC},
        {v2::command(directory), EACCES},
        {v2::command(""), ENOENT},
        {helper({"cwd"}).current_dir("/nonexistent/directory"), ENOENT},
        {helper({"cwd"}).current_dir(not_executable), ENOTDIR},
        {helper({std::string_view("a\0b", 3)}), EINVAL},
        {helper({"env"}).env("A=B", "1"), EINVAL},
        {helper({"env"}).env("", "1"), EINVAL},
        {helper({"env"}).env(std::string_view("A\0B", 3), "1"), EINVAL},
    };
    for (const auto& c : cases) {
        // A fresh error code for each row keeps an earlier failure from passing for this one.
        kintral::system::error_code ec;
        v2::child ch = v2::command(c.c).spawn(ec);
        EXPECT_EQ(ec.value(), c.error) << c.c.program();
        EXPECT_TRUE(ec.has_location()) << c.c.program();
        EXPECT_FALSE(ch.valid());
    }
    EXPECT_THROW(v2::command("/nonexistent/program").spawn(), kintral::system::system_error);
    unlink(not_executable.c_str());
    unlink(no_interpreter.c_str());
    rmdir(directory.c_str());
}

// The child lists the descriptors it has open. The one opened without O_CLOEXEC would survive a
// plain exec, so its absence from the list shows that the launch itself closes what was not given.
TEST(CommandLinux, ChildHoldsOnlyItsThreeStreams) {
    // Descriptors of the parent's, inheritable or not, stay behind.
    const int inheritable = open("/dev/null", O_RDONLY);
    const int not_inheritable = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const v2::output o = helper({"fds"}).output();
    close(inheritable);
    close(not_inheritable);
    EXPECT_EQ(o.out, "0\n1\n2\n");
}

TEST(CommandLinux, SignalMaskAndDispositionsReset) {
    // An ignored signal and a blocked signal both carry over through exec, so a child starts with
    // the defaults only if the launch resets them. SIGUSR1 tests the first and SIGUSR2 the second.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved_usr1 {};
    sigaction(SIGUSR1, &ignore, &saved_usr1);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigset_t saved_mask;
    pthread_sigmask(SIG_BLOCK, &block, &saved_mask);
    const v2::output o = helper({"signals"}).output();
    // Mask and handler are restored before the check, so a failing check does not change what
    // later tests run with.
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGUSR1, &saved_usr1, nullptr);
    // Each line is a bit mask in hexadecimal with one bit per signal; all zeros means that nothing
    // is blocked or ignored.
    EXPECT_EQ(o.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(CommandLinux, ChildDestroyedWhileRunningIsNeitherKilledNorLeftAZombie) {
    pid_t id = 0;
    {
        // The inner block destroys the child object while the process sleeps on; only the id is
        // kept, to look at the process afterwards.
        v2::child ch = helper({"sleep"}).spawn();
        id = static_cast<pid_t>(ch.id());
    }
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(kill(id, 0), 0) << "still running after its child object went";
    kill(id, SIGKILL);
    // Reaped at a later spawn once it has ended.
    bool zombie = true;
    for (int attempt = 0; attempt < 200 && zombie; ++attempt) {
        std::this_thread::sleep_for(10ms);
        helper({"exit", "0"}).status();
        // kill with signal 0 succeeds on a zombie as well, so it fails only once the process has
        // been reaped. Each spawn in the loop gives the library a chance to do that, over 200
        // rounds of 10 ms, about two seconds at least.
        zombie = kill(id, 0) == 0;
    }
    EXPECT_FALSE(zombie);
}

TEST(CommandLinux, FourThreadsSpawningAtOnceLeakNoPipes) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            for (int round = 0; round < 25; ++round) {
                // Pipes are being made in four threads at once, 100 launches in all. An end that
                // slipped into another thread's child would be listed there as a further
                // descriptor, and could keep a reader from ever seeing the end of its data.
                v2::child ch = helper({"fds"}).stdin_from(v2::stdio::pipe()).stdout_to(v2::stdio::pipe()).spawn();
                ch.stdin_pipe().close();
                const std::string fds = ch.stdout_pipe().read_all();
                if (ch.wait() != 0 || fds != "0\n1\n2\n") ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(CommandLinux, WritingToAChildThatClosedItsInputIsAnError) {
    v2::child ch = helper({"exit", "0"}).stdin_from(v2::stdio::pipe()).spawn();
    // Waiting until the child has ended makes sure that the read end of the pipe is gone before
    // the write starts.
    EXPECT_EQ(ch.wait_for(5s), std::optional<int>(0));
    kintral::system::error_code ec;
    // A write to a pipe without a reader raises SIGPIPE, which by default ends the process. The
    // test getting as far as checking for EPIPE shows that the signal does not do so here.
    ch.stdin_pipe().write_all(std::string(1 << 20, 'x'), ec);
    EXPECT_EQ(ec.value(), EPIPE);
}

TEST(CommandLinux, BareNamesAreSearchedInPath) {
    // One launch combines the search for sh, an added variable and a directory, and the exit code
    // 3 shows that output() returns a failing status along with the text.
    const v2::output o = v2::command("sh").arg("-c").arg("echo $K; pwd; exit 3").env("K", "v").current_dir("/tmp").output();
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "v\n/tmp\n");
    EXPECT_EQ(o.err, "");
}

TEST(SpawnPlan, ProgramCandidates) {
    using kintral::process::v2::detail::launch::program_candidates;
    // A name with a slash is taken as it stands, and the search path is not consulted.
    EXPECT_EQ(program_candidates("./x", "/bin"), std::vector<std::string>{"./x"});
    EXPECT_EQ(program_candidates("sh", "/a:/b"), (std::vector<std::string>{"/a/sh", "/b/sh"}));
    // An empty entry means the current directory. ":/b:" has one before the first colon and one
    // after the last, so ./sh is tried twice, in its place in the order.
    EXPECT_EQ(program_candidates("sh", ":/b:"), (std::vector<std::string>{"./sh", "/b/sh", "./sh"}));
    // Without a PATH the search falls back to /bin and then /usr/bin.
    EXPECT_EQ(program_candidates("sh", nullptr), (std::vector<std::string>{"/bin/sh", "/usr/bin/sh"}));
}

TEST(SpawnPlan, EnvironmentChangesInOrder) {
    using kintral::process::v2::detail::launch::child_environment;
    const std::vector<std::string> inherited = {"A=1", "B=2", "A=dup", "AB=3"};
    // Setting A removes both inherited entries of that name and appends the new one at the end. AB
    // stays, since the whole name up to '=' has to match.
    EXPECT_EQ(child_environment(inherited, false, {{"A", std::string("x")}}),
              (std::vector<std::string>{"B=2", "AB=3", "A=x"}));
    // nullopt removes a variable, while an empty string sets it to nothing, giving "C=". The two
    // entries for A are not touched by any change and both stay.
    EXPECT_EQ(child_environment(inherited, false, {{"B", std::nullopt}, {"C", std::string("")}}),
              (std::vector<std::string>{"A=1", "A=dup", "AB=3", "C="}));
    // With true the inherited entries are dropped first, so only the changes remain.
    EXPECT_EQ(child_environment(inherited, true, {{"Z", std::string("z")}}), std::vector<std::string>{"Z=z"});
}

}  // namespace

namespace {

// The parent's stdin closed: the pipe made for the child's stdout may take
// descriptor 0, and must not become the child's stdin.
TEST(CommandLinux, ParentsClosedStreamStaysClosedInTheChild) {
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    // A new descriptor takes the lowest free number, so with 0 closed the next pipe made gets it.
    close(0);
    kintral::system::error_code ec;
    v2::child ch = helper({"fds"}).stdout_to(v2::stdio::pipe()).spawn(ec);
    // Taken down now because the pipe is closed before the checks. If it did not get descriptor 0,
    // the test has not produced the situation it is meant for.
    const bool pipe_took_zero = ch.stdout_pipe().native_handle() == 0;
    std::string fds;
    if (!ec) fds = ch.stdout_pipe().read_all();
    if (!ec) ch.wait();
    // This end holds descriptor 0 and must be closed before dup2 puts the saved stdin there.
    // Otherwise closing the pipe later would close the restored stdin.
    ch.stdout_pipe().close();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    // Checked only after stdin is back, because ASSERT leaves the test at once.
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(pipe_took_zero) << "the fixture did not make the case";
    // 0 is missing from the list: the child gets no stdin when the parent has none.
    EXPECT_EQ(fds, "1\n2\n");
}

}  // namespace
