// Launching, part two: ending a child with everything it started, output
// that a grandchild cannot hold up, children that end with their parent,
// and a pipeline.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kintral/process/v2/command.hpp>

namespace {

namespace v2 = kintral::process::v2;
using namespace std::chrono_literals;

// True while `pid` exists and has not ended (a zombie has ended).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Waits, up to `bound`, for `pid` to stop running.
bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<pid_t> pids_in(const std::string& text) {
    std::istringstream in(text);
    std::vector<pid_t> pids;
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Reads the first line the child writes.
std::string first_line(v2::child& c) {
    std::string text;
    char byte = 0;
    kintral::system::error_code ec;
    while (c.stdout_pipe().read_some(&byte, 1, ec) == 1 && byte != '\n') text += byte;
    return text;
}

// Kills what a test left running, whatever happened to it.
struct leftovers {
    std::vector<pid_t> pids;
    ~leftovers() {
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
};

TEST(Group, TerminateGroupEndsTheChildAndEveryGrandchild) {
    v2::command c("sh");
    c.args({"-c", "sleep 100 & a=$!; sleep 100 & b=$!; (sleep 100; true) & d=$!; echo $a $b $d; wait"});
    c.stdout_to(v2::stdio::pipe()).new_process_group();
    v2::child started = c.spawn();
    const std::vector<pid_t> grandchildren = pids_in(first_line(started));
    leftovers guard{grandchildren};
    ASSERT_EQ(grandchildren.size(), 3u);
    for (const pid_t pid : grandchildren) EXPECT_TRUE(running(pid)) << pid;
    started.terminate_group();
    for (const pid_t pid : grandchildren) EXPECT_TRUE(ends_within(pid, 2s)) << pid << " still runs";
    EXPECT_EQ(started.wait(), 128 + SIGKILL);
}

TEST(Group, TerminateGroupOfAChildWithoutOneIsRefused) {
    v2::child started = v2::command("sleep").arg("100").spawn();
    kintral::system::error_code ec;
    started.terminate_group(ec);
    EXPECT_EQ(ec.value(), EINVAL);
    EXPECT_STREQ(ec.location().function_name(), "terminate_group");
    started.terminate();
}

TEST(Group, OutputForGivesUpAGrandchildThatHoldsTheStream) {
    // Without a group of its own the grandchild lives on: its id is written first, to end it after.
    v2::command c("sh");
    c.args({"-c", "sleep 100 & echo $!"});
    const auto start = std::chrono::steady_clock::now();
    const v2::output result = c.output_for(500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    leftovers guard{pids_in(result.out)};
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, 0);  // sh's own
    EXPECT_EQ(guard.pids.size(), 1u) << result.out;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 700ms);

    // With one, the grandchild is ended with it.
    v2::command grouped("sh");
    grouped.args({"-c", "sleep 100 & echo $!"}).new_process_group();
    const v2::output ended = grouped.output_for(300ms);
    EXPECT_TRUE(ended.timed_out);
    for (const pid_t pid : pids_in(ended.out)) EXPECT_TRUE(ends_within(pid, 2s)) << pid;
}

TEST(Group, OutputForReturnsEverythingWhenNothingTimesOut) {
    v2::command c("sh");
    c.args({"-c", "echo out; echo err >&2; exit 3"});
    const v2::output result = c.output_for(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");

    // A child that runs past the timeout is ended.
    const v2::output slow = v2::command("sleep").arg("100").output_for(100ms);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.status, 128 + SIGKILL);
}

// In a process of its own (forked), which is then killed: the child it
// started with end_with_parent must end with it. `from_ended_thread`: the
// child is started from a thread that has ended before the kill.
pid_t orphaned_child(bool from_ended_thread, bool& alive_before_the_kill) {
    int report[2];
    if (pipe(report) != 0) return -1;
    const pid_t parent = fork();
    if (parent == 0) {
        close(report[0]);
        pid_t grandchild = -1;
        const auto start = [&] {
            v2::child c = v2::command("sleep").arg("100").end_with_parent().spawn();
            grandchild = static_cast<pid_t>(c.id());
            (void)c;  // destroyed: detached, not ended
        };
        if (from_ended_thread) {
            std::thread(start).join();
            std::this_thread::sleep_for(100ms);  // the starting thread is gone: the child must still run
        } else {
            start();
        }
        const int alive = running(grandchild) ? 1 : 0;
        const long message[2] = {grandchild, alive};
        (void)!write(report[1], message, sizeof message);
        for (;;) pause();
    }
    close(report[1]);
    long message[2] = {-1, 0};
    (void)!read(report[0], message, sizeof message);
    close(report[0]);
    alive_before_the_kill = message[1] == 1;
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    return static_cast<pid_t>(message[0]);
}

TEST(Group, AChildEndsWithItsParentEvenAfterTheStartingThreadEnded) {
    for (const bool from_ended_thread : {false, true}) {
        SCOPED_TRACE(from_ended_thread ? "from a thread that ended" : "from the main thread");
        bool alive = false;
        const pid_t child = orphaned_child(from_ended_thread, alive);
        leftovers guard{{child}};
        ASSERT_GT(child, 0);
        EXPECT_TRUE(alive) << "ended before its parent did";
        EXPECT_TRUE(ends_within(child, 1s)) << "outlived its parent";
    }
}

TEST(Group, APipelineOfTwoCommandsCarries100Megabytes) {
    v2::command producer("head");
    producer.args({"-c", "100000000", "/dev/zero"}).stdout_to(v2::stdio::pipe());
    v2::child a = producer.spawn();
    v2::command consumer("wc");
    consumer.arg("-c").stdin_from(v2::stdio::handle(a.stdout_pipe().native_handle())).stdout_to(v2::stdio::pipe());
    v2::child b = consumer.spawn();
    a.stdout_pipe().close();  // b holds the only reading end now: a sees EPIPE if b goes
    const std::string counted = b.stdout_pipe().read_all();
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(counted, "100000000\n");
}

}  // namespace
