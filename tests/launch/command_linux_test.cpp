// Starting real children: what they are given arrives exactly, each stdio
// choice, waits, ends, and the errors of a launch that cannot happen.
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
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

// mkdtemp rewrites the six X characters in place, so the pattern must be a writable array and not
// a literal pointer. An empty string reports failure. The directory belongs to the caller, who has
// to unlink what was put in it before rmdir can succeed.
std::string scratch_directory() {
    char pattern[] = "/tmp/kintral-launch-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// The arguments go to the child without a shell between, so `*`, `$HOME` and quotes must arrive as
// plain bytes. The empty argument has to keep its place, and the bytes \xff\xfe, which are not
// UTF-8, must pass unconverted.
TEST(CommandLinux, ArgumentsArriveExactly) {
    const std::vector<std::string> arguments = {"",  "two words", "\"quoted\"", "back\\slash\\", "tab\there",
                                                "ünï€😀", "\xff\xfe invalid", "new\nline", "*", "$HOME", "'"};
    v2::command c(KINTRAL_LAUNCH_CHILD);
    // The first argument selects what the helper does; the expected text therefore covers only the
    // arguments added after it.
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
    // The helper answers one line per name, in the order asked, and tells a missing variable
    // ("unset") from one that has a value.
    v2::command c = helper({"env", "KINTRAL_LAUNCH_KEPT", "KINTRAL_LAUNCH_GONE", "KINTRAL_LAUNCH_NEW"});
    // The value holds an equals sign itself: only the first one in an entry ends the name, so "a=b
    // c" must come back whole.
    c.env("KINTRAL_LAUNCH_NEW", "a=b c").env_remove("KINTRAL_LAUNCH_GONE");
    EXPECT_EQ(c.output().out,
              "KINTRAL_LAUNCH_KEPT=kept\nKINTRAL_LAUNCH_GONE unset\nKINTRAL_LAUNCH_NEW=a=b c\n");

    v2::command cleared = helper({"env", "KINTRAL_LAUNCH_KEPT", "ONLY"});
    // The clear comes between two settings of one name: the inherited variable is gone, while the
    // setting made after the clear still reaches the child.
    cleared.env("ONLY", "1").env_clear().env("ONLY", "2");
    EXPECT_EQ(cleared.output().out, "KINTRAL_LAUNCH_KEPT unset\nONLY=2\n");

    // The environment as it is at spawn, not when the command was made.
    v2::command later = helper({"env", "KINTRAL_LAUNCH_LATER"});
    setenv("KINTRAL_LAUNCH_LATER", "now", 1);
    EXPECT_EQ(later.output().out, "KINTRAL_LAUNCH_LATER=now\n");
    // setenv changed the environment of the whole test process, which later launches inherit, so
    // the names are taken out again.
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
    // Writing everything before reading works only because the text is short. With more than the
    // pipes hold, the child would block writing its output while this side blocks writing its
    // input.
    ch.stdin_pipe().write_all("through the child\n");
    // Closing the write end is what gives the child end of file. Without it the child would go on
    // waiting for input, and read_all below would wait for the child.
    ch.stdin_pipe().close();
    EXPECT_EQ(ch.stdout_pipe().read_all(), "through the child\n");
    EXPECT_EQ(ch.wait(), 0);
}

TEST(CommandLinux, NullFileAndHandleTargets) {
    const std::string directory = scratch_directory();
    const std::string out_file = directory + "/out.txt";
    {
        // The old content is 33 characters and the new only 12, so opening without truncation
        // would leave a visible tail. The inner scope closes the stream, which puts the text on
        // disk before the child starts.
        std::ofstream stale(out_file);
        stale << "stale text longer than what comes";
    }
    EXPECT_EQ(helper({"args", "to a file"}).stdout_to(v2::stdio::file(out_file)).status(), 0);
    std::ifstream written(out_file);
    std::stringstream text;
    text << written.rdbuf();
    // The helper prints each argument as its length, a colon and its text: "to a file" has 9
    // characters.
    EXPECT_EQ(text.str(), "9:to a file\n");

    // A file as stdin, the caller's own descriptor as stdout.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    v2::child ch = helper({"cat"}).stdin_from(v2::stdio::file(out_file)).stdout_to(v2::stdio::handle(ends[1])).spawn();
    // The child has its own copy of the write end by now. While this process kept one too, the
    // reader would never see end of file, and read_all would not return.
    close(ends[1]);
    v2::pipe_end reader(ends[0]);
    EXPECT_EQ(reader.read_all(), "9:to a file\n");
    EXPECT_EQ(ch.wait(), 0);

    // null: nothing in, nothing out.
    const v2::output o = helper({"cat"}).output();
    // No stdin was chosen here, and output() supplies an empty one, so the child meets end of file
    // at once and does not wait on the terminal of whoever runs the tests.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(helper({"args", "x"}).stdout_to(v2::stdio::null()).status(), 0);
    unlink(out_file.c_str());
    rmdir(directory.c_str());
}

TEST(CommandLinux, TenMegabytesOnBothStreamsAtOnce) {
    const long size = 10L << 20;
    // 10485760 is 10 << 20, far beyond what a pipe buffers. Both streams have to be drained
    // together: reading stdout to its end first would leave the child stuck on a full stderr, and
    // neither side would move again.
    const v2::output o = helper({"spew", "10485760"}).output();
    EXPECT_EQ(o.status, 0);
    ASSERT_EQ(o.out.size(), static_cast<std::size_t>(size));
    ASSERT_EQ(o.err.size(), static_cast<std::size_t>(size));
    // npos means that no byte other than 'o' was found, so nothing from stderr was mixed in; the
    // next check is the mirror image.
    EXPECT_EQ(o.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(o.err.find_first_not_of('e'), std::string::npos);
}

TEST(CommandLinux, WaitForTimesOutThenTerminate) {
    v2::child ch = helper({"sleep"}).spawn();
    EXPECT_GT(ch.id(), 0u);
    EXPECT_GE(ch.native_handle(), 0);
    // An empty optional means the time ran out with the child still running. It stays distinct
    // from exit status 0, and the child can still be waited for.
    EXPECT_EQ(ch.wait_for(50ms), std::nullopt);
    ch.terminate();
    // An end by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(ch.wait(), 128 + SIGKILL);
    // The kernel hands out an exit status once, when the child is reaped. A second wait must
    // therefore answer from the status the object kept, even with a zero timeout.
    EXPECT_EQ(ch.wait_for(0ms), std::optional<int>(128 + SIGKILL));
    ch.terminate();  // ended already: nothing to do
}

TEST(CommandLinux, ExitCodesAndSignals) {
    // The string lists stay valid throughout the loop: initialising the array as an aggregate
    // extends the life of their backing storage to that of the array.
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
    // Only the script gets the execute bit. The plain file thus fails with EACCES, while the
    // script passes the permission check and fails with ENOEXEC, having no #! line. The launch
    // must report that and not hand the file to a shell, as execvp would.
    chmod(no_interpreter.c_str(), 0755);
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
    // The strings with a NUL are built with an explicit length, since a plain literal would end at
    // the NUL. The expected EINVAL shows that they are refused and not cut short: "a\0b" must not
    // reach the child as "a".
    for (const auto& c : cases) {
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

TEST(CommandLinux, ChildHoldsOnlyItsThreeStreams) {
    // Descriptors of the parent's, inheritable or not, stay behind.
    const int inheritable = open("/dev/null", O_RDONLY);
    // The first descriptor would survive exec unless the launch deals with it; the second is
    // closed by exec itself. Neither may show up in the child's list.
    const int not_inheritable = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const v2::output o = helper({"fds"}).output();
    close(inheritable);
    close(not_inheritable);
    EXPECT_EQ(o.out, "0\n1\n2\n");
}

// Ignored signals and the blocked mask both survive exec, so a child starts with a clean state
// only if the launch resets them. SIGUSR1 tests the first and SIGUSR2 the second.
TEST(CommandLinux, SignalMaskAndDispositionsReset) {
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
    // Put back before the check, so that the rest of the test process does not run with these
    // settings.
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGUSR1, &saved_usr1, nullptr);
    EXPECT_EQ(o.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(CommandLinux, ChildDestroyedWhileRunningIsNeitherKilledNorLeftAZombie) {
    pid_t id = 0;
    {
        v2::child ch = helper({"sleep"}).spawn();
        id = static_cast<pid_t>(ch.id());
    }
    EXPECT_EQ(kill(id, 0), 0) << "still running after its child object went";
    kill(id, SIGKILL);
    // Reaped at a later spawn once it has ended.
    bool zombie = true;
    // Signal 0 only asks whether the process id exists, and a zombie still counts as existing.
    // Each round launches and waits for another child, which gives the library its occasion to
    // reap; the sleeps allow at least two seconds in all.
    for (int attempt = 0; attempt < 200 && zombie; ++attempt) {
        std::this_thread::sleep_for(10ms);
        helper({"exit", "0"}).status();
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
                // Pipes made in one thread while another is launching could slip into the wrong
                // child. Such a stray end would appear as a fourth descriptor in the list, so each
                // of the 100 launches compares the whole list.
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
    // Waiting for the end first makes the result certain: the only reader is gone before the write
    // begins, so the data cannot simply settle in the pipe's buffer.
    EXPECT_EQ(ch.wait_for(5s), std::optional<int>(0));
    kintral::system::error_code ec;
    // By default a write to a pipe without a reader raises SIGPIPE, which would end the test
    // process. The failure has to come back as an error code instead.
    ch.stdin_pipe().write_all(std::string(1 << 20, 'x'), ec);
    EXPECT_EQ(ec.value(), EPIPE);
}

TEST(CommandLinux, BareNamesAreSearchedInPath) {
    const v2::output o = v2::command("sh").arg("-c").arg("echo $K; pwd; exit 3").env("K", "v").current_dir("/tmp").output();
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "v\n/tmp\n");
    EXPECT_EQ(o.err, "");
}

TEST(SpawnPlan, ProgramCandidates) {
    using kintral::process::v2::detail::launch::program_candidates;
    // A name with a slash is used as it stands and PATH is not consulted. An empty PATH element
    // means the current directory: ":/b:" splits into "", "/b" and "", which gives ./sh, /b/sh and
    // ./sh again. Without a PATH, /bin and /usr/bin are tried.
    EXPECT_EQ(program_candidates("./x", "/bin"), std::vector<std::string>{"./x"});
    EXPECT_EQ(program_candidates("sh", "/a:/b"), (std::vector<std::string>{"/a/sh", "/b/sh"}));
    EXPECT_EQ(program_candidates("sh", ":/b:"), (std::vector<std::string>{"./sh", "/b/sh", "./sh"}));
    EXPECT_EQ(program_candidates("sh", nullptr), (std::vector<std::string>{"/bin/sh", "/usr/bin/sh"}));
}

TEST(SpawnPlan, EnvironmentChangesInOrder) {
    using kintral::process::v2::detail::launch::child_environment;
    using change = v2::command::environment_change;
    // A is inherited twice, and one change to A must drop both entries, while AB, which merely
    // begins with the same letter, stays. In the first case below only AB=3 survives; then come
    // B=y and A=z, since A=x and the removal of A are overtaken by the last change.
    const std::vector<std::string> inherited = {"A=1", "B=2", "A=dup", "AB=3"};
    // Repeated names: the last change of a name wins, in the place it was made.
    EXPECT_EQ(child_environment(inherited, false,
                                {change{"A", std::string("x")}, change{"B", std::string("y")}, change{"A", std::nullopt},
                                 change{"A", std::string("z")}}),
              (std::vector<std::string>{"AB=3", "B=y", "A=z"}));
    // Many changes, each its own name.
    std::vector<change> many;
    // Comparing each change with all the earlier ones would take about 200 million comparisons for
    // 20000 names. No time is asserted, only that the order of the changes is kept from V0 to
    // V19999.
    for (int i = 0; i < 20000; ++i) {
        std::string name = "V";  // appended: GCC 12 reports a false overlap in operator+ here
        name += std::to_string(i);
        many.push_back({std::move(name), std::to_string(i)});
    }
    const std::vector<std::string> made = child_environment(inherited, true, many);
    ASSERT_EQ(made.size(), 20000u);
    EXPECT_EQ(made.front(), "V0=0");
    EXPECT_EQ(made.back(), "V19999=19999");
    EXPECT_EQ(child_environment(inherited, false, {{"A", std::string("x")}}),
              (std::vector<std::string>{"B=2", "AB=3", "A=x"}));
    // Removing a variable and setting it to nothing are different: the empty optional drops B,
    // while the empty string yields the entry "C=". Both entries of A remain, as no change names
    // it.
    EXPECT_EQ(child_environment(inherited, false, {{"B", std::nullopt}, {"C", std::string("")}}),
              (std::vector<std::string>{"A=1", "A=dup", "AB=3", "C="}));
    EXPECT_EQ(child_environment(inherited, true, {{"Z", std::string("z")}}), std::vector<std::string>{"Z=z"});
}

}  // namespace

namespace {

// The parent's stdin closed: the pipe made for the child's stdout would take
// descriptor 0 and become the child's stdin; the library's descriptors are
// moved above 2, and the child's stdin stays closed.
TEST(CommandLinux, ParentsClosedStreamStaysClosedInTheChild) {
    // The copy is made first so that stdin can be restored. After the close, 0 is the lowest free
    // number, and the kernel gives the lowest free number to the next descriptor opened.
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    close(0);
    kintral::system::error_code ec;
    v2::child ch = helper({"fds"}).stdout_to(v2::stdio::pipe()).spawn(ec);
    const int pipe_descriptor = ch.stdout_pipe().native_handle();
    std::string fds;
    if (!ec) fds = ch.stdout_pipe().read_all();
    if (!ec) ch.wait();
    ch.stdout_pipe().close();
    // Restored before the assertions: a failing ASSERT returns from the test at once and would
    // leave the remaining tests without a stdin. For the same reason the launch uses the form that
    // reports through ec, as an exception would skip this line.
    dup2(saved_stdin, 0);
    close(saved_stdin);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_GE(pipe_descriptor, 3);
    EXPECT_EQ(fds, "1\n2\n");
}

// An earlier child's pidfd, made while the caller's stdin is closed, would
// land on 0: the next child inheriting "its parent's stdin" could then
// signal its sibling through it.
TEST(CommandLinux, ASiblingsPidfdIsNeverAChildsStream) {
    // Children end with the test, whatever fails.
    struct ended_at_exit {
        v2::child child;
        ~ended_at_exit() {
            kintral::system::error_code ignored;
            if (child.valid()) child.terminate(ignored);
        }
    };
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    close(0);
    kintral::system::error_code sibling_ec, output_ec, listing_ec;
    ended_at_exit sibling{helper({"sleep"}).spawn(sibling_ec)};
    // output() gives its child an empty stdin of its own.
    const v2::output with_own_stdin = helper({"fds"}).output(output_ec);
    // Inheriting the closed stdin: it stays closed.
    ended_at_exit listing{helper({"fds"}).stdout_to(v2::stdio::pipe()).spawn(listing_ec)};
    dup2(saved_stdin, 0);
    close(saved_stdin);
    ASSERT_FALSE(sibling_ec) << sibling_ec.message();
    ASSERT_FALSE(output_ec) << output_ec.message();
    ASSERT_FALSE(listing_ec) << listing_ec.message();
    EXPECT_GE(sibling.child.native_handle(), 3);
    EXPECT_EQ(with_own_stdin.out, "0\n1\n2\n");
    EXPECT_EQ(listing.child.stdout_pipe().read_all(), "1\n2\n");
}

// output() hands back strings whose capacity fits what was read, and holds
// no memory for an empty stream.
TEST(CommandLinux, OutputHoldsNoMoreThanItRead) {
    const v2::output small = helper({"args", "hi"}).output();
    // For "2:hi\n", 5 bytes, the limit is the floor of 32; above that an eighth of the size may be
    // spare. The bound of 15 for the empty stream is the capacity libstdc++ keeps inside the
    // string object, without heap memory.
    EXPECT_LE(small.out.capacity(), std::max<std::size_t>(32, small.out.size() + small.out.size() / 8));
    EXPECT_LE(small.err.capacity(), 15u);
    const v2::output large = helper({"spew", "3000000"}).output();
    ASSERT_EQ(large.out.size(), 3000000u);
    EXPECT_EQ(large.out.find_first_not_of('o'), std::string::npos);
    // 3000000 bytes may hold a capacity of at most 3375000. A buffer grown by doubling and handed
    // over as it is could exceed that.
    EXPECT_LE(large.out.capacity(), large.out.size() + large.out.size() / 8);
    EXPECT_LE(large.err.capacity(), large.err.size() + large.err.size() / 8);
}

// A pipe is enlarged only once its output has proved large: 120 children
// holding pipes must not use up the user's pipe budget.
TEST(CommandLinux, PipesKeepTheirDefaultSize) {
    int probe[2];
    ASSERT_EQ(pipe2(probe, O_CLOEXEC), 0);
    // The default is measured on a fresh pipe and not written as a constant, since it can differ
    // between systems and users.
    const int default_size = fcntl(probe[0], F_GETPIPE_SZ);
    close(probe[0]);
    close(probe[1]);
    v2::child ch = helper({"sleep"}).stdout_to(v2::stdio::pipe()).stderr_to(v2::stdio::pipe()).spawn();
    EXPECT_EQ(fcntl(ch.stdout_pipe().native_handle(), F_GETPIPE_SZ), default_size);
    EXPECT_EQ(fcntl(ch.stderr_pipe().native_handle(), F_GETPIPE_SZ), default_size);
    ch.terminate();
}

// A wait never gives up before the time asked: not for a few milliseconds
// (rounded down before), not for more milliseconds than an int holds, not
// for the largest duration (which overflowed).
TEST(CommandLinux, WaitForNeverEndsEarly) {
    v2::child sleeper = helper({"sleep"}).spawn();
    for (const auto timeout : {1ms, 2ms, 5ms, 20ms}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sleeper.wait_for(timeout), std::nullopt);
        EXPECT_GE(std::chrono::steady_clock::now() - start, timeout) << timeout.count() << " ms";
    }
    sleeper.terminate();
    // Cut to 32 bits, the first timeout would be 300 ms, less than the half second the child
    // sleeps, and the wait would come back empty. The second is the largest value there is: adding
    // it to the current time overflows unless it is limited first.
    for (const auto timeout : {std::chrono::milliseconds((1LL << 32) + 300), std::chrono::milliseconds::max()}) {
        v2::child ends_soon = v2::command("sh").args({"-c", "sleep 0.5; exit 7"}).spawn();
        EXPECT_EQ(ends_soon.wait_for(timeout), std::optional<int>(7)) << timeout.count();
    }
}

// A child destroyed while it runs costs no descriptor: 300 of them leave
// the descriptor table as it was, and are reaped once they have ended.
TEST(CommandLinux, ReleasedChildrenKeepNoDescriptor) {
    // The count includes the entries "." and ".." and the descriptor opendir itself uses. These
    // are the same in each call, so only the comparison of two counts means anything.
    auto open_descriptors = [] {
        std::size_t count = 0;
        if (DIR* directory = opendir("/proc/self/fd")) {
            while (readdir(directory) != nullptr) ++count;
            closedir(directory);
        }
        return count;
    };
    const std::size_t before = open_descriptors();
    std::vector<pid_t> ids;
    // The child object is a temporary and is destroyed at the end of the statement, while its
    // process still sleeps. Only the id is kept, for the signals below.
    for (int i = 0; i < 300; ++i) ids.push_back(static_cast<pid_t>(helper({"sleep"}).spawn().id()));
    EXPECT_EQ(open_descriptors(), before);
    for (pid_t id : ids) kill(id, SIGKILL);
    std::size_t left = ids.size();
    for (int attempt = 0; attempt < 400 && left > 0; ++attempt) {
        helper({"exit", "0"}).status();
        left = 0;
        // An id that still answers signal 0 belongs to a process not yet reaped, so the count must
        // fall to zero.
        for (pid_t id : ids) left += kill(id, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(left, 0u) << "zombies left";
}

// Each failure from its own site: a stream is not a missing program.
TEST(CommandLinux, LaunchFailuresNameTheirSite) {
    // ENOENT comes from three different sites here, so the error value alone does not tell a
    // missing input file from a missing directory or program; the function name in the location
    // does. An empty directory name counts as a directory asked for, and fails.
    const struct {
        v2::command c;
        int error;
        const char* site;
    } cases[] = {
        {helper({"fds"}).stdin_from(v2::stdio::file("/nonexistent/in")), ENOENT, "stdio"},
        {helper({"fds"}).stdout_to(v2::stdio::file("/nonexistent/out")), ENOENT, "stdio"},
        {helper({"fds"}).stdout_to(v2::stdio::handle(-5)), EBADF, "stdio"},
        {helper({"fds"}).stdout_to(v2::stdio::handle(999)), EBADF, "stdio"},
        {helper({"fds"}).current_dir(""), ENOENT, "current_dir"},
        {helper({"fds"}).current_dir("/nonexistent/directory"), ENOENT, "current_dir"},
        {v2::command("/nonexistent/program"), ENOENT, "spawn"},
    };
    for (const auto& c : cases) {
        kintral::system::error_code ec;
        v2::child ch = v2::command(c.c).spawn(ec);
        EXPECT_EQ(ec.value(), c.error) << c.site;
        EXPECT_STREQ(ec.location().function_name(), c.site) << c.site;
    }
}

// close_range refused (kernels before 5.9, a seccomp filter): descriptors
// are marked one by one, one above the soft limit (opened before the limit
// was lowered) included. Run in a process of its own, which the filter binds.
TEST(CommandLinux, WithoutCloseRangeNoDescriptorLeaks) {
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // F_DUPFD returns the lowest free descriptor from 900 up, without the close-on-exec flag.
        // It stays open when the soft limit drops to 64, so marking descriptors only up to that
        // limit would miss it.
        const int high = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 900);  // inheritable
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (high < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        // The filter loads the system call number. On close_range the jump skips nothing and the
        // call fails with ENOSYS; on another number it skips one instruction and the call is
        // allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // A process without privileges may install a filter only after giving up new privileges.
        // The filter cannot be removed again and passes to children, which is why all this happens
        // in a forked process.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(4);
        }
        // Confirms that the refusal is in force before the launch relies on it; otherwise the test
        // could pass without ever taking the descriptor-by-descriptor path.
        if (syscall(SYS_close_range, 1000u, 1000u, 0u) == 0 || errno != ENOSYS) _exit(5);
        kintral::system::error_code ec;
        const v2::output o = helper({"fds"}).output(ec);
        // _exit skips the exit handlers and stream buffers copied from the test process by fork.
        // The exit status is the only thing the parent learns.
        _exit(!ec && o.out == "0\n1\n2\n" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a descriptor leaked; 3-5: the fixture could not be made";
}

// Asked for, the child keeps the signals ignored here ignored and this
// thread's mask, as exec and env(1) do; handled signals still reset.
TEST(CommandLinux, SignalDispositionsKeptWhenAsked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction handled {};
    // A handler is code in this process's memory, which exec replaces, so a handled signal falls
    // back to its default even when dispositions are kept.
    handled.sa_handler = [](int) {};
    struct sigaction saved_hup {}, saved_usr1 {};
    sigaction(SIGHUP, &ignore, &saved_hup);
    sigaction(SIGUSR1, &handled, &saved_usr1);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigset_t saved_mask;
    pthread_sigmask(SIG_BLOCK, &block, &saved_mask);
    const v2::output kept = helper({"signals"}).keep_signal_dispositions().output();
    const v2::output reset = helper({"signals"}).output();
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGHUP, &saved_hup, nullptr);
    sigaction(SIGUSR1, &saved_usr1, nullptr);
    // Signal n is bit n - 1 of the mask. Blocked SIGUSR2, number 12 on x86 and ARM, gives 1 << 11
    // = 0x800, and ignored SIGHUP, number 1, gives 0x1. SIGUSR1 had a handler, so its bit is
    // missing from the ignored set.
    EXPECT_EQ(kept.out, "SigBlk:\t0000000000000800\nSigIgn:\t0000000000000001\n");
    EXPECT_EQ(reset.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
