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

bool ended_within(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int wait_ms = -1;
        if (timeout) {
            const clock::duration left = deadline - clock::now();
            wait_ms = left <= clock::duration::zero()
                          ? 0
                          : static_cast<int>(std::min<long long>(
                                std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
        }
        pollfd entry{process, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // let the wait itself report it
        if (ready == 0 && wait_ms == 0) return false;
    }
}

int ending_signal(process::v2::native_handle_type process) noexcept {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        return 0;
    }
    return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
}

void end_by_signal(int signal) noexcept {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

}  // namespace kintral::proc_tool
