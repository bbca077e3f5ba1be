// Stacks of a real running process: two named threads blocked in known
// calls, the process unharmed afterwards (running, its sleep on time, a
// stopped one still stopped), and the refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <kintral/process/v2/command.hpp>
#include <kintral/stacktrace/process_stacks.hpp>

namespace {

namespace v2 = kintral::process::v2;
using kintral::stacktrace::thread_stack;
using namespace std::chrono_literals;

// The stacks child, started and waited for until it says "ready"; ended at the end.
class stacks_child {
public:
    // Each argument reaches the child unchanged; stdout is a pipe because line() reads it. A wrong
    // first line is only recorded, since ASSERT_ macros return from their function and a
    // constructor can't. The wait for sleep is bounded too: after 5000 tries the test goes on with
    // whatever state the threads have.
    explicit stacks_child(std::vector<std::string> args = {}) {
        v2::command c(KINTRAL_STACKS_CHILD);
        for (const std::string& a : args) c.arg(a);
        child_ = c.stdout_to(v2::stdio::pipe()).spawn();
        EXPECT_EQ(line(), "ready");
        // "ready" comes just before the main thread's last calls: wait
        // until every thread sleeps where it blocks.
        for (int i = 0; i < 5000 && !all_asleep(); ++i) std::this_thread::sleep_for(1ms);
    }
    // The result in ec is dropped: the destructor runs on every way out of a test, failed
    // assertions included, and has nobody to report to.
    ~stacks_child() {
        kintral::system::error_code ec;
        child_.terminate(ec);
    }
    stacks_child(const stacks_child&) = delete;
    stacks_child& operator=(const stacks_child&) = delete;

    // Reads a byte at a time so that nothing after the newline is consumed: "woke" is still there
    // for a later call. Blocks until a line arrives; at the end of the stream or on an error it
    // returns what it has, perhaps nothing.
    std::string line() {
        std::string text;
        char byte = 0;
        kintral::system::error_code ec;
        while (child_.stdout_pipe().read_some(&byte, 1, ec) == 1 && byte != '\n') text += byte;
        return text;
    }
    pid_t pid() const { return static_cast<pid_t>(child_.id()); }

    // Looks at the threads one by one under /proc, because the process's own stat line tells only
    // of the main thread.
    bool all_asleep() const {
        int threads = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/task")) {
            std::ifstream stat(task.path() / "stat");
            std::string text;
            std::getline(stat, text);
            const std::size_t close = text.rfind(')');
            // The state letter stands two places after the last ')'; searching from the end copes
            // with names that hold spaces or parentheses. In "17 (stacks-main) S 1" the ')' is at
            // 15 and the 'S' at 17. A thread that has gone leaves the text empty and counts as not
            // asleep.
            if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'S') return false;
            ++threads;
        }
        // A sleeping main thread alone isn't enough: the reader must exist as well.
        return threads == 2;
    }

private:
    v2::child child_;
};

// Gives '?' when the process is gone or the line is cut short, so the loops that poll for a state
// simply try again.
char state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The functions of a thread's frames, innermost first.
std::vector<std::string> functions_of(const thread_stack& stack) {
    std::vector<std::string> names;
    for (const auto& f : stack.frames) names.push_back(f.function);
    return names;
}

// True when `wanted` appear in `names` in this order.
bool in_order(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    // Counts the wanted names matched so far; other frames may lie between them. With wanted f2,
    // f1 and names x, f2, y, f1 it goes 0, 1, 1, 2 and the answer is true.
    std::size_t at = 0;
    for (const std::string& name : names) {
        if (at < wanted.size() && name == wanted[at]) ++at;
    }
    return at == wanted.size();
}

// The result points into `stacks` and is valid only as long as that vector is left alone.
const thread_stack* named(const std::vector<thread_stack>& stacks, const std::string& name) {
    for (const thread_stack& s : stacks) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

TEST(ProcessStacks, TwoNamedThreadsInTheirCalls) {
    stacks_child child;
    for (int take = 0; take < 2; ++take) {  // a second walk finds the same
        const std::vector<thread_stack> stacks = kintral::stacktrace::stacks_of_process(static_cast<std::uint64_t>(child.pid()));
        ASSERT_EQ(stacks.size(), 2u);
        const thread_stack* main_thread = named(stacks, "stacks-main");
        const thread_stack* reader = named(stacks, "stacks-reader");
        ASSERT_NE(main_thread, nullptr);
        ASSERT_NE(reader, nullptr);
        // On Linux the main thread's id equals the process id.
        EXPECT_EQ(main_thread->thread_id, static_cast<std::uint64_t>(child.pid()));
        EXPECT_TRUE(in_order(functions_of(*main_thread), {"f3", "f2", "f1", "main"}))
            << kintral::stacktrace::to_string(main_thread->frames);
        EXPECT_TRUE(in_order(functions_of(*reader), {"g2", "g1"})) << kintral::stacktrace::to_string(reader->frames);
        const char state = state_of(child.pid());
        EXPECT_TRUE(state == 'S' || state == 'R') << state;  // running again, not stopped
    }
}

// The child calls nanosleep once and doesn't resume it, so a walk that interrupted the call would
// bring "woke" early. The clock starts before the child does, so the upper bound also has to cover
// its start-up.
TEST(ProcessStacks, ASleepEndsOnTimeAndAStoppedProcessStaysStopped) {
    const auto start = std::chrono::steady_clock::now();
    stacks_child sleeper({"sleep", "1500"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(kintral::stacktrace::stacks_of_process(static_cast<std::uint64_t>(sleeper.pid())).size(), 2u);
    EXPECT_EQ(sleeper.line(), "woke");
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, 1500ms);  // not cut short
    EXPECT_LT(slept, 3000ms);  // nor held long

    stacks_child stopped;
    kill(stopped.pid(), SIGSTOP);
    // The stop takes effect some time after kill returns.
    for (int i = 0; i < 1000 && state_of(stopped.pid()) != 'T'; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(state_of(stopped.pid()), 'T');
    const std::vector<thread_stack> stacks = kintral::stacktrace::stacks_of_process(static_cast<std::uint64_t>(stopped.pid()));
    EXPECT_EQ(stacks.size(), 2u);
    // Leaves time for a process resumed by mistake to show it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(state_of(stopped.pid()), 'T');
    kill(stopped.pid(), SIGCONT);
}

TEST(ProcessStacks, Refusals) {
    kintral::system::error_code ec;
    kintral::stacktrace::stacks_of_process(static_cast<std::uint64_t>(getpid()), ec);
    EXPECT_EQ(ec.value(), EINVAL);
    kintral::stacktrace::stacks_of_process(4194305, ec);  // beyond any pid_max
    EXPECT_EQ(ec.value(), ESRCH);

    // A zombie has no stack left: ended, as ESRCH says; a kernel thread
    // runs no program (where this namespace shows one: kthreadd is 2).
    const pid_t zombie = fork();
    // _exit skips the exit handlers and buffered output that the fork copied from the test
    // program.
    if (zombie == 0) _exit(0);
    for (int i = 0; i < 1000 && state_of(zombie) != 'Z'; ++i) std::this_thread::sleep_for(1ms);
    kintral::stacktrace::stacks_of_process(static_cast<std::uint64_t>(zombie), ec);
    EXPECT_EQ(ec.value(), ESRCH);
    // Reaped only after the check: until then the zombie keeps its id, so ESRCH above can't come
    // from an id that no longer exists.
    waitpid(zombie, nullptr, 0);
    std::ifstream kthreadd("/proc/2/comm");
    std::string name;
    if (std::getline(kthreadd, name) && name == "kthreadd") {
        kintral::stacktrace::stacks_of_process(2, ec);
        EXPECT_EQ(ec.value(), ENOENT);
    }

    // A process that a debugger (here: this test) traces is left alone.
    stacks_child traced;
    // PTRACE_SEIZE attaches without stopping the child. A process can have only one tracer at a
    // time, hence EBUSY.
    ASSERT_EQ(ptrace(PTRACE_SEIZE, traced.pid(), nullptr, nullptr), 0);
    kintral::stacktrace::stacks_of_process(static_cast<std::uint64_t>(traced.pid()), ec);
    EXPECT_EQ(ec.value(), EBUSY);
    ptrace(PTRACE_DETACH, traced.pid(), nullptr, nullptr);
}

struct tool_result {
    int status;
    std::string out;
    std::string err;
};

tool_result run_tool(const std::vector<std::string>& args) {
    v2::command c(KINTRAL_PROC);
    for (const std::string& a : args) c.arg(a);
    const v2::output o = c.output();
    return {o.status, o.out, o.err};
}

TEST(ProcessStacks, TheToolPrintsEachThreadAndSpeaksJson) {
    stacks_child child;
    const std::string pid = std::to_string(child.pid());
    const tool_result plain = run_tool({"stack", pid});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // The main thread's id is known, so its whole heading is matched; the reader's isn't, so that
    // search starts at the name.
    EXPECT_NE(plain.out.find("thread " + pid + " \"stacks-main\":\n#0 "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\"stacks-reader\":\n#0 "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(" f1 at "), std::string::npos) << plain.out;

    const tool_result json = run_tool({"--json", "stack", pid});
    EXPECT_EQ(json.status, 0) << json.err;
    // Malformed output makes parse throw, which fails the test.
    const nlohmann::json threads = nlohmann::json::parse(json.out);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_TRUE(threads[0].contains("frames"));

    const tool_result missing = run_tool({"stack", "4194305"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no process has id 4194305"), std::string::npos) << missing.err;
    // A missing argument gives 2, apart from the 1 of a request that failed.
    EXPECT_EQ(run_tool({"stack"}).status, 2);
}

// Another user's process, the caller's privileges dropped: refused, saying
// what grants access.
TEST(ProcessStacks, AnotherUsersProcessIsRefusedWithTheReason) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv to drop privileges";
    stacks_child child;  // root's
    v2::command c("/usr/bin/setpriv");
    // Leaving user id 0 also drops root's capabilities, CAP_SYS_PTRACE among them. setpriv then
    // replaces itself with the tool, so the status and messages below are the tool's own.
    c.args({"--reuid=65534", "--regid=65534", "--clear-groups", KINTRAL_PROC, "stack", std::to_string(child.pid())});
    const v2::output o = c.output();
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("may not be traced"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("CAP_SYS_PTRACE"), std::string::npos) << o.err;
}

}  // namespace
