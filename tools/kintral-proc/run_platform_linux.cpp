/*
 * Finds a program in a PATH, waits for its end, and passes signals on or repeats them, for Linux.
 * The waits poll `process` as a pidfd, which turns readable at the end without reaping, so
 * ending_signal can still ask afterwards. Caught signals travel through one process-wide pipe:
 * catch_forwarded_signals opens it, the handler writes a byte, and wait_for_program reads it.
 * Without that earlier call, wait_for_program watches the process alone.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "run_platform.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kintral::proc_tool {

std::optional<std::string> program_in_path(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    for (;;) {
        // An empty entry means the current directory: "/bin::/usr/bin" tries /bin, then ".", then
        // /usr/bin, and an empty `path` tries "." once.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string directory = end == start ? "." : path.substr(start, end - start);
        const std::string candidate = directory + "/" + name;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == path.size()) return std::nullopt;
        start = end + 1;
    }
}

std::string own_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/bin:/usr/bin";
}

namespace {

// What poll waits to reach `deadline`, rounded up so that it never returns
// early; -1 (for ever) without a timeout.
int poll_milliseconds(std::optional<std::chrono::milliseconds> timeout, std::chrono::steady_clock::time_point deadline) {
    if (!timeout) return -1;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // 1.2 ms left gives 2. A wait beyond INT_MAX ms (about 24 days) is cut to that, and the
    // caller's loop polls again for the rest.
    return static_cast<int>(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
}

}  // namespace

bool ended_within(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        const int wait_ms = poll_milliseconds(timeout, deadline);
        pollfd entry{process, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // let the wait itself report it
        // Only a poll given 0 shows that the deadline has passed; after a longer one the time left
        // is measured again. A zero timeout still looks once.
        if (ready == 0 && wait_ms == 0) return false;
    }
}

namespace {

int signal_pipe[2] = {-1, -1};  // the handler writes each caught signal's number here

void on_forwarded_signal(int signal) {
    // The handler can run between a failed call and the check of its errno.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(signal_pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

void catch_forwarded_signals() {
    // Opened before the handlers that write to it. Non-blocking, so that a full pipe cannot hang
    // the handler; close-on-exec, so that the program does not inherit it.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;  // nohup's: the program keeps it ignored too
        struct sigaction action {};
        action.sa_handler = on_forwarded_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

program_wait wait_for_program(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                              int& signal) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        const int wait_ms = poll_milliseconds(timeout, deadline);
        pollfd entries[2] = {{process, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        const int ready = ::poll(entries, signal_pipe[0] >= 0 ? 2 : 1, wait_ms);
        // A caught signal interrupts poll with EINTR even under SA_RESTART; the next round finds
        // its byte.
        if (ready < 0 && errno != EINTR) return program_wait::ended;  // let the wait itself report it
        // The program's end wins over a signal arriving with it. One byte is read per call, so two
        // signals take two calls.
        if (ready > 0 && (entries[0].revents & POLLIN) != 0) return program_wait::ended;
        unsigned char number = 0;
        if (ready > 0 && (entries[1].revents & POLLIN) != 0 && ::read(signal_pipe[0], &number, 1) == 1) {
            signal = number;
            return program_wait::signalled;
        }
        if (ready == 0 && wait_ms == 0) return program_wait::timed_out;
    }
}

bool signal_group(process::v2::pid_type leader, int signal) noexcept {
    // A negative id addresses a group. `leader` must be above 1: 0 would mean this process's own
    // group, and -1 every process it may signal.
    return ::kill(-static_cast<pid_t>(leader), signal) == 0;
}

int ending_signal(process::v2::native_handle_type process) noexcept {
    siginfo_t info{};
    // WNOWAIT keeps the process reapable. Death by SIGKILL gives CLD_KILLED and 9; after a normal
    // exit si_status is an exit code, so the answer is 0.
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        return 0;
    }
    return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
}

void end_by_signal(int signal) noexcept {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction action {};
    // Both steps matter: an installed handler would swallow the raise, and a blocked signal would
    // only stay pending.
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

}  // namespace kintral::proc_tool
