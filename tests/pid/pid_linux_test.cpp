// Process id queries against the races and shapes of a live Linux system:
// thread ids, processes being reaped, threads that exit while their
// children are listed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <kintral/process/v2/pid.hpp>
#include <kintral/process/v2/process_handle.hpp>
#include <kintral/system/system_error.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

namespace {

namespace v2 = kintral::process::v2;
using kintral::system::error_code;
using kintral::test::earlier_failure;

bool contains(const std::vector<v2::pid_type>& pids, v2::pid_type pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A thread of this process that waits until the object goes.
class parked_thread {
public:
    parked_thread() : thread_([this] {
          tid_.store(static_cast<v2::pid_type>(::gettid()));
          while (!release_.load()) std::this_thread::yield();
      }) {
        while (tid_.load() == 0) std::this_thread::yield();
    }
    ~parked_thread() {
        release_.store(true);
        thread_.join();
    }
    v2::pid_type tid() const { return tid_.load(); }

private:
    std::atomic<v2::pid_type> tid_{0};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

TEST(PidLinux, ThreadIdIsNoProcess) {
    kintral::test::child_process child;  // so that the process has a child to misreport
    const parked_thread thread;
    ASSERT_NE(thread.tid(), v2::current_pid());

    error_code ec = earlier_failure();
    EXPECT_EQ(v2::parent_pid(thread.tid(), ec), v2::no_parent_pid);
    EXPECT_TRUE(v2::child_pids(thread.tid(), ec).empty());
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_FALSE(contains(v2::all_pids(), thread.tid()));
    EXPECT_TRUE(contains(v2::child_pids(v2::current_pid()), child.pid()));

    for (const v2::pid_type id : {thread.tid(), kintral::test::unused_pid}) {
        try {
            v2::detail::open_process_(id);
            ADD_FAILURE() << "opened " << id;
        } catch (const kintral::system::system_error& e) {
            EXPECT_EQ(e.code().value(), ESRCH) << id;
        }
    }
}

// While a process is reaped its stat briefly reads state X with parent 0.
TEST(PidLinux, ReapedChildNeverAnswersWithParentZero) {
    const v2::pid_type self = v2::current_pid();
    int zero_answers = 0;
    int errors = 0;
    for (int round = 0; round < 400; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(0);
        std::atomic<bool> reaped{false};
        std::thread poller([&] {
            for (;;) {
                error_code ec;
                const v2::pid_type parent = v2::parent_pid(static_cast<v2::pid_type>(child), ec);
                if (ec) ++errors;
                if (parent == 0) ++zero_answers;
                if (reaped.load() && parent != self) return;
            }
        });
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        reaped.store(true);
        poller.join();
    }
    EXPECT_EQ(zero_answers, 0);
    EXPECT_EQ(errors, 0);
}

// Children of short-lived threads: each is started from a thread that exits
// at once, so that the kernel moves it to another thread's list, often while
// child_pids reads those lists. A child that was alive before and after a
// call must be in its answer.
class child_churn {
public:
    child_churn() {
        EXPECT_EQ(::pipe2(hold_, O_CLOEXEC), 0);
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawn_file_actions_adddup2(&actions_, hold_[0], 0);  // cat reads until we close
        ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    ~child_churn() {
        ::close(hold_[1]);  // the children read end-of-file and exit
        for (const pid_t child : live_) ::waitpid(child, nullptr, 0);
        ::close(hold_[0]);
        ::posix_spawn_file_actions_destroy(&actions_);
    }

    // Starts one child from a new thread that ends right away; the oldest
    // child goes when more than `max_live` are alive. posix_spawn rather
    // than fork: it does not copy the test's (under sanitizers, huge) memory.
    void step(std::size_t max_live) {
        pid_t child = -1;
        std::thread([&] {
            char program[] = "cat";
            char* arguments[] = {program, nullptr};
            if (::posix_spawnp(&child, "cat", &actions_, nullptr, arguments, environ) != 0) child = -1;
        }).join();
        ASSERT_GT(child, 0);
        pid_t oldest = -1;
        {
            const std::lock_guard lock(mutex_);
            live_.push_back(child);
            if (live_.size() > max_live) {
                oldest = live_.front();
                live_.pop_front();  // no longer counted before it is killed
            }
        }
        if (oldest > 0) {
            ::kill(oldest, SIGKILL);
            ::waitpid(oldest, nullptr, 0);
        }
    }

    std::vector<pid_t> live() const {
        const std::lock_guard lock(mutex_);
        return {live_.begin(), live_.end()};
    }

private:
    int hold_[2] = {-1, -1};
    posix_spawn_file_actions_t actions_{};
    mutable std::mutex mutex_;
    std::deque<pid_t> live_;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int churn_steps = 400;  // the sanitizers check memory and threads, not the race's odds
#else
constexpr int churn_steps = 3000;
#endif

TEST(PidLinux, ChildrenOfExitedThreadsAreNeverMissed) {
    child_churn churn;
    std::atomic<bool> done{false};
    std::thread starter([&] {
        for (int i = 0; i < churn_steps; ++i) churn.step(16);
        done.store(true);
    });
    long scans = 0;
    long misses = 0;
    error_code ec;
    while (!done.load()) {
        const std::vector<pid_t> before = churn.live();
        const std::vector<v2::pid_type> children = v2::child_pids(v2::current_pid(), ec);
        const std::vector<pid_t> after = churn.live();
        ++scans;
        for (const pid_t child : before) {
            const bool alive_throughout = std::find(after.begin(), after.end(), child) != after.end();
            if (alive_throughout && !contains(children, static_cast<v2::pid_type>(child))) ++misses;
        }
    }
    starter.join();
    EXPECT_FALSE(ec) << ec.what();
    EXPECT_EQ(misses, 0) << "in " << scans << " scans";
    EXPECT_GT(scans, 0);
}

}  // namespace
