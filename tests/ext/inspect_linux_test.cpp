// Inspecting processes in the states that only Linux shows this way: a
// process of another user, a zombie, a kernel thread, a thread's id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <kintral/process/v2/ext.hpp>

#include "child_process.hpp"
#include "test_child.hpp"

namespace {

namespace v2 = kintral::process::v2;
namespace ext = kintral::process::v2::ext;
using kintral::system::error_code;

// What is wrong with an answer read from the exec-loop job: empty when it
// is one program's whole arguments or environment.
std::string fault_of_words(const std::vector<std::string>& words, std::size_t skip) {
    if (words.size() != static_cast<std::size_t>(kintral::test::exec_loop_words)) {
        return std::to_string(words.size()) + " words";
    }
    char digit = 0;
    for (std::size_t i = skip; i < words.size(); ++i) {
        const std::string& word = words[i];
        const std::size_t start = word.find('=') == std::string::npos ? 0 : word.find('=') + 1;
        if (word.size() - start != static_cast<std::size_t>(kintral::test::exec_loop_word_size)) {
            return "a word of " + std::to_string(word.size() - start) + " bytes";
        }
        if (digit == 0) digit = word[start];
        if (word.find_first_not_of(digit, start) != std::string::npos) return "two programs mixed";
    }
    return {};
}

// A process that keeps running exec, read over and over by id and by
// handle: every answer is one program's whole command line or environment,
// or a failure that says it was caught in the middle (EAGAIN).
TEST(InspectLinux, AProcessRunningExecIsReadWholeOrNotAtAll) {
    kintral::test::child_process child({"exec-loop"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int whole = 0;
    std::vector<std::string> faults;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; std::chrono::steady_clock::now() < until && faults.size() < 10; ++round) {
        error_code ec;
        std::vector<std::string> words;
        const bool by_handle = round % 4 >= 2;
        if (round % 2 == 0) {
            const v2::shell line = by_handle ? ext::cmd(child.handle(), ec) : ext::cmd(child.pid(), ec);
            words.assign(line.begin(), line.end());
        } else {
            const ext::env_view view = by_handle ? ext::env(child.handle(), ec) : ext::env(child.pid(), ec);
            for (const auto entry : view) words.emplace_back(entry);
        }
        const char* what = round % 2 == 0 ? "cmd" : "env";
        if (ec) {
            if (ec.value() != EAGAIN) faults.push_back(std::string(what) + " failed: " + ec.what());
            continue;
        }
        const std::string fault = fault_of_words(words, round % 2 == 0 ? 2 : 0);
        if (fault.empty()) {
            ++whole;
        } else {
            faults.push_back(std::string(what) + (by_handle ? " by handle: " : " by id: ") + fault);
        }
    }
    EXPECT_GT(whole, 0);
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

TEST(InspectLinux, AnotherUsersEnvironmentIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const pid_t owner = ::getpid();  // root's process, to be read by nobody
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        error_code ec;
        const ext::env_view view = ext::env(static_cast<v2::pid_type>(owner), ec);
        ::_exit(view.handle_ == nullptr && ec.value() == EACCES ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: could not become nobody; 91: not refused with EACCES";
}

TEST(InspectLinux, AZombieHasNothingLeftToRead) {
    kintral::test::child_process child({"exit", "0"});
    ASSERT_TRUE(child.wait_for_exit(std::chrono::seconds(20)));  // ended, not reaped
    error_code cmd_ec, env_ec, cwd_ec, exe_ec;
    EXPECT_EQ(ext::cmd(child.pid(), cmd_ec).argc(), 0);
    EXPECT_EQ(ext::env(child.handle(), env_ec).handle_, nullptr);
    EXPECT_TRUE(ext::cwd(child.pid(), cwd_ec).empty());
    EXPECT_TRUE(ext::exe(child.handle(), exe_ec).empty());
    for (const error_code* ec : {&cmd_ec, &env_ec, &cwd_ec, &exe_ec}) EXPECT_EQ(ec->value(), ESRCH);
}

TEST(InspectLinux, AReleasedProcessFailsThroughItsHandle) {
    kintral::test::child_process child({"sleep"});
    error_code ec;
    const kintral::test::scoped_handle held(
        v2::detail::ext::open_process_with_debug_privilege(child.pid(), ec));
    ASSERT_FALSE(ec);
    ASSERT_EQ(ext::cmd(held.get(), ec).argc(), 2);  // the helper and its job
    child.end();  // killed and reaped: its id may now go to anyone
    error_code after;
    EXPECT_EQ(ext::cmd(held.get(), after).argc(), 0);
    EXPECT_EQ(after.value(), ESRCH);
}

// A task with an empty command line that is no zombie: a kernel thread.
v2::pid_type find_kernel_thread() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z') continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        if (!cmdline || cmdline.peek() != std::ifstream::traits_type::eof()) continue;
        std::error_code cwd_error, exe_error;
        const auto directory = std::filesystem::read_symlink(entry.path() / "cwd", cwd_error);
        (void)std::filesystem::read_symlink(entry.path() / "exe", exe_error);
        if (!cwd_error && directory == "/" && exe_error == std::errc::no_such_file_or_directory) {
            return static_cast<v2::pid_type>(std::stoul(name));
        }
    }
    return 0;
}

TEST(InspectLinux, AKernelThreadHasAnEmptyCommandLine) {
    const v2::pid_type kernel_thread = find_kernel_thread();
    if (kernel_thread == 0) GTEST_SKIP() << "no kernel thread is visible in this pid namespace";
    error_code ec;
    const v2::shell line = ext::cmd(kernel_thread, ec);
    EXPECT_FALSE(ec) << ec.what();
    EXPECT_EQ(line.argc(), 0);
    EXPECT_STREQ(line.args(), "");
    EXPECT_TRUE(ext::env(kernel_thread, ec).empty());
    EXPECT_FALSE(ec);
    error_code exe_ec;
    EXPECT_TRUE(ext::exe(kernel_thread, exe_ec).empty());
    EXPECT_EQ(exe_ec.value(), ENOENT);  // it runs no program
}

TEST(InspectLinux, AThreadIdIsNoProcess) {
    std::promise<pid_t> id;
    std::promise<void> done;
    std::thread worker([&] {
        id.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        done.get_future().wait();
    });
    const auto tid = static_cast<v2::pid_type>(id.get_future().get());
    error_code ec;
    EXPECT_EQ(ext::cmd(tid, ec).argc(), 0);
    EXPECT_EQ(ec.value(), ESRCH);
    done.set_value();
    worker.join();
}

TEST(InspectLinux, ArgumentsKeepTheirBytes) {
    // Not UTF-8, blanks, quotes and an empty argument: the shell's split is
    // the argv the kernel holds, and its text splits back into it.
    const std::vector<std::string> arguments{"sleep", "\xFF\xFE bytes", "it's \"q\"", ""};
    kintral::test::child_process child(arguments);
    const v2::shell line = ext::cmd(child.pid());
    ASSERT_EQ(line.argc(), 5);
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(line.argv()[i + 1], arguments[i]);
    const v2::shell again(line.args());
    ASSERT_EQ(again.argc(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(again.argv()[i], line.argv()[i]);
}

// execve allows an empty string among the environment's entries: it holds
// no variable, and every entry after it is still read (a process could hide
// its variables behind one).
TEST(InspectLinux, EmptyEnvironmentEntriesHideNothing) {
    for (const bool empty_first : {false, true}) {
        std::vector<const char*> environment = {"A=1", "", "B=2", "", "C=3", nullptr};
        if (empty_first) environment.insert(environment.begin(), "");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const char* const argv[] = {"sleep", "30", nullptr};
            execve("/bin/sleep", const_cast<char* const*>(argv), const_cast<char* const*>(environment.data()));
            _exit(127);
        }
        std::vector<std::string> entries;
        for (int attempt = 0; attempt < 1000; ++attempt) {  // until the exec has happened
            error_code ec;
            const v2::shell line = ext::cmd(static_cast<v2::pid_type>(child), ec);
            if (!ec && line.argc() == 2 && std::string(line.argv()[1]) == "30") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto entry : ext::env(static_cast<v2::pid_type>(child))) entries.emplace_back(entry);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(entries, (std::vector<std::string>{"A=1", "B=2", "C=3"})) << "empty first: " << empty_first;
    }
}

TEST(InspectLinux, AHandleThatIsNoPidfdIsRefused) {
    error_code ec;
    EXPECT_EQ(ext::cmd(STDIN_FILENO, ec).argc(), 0);
    EXPECT_EQ(ec.value(), EBADF);
}

}  // namespace
