// Waiting for, ending and releasing a child on Linux, through its pidfd.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "detail/pidfd_linux.hpp"
#include "errors/error_site.hpp"
#include "launch_backend.hpp"
#include "spawn_plan_linux.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

// The pidfds of children released while they ran, reaped once they end.
struct released_children {
    std::mutex lock;
    std::vector<int> pidfds;
};

released_children& released() {
    static released_children* const instance = new released_children;  // outlives static destructors
    return *instance;
}

// True when the process has ended and has now been reaped.
bool reap_if_ended(int pidfd) noexcept {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
        return errno != EINTR;  // ECHILD: reaped by someone else; nothing left to wait for
    }
    return info.si_pid != 0;
}

// Ready (ended) within `timeout`: poll on the pidfd.
int wait_ready(int pidfd, std::chrono::milliseconds timeout) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready >= 0) return ready;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

std::optional<int> wait_exit(native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                             system::error_code& ec) {
    if (timeout) {
        const int ready = wait_ready(process, *timeout);
        if (ready < 0) {
            KINTRAL_RECORD_LAST_ERROR(ec, "wait_for");
            return std::nullopt;
        }
        if (ready == 0) return std::nullopt;
    }
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process), &info, WEXITED) != 0) {
        if (errno != EINTR) {
            KINTRAL_RECORD_LAST_ERROR(ec, "wait");
            return std::nullopt;
        }
    }
    return static_cast<int>(exit_code_from_wait(info.si_code, info.si_status));
}

void kill(native_handle_type process, system::error_code& ec) {
    // A process that has ended but is not reaped yet takes the signal without effect.
    if (pidfd_send_signal_(process, SIGKILL) != 0 && errno != ESRCH) KINTRAL_RECORD_LAST_ERROR(ec, "terminate");
}

void release(native_handle_type process) noexcept {
    if (reap_if_ended(process)) {
        ::close(process);
    } else {
        released_children& r = released();
        try {
            const std::lock_guard<std::mutex> held(r.lock);
            r.pidfds.push_back(process);
        } catch (...) {
            ::close(process);  // no room to remember it: it is reaped by init when this process ends
        }
    }
    reap_released();
}

void reap_released() noexcept {
    released_children& r = released();
    const std::lock_guard<std::mutex> held(r.lock);
    auto kept = r.pidfds.begin();
    for (int pidfd : r.pidfds) {
        if (reap_if_ended(pidfd)) {
            ::close(pidfd);
        } else {
            *kept++ = pidfd;
        }
    }
    r.pidfds.erase(kept, r.pidfds.end());
}

}  // namespace kintral::process::v2::detail::launch
