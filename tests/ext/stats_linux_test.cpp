// stats of real children whose every value is known beforehand: sleeping,
// stopped, a zombie, five threads, 100 MiB touched, half a second of CPU,
// nice 5, a name of its own; and the whole table beside ps(1).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kintral/process/v2/ext/stats.hpp>

namespace {

namespace ext = kintral::process::v2::ext;
using ext::process_state;
using kintral::process::v2::pid_type;

// The thread sanitizer's runtime runs threads of its own in every process.
#if defined(__SANITIZE_THREAD__)
constexpr unsigned runtime_threads_at_most = 3;
#else
constexpr unsigned runtime_threads_at_most = 0;
#endif

void expect_threads(unsigned counted, unsigned made) {
    EXPECT_GE(counted, made);
    EXPECT_LE(counted, made + runtime_threads_at_most);
}

double cpu_seconds_of_this_process() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// A forked child that does `prepare`, says so through a pipe, then sleeps
// until it is killed; always killed and reaped at the end of the scope.
class child_process {
public:
    template <class Prepare>
    explicit child_process(Prepare prepare) : started_(std::chrono::system_clock::now()) {
        int ready[2];
        if (pipe(ready) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            prctl(PR_SET_NAME, "kintral-stats");
            prepare();
            const char done = 'r';
            (void)!write(ready[1], &done, 1);
            for (;;) pause();
        }
        close(ready[1]);
        char done = 0;
        (void)!read(ready[0], &done, 1);
        close(ready[0]);
    }
    ~child_process() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_type pid() const { return static_cast<pid_type>(pid_); }
    std::chrono::system_clock::time_point started() const { return started_; }

private:
    std::chrono::system_clock::time_point started_;
    pid_t pid_ = -1;
};

TEST(Stats, ASleepingChildIsKnownInEveryField) {
    const child_process child([] {});
    ext::process_stats s = ext::stats(child.pid());
    for (int i = 0; i < 2000 && s.state == process_state::running; ++i) {  // on its way from the pipe to pause()
        usleep(1000);
        s = ext::stats(child.pid());
    }
    EXPECT_EQ(s.pid, child.pid());
    EXPECT_EQ(s.parent, static_cast<pid_type>(getpid()));
    EXPECT_EQ(s.name, "kintral-stats");
    EXPECT_EQ(s.state, process_state::sleeping);
    expect_threads(s.threads, 1);
    EXPECT_EQ(s.priority, 0);
    EXPECT_EQ(s.user, getpwuid(geteuid())->pw_name);
    const auto off = s.start_time - child.started();
    EXPECT_LT(std::chrono::abs(off), std::chrono::seconds(1));
    EXPECT_GT(s.resident_bytes, 0u);
    EXPECT_GE(s.virtual_bytes, s.resident_bytes);
}

TEST(Stats, ThreadsMemoryCpuAndNiceOfChildrenThatMadeThem) {
    const child_process threads([] {
        for (int i = 0; i < 4; ++i) std::thread([] { for (;;) pause(); }).detach();
    });
    expect_threads(ext::stats(threads.pid()).threads, 5);

    const child_process memory([] {
        constexpr std::size_t size = std::size_t{100} << 20;
        char* block = static_cast<char*>(std::malloc(size));
        std::memset(block, 1, size);
        asm volatile("" : : "r"(block) : "memory");  // kept: the pages stay touched
    });
    EXPECT_GE(ext::stats(memory.pid()).resident_bytes, std::uint64_t{100} << 20);

    const child_process spinner([] {
        // Arithmetic between the clock's readings, which are system calls.
        volatile unsigned long sink = 0;
        while (cpu_seconds_of_this_process() < 0.5) {
            for (unsigned long i = 0; i < 10000000; ++i) sink = sink + i;
        }
    });
    const ext::process_stats spun = ext::stats(spinner.pid());
    EXPECT_GE(spun.user_time, std::chrono::milliseconds(400));
    EXPECT_LE(spun.user_time + spun.system_time, std::chrono::seconds(5));

    const child_process nice_one([] { (void)!nice(5); });
    EXPECT_EQ(ext::stats(nice_one.pid()).priority, 5);
}

TEST(Stats, AStoppedChildAndAZombieAreAnsweredNotRefused) {
    const child_process stopped([] {});
    kill(static_cast<pid_t>(stopped.pid()), SIGSTOP);
    int status = 0;
    waitpid(static_cast<pid_t>(stopped.pid()), &status, WUNTRACED);
    EXPECT_EQ(ext::stats(stopped.pid()).state, process_state::stopped);

    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    kintral::system::error_code ec;
    ext::process_stats dead;
    for (int i = 0; i < 2000; ++i) {  // until the kernel has made it a zombie
        dead = ext::stats(static_cast<pid_type>(zombie), ec);
        if (ec || dead.state == process_state::zombie) break;
        usleep(1000);
    }
    EXPECT_FALSE(ec) << ec.what();
    EXPECT_EQ(dead.state, process_state::zombie);
    EXPECT_EQ(dead.parent, static_cast<pid_type>(getpid()));
    waitpid(zombie, nullptr, 0);
    ext::stats(static_cast<pid_type>(zombie), ec);  // reaped: gone
    EXPECT_EQ(ec.value(), ESRCH);
}

TEST(Stats, ByHandleIsTheHeldProcessOrAnError) {
    const pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_EQ(ext::stats(pidfd).pid, static_cast<pid_type>(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    kintral::system::error_code ec;
    ext::stats(pidfd, ec);
    EXPECT_EQ(ec.value(), ESRCH);
    close(pidfd);
    ext::stats(pid_type{0}, ec);
    EXPECT_EQ(ec.value(), ESRCH);
}

// pid ppid stat nlwp, as ps prints them.
struct ps_line {
    pid_type parent;
    char state;
    unsigned threads;
};

std::map<pid_type, ps_line> read_ps() {
    std::map<pid_type, ps_line> lines;
    std::FILE* ps = popen("ps -eo pid=,ppid=,stat=,nlwp=", "r");
    if (ps == nullptr) return lines;
    char text[256];
    while (std::fgets(text, sizeof text, ps) != nullptr) {
        unsigned pid = 0, parent = 0, threads = 0;
        char state[16] = {};
        if (std::sscanf(text, "%u %u %15s %u", &pid, &parent, state, &threads) == 4) lines[pid] = {parent, state[0], threads};
    }
    pclose(ps);
    return lines;
}

TEST(Stats, TheTableAgreesWithPs) {
    const child_process sleeper([] {});
    const child_process threads([] {
        for (int i = 0; i < 2; ++i) std::thread([] { for (;;) pause(); }).detach();
    });
    const std::map<pid_type, ps_line> before = read_ps();
    const std::vector<ext::process_stats> table = ext::all_stats();
    const std::map<pid_type, ps_line> after = read_ps();
    ASSERT_FALSE(before.empty()) << "ps gave nothing";
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].pid, table[i].pid);
    std::size_t compared = 0;
    for (const ext::process_stats& s : table) {
        const auto b = before.find(s.pid);
        const auto a = after.find(s.pid);
        if (b == before.end() || a == after.end()) continue;  // came or went meanwhile
        ++compared;
        // A process whose parent ends is given to init meanwhile: the table,
        // read between the two, may have either parent then, never another.
        EXPECT_TRUE(s.parent == b->second.parent || s.parent == a->second.parent)
            << s.pid << ": " << s.parent << ", ps said " << b->second.parent << " then " << a->second.parent;
        // What does not change for these two: the state and the threads.
        if (s.pid == sleeper.pid() || s.pid == threads.pid()) {
            EXPECT_EQ(ext::state_letter(s.state), b->second.state) << s.pid;
            EXPECT_EQ(s.threads, b->second.threads) << s.pid;
        }
    }
    EXPECT_GE(compared, before.size() / 2);
    for (const pid_type ours : {sleeper.pid(), threads.pid()}) {
        bool listed = false;
        for (const ext::process_stats& s : table) listed = listed || s.pid == ours;
        EXPECT_TRUE(listed) << ours;
    }
}

}  // namespace
