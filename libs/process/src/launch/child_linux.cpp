// Waiting for, ending and releasing a child on Linux, through its pidfd.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "detail/pidfd_linux.hpp"
#include "errors/error_site.hpp"
#include "launch_backend.hpp"
#include "spawn_plan_linux.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

// The ids of children released while they ran, reaped by id once they have
// ended. No descriptor is kept for them, and an id stays ours while its
// process is an unreaped child of ours: no other process can take it.
struct released_children {
    std::mutex lock;
    std::vector<pid_t> ids;
    std::size_t next = 0;  // where the next sweep starts
};

released_children& released() {
    static released_children* const instance = new released_children;  // outlives static destructors
    return *instance;
}

// True when the child has ended and has now been reaped, or is not ours to
// wait for any more (reaped elsewhere: ECHILD).
bool reap_if_ended(pid_t id) noexcept {
    for (;;) {
        const pid_t reaped = ::waitpid(id, nullptr, WNOHANG);
        if (reaped >= 0) return reaped == id;
        if (errno != EINTR) return true;
    }
}

// Children looked at by one sweep: with thousands released, a spawn still
// costs about the same; each is looked at again after the others.
constexpr std::size_t sweep_size = 32;

// Ready (ended) within `timeout`, never earlier: the deadline saturates
// instead of overflowing, and each poll waits the time left rounded up to
// the next millisecond (at most INT_MAX of them, then again).
int wait_ready(int pidfd, std::chrono::milliseconds timeout) noexcept {
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - start);
    const clock::time_point deadline =
        timeout >= room ? clock::time_point::max() : start + std::max(timeout, std::chrono::milliseconds(0));
    for (;;) {
        const clock::duration left = deadline - clock::now();
        int wait_ms = 0;
        if (left > clock::duration::zero()) {
            const auto rounded_up = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            wait_ms = static_cast<int>(std::min<long long>(rounded_up, INT_MAX));
        }
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0) return ready;
        if (ready < 0 && errno != EINTR) return -1;
        if (ready == 0 && wait_ms == 0) return 0;  // the deadline has passed, and it still runs
    }
}

}  // namespace

std::optional<int> wait_exit(native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                             wait_call call, system::error_code& ec) {
    if (timeout) {
        const int ready = wait_ready(process, *timeout);
        if (ready < 0) {
            record_wait_failure(call, ec);
            return std::nullopt;
        }
        if (ready == 0) return std::nullopt;
    }
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process), &info, WEXITED) != 0) {
        if (errno != EINTR) {
            record_wait_failure(call, ec);
            return std::nullopt;
        }
    }
    return static_cast<int>(exit_code_from_wait(info.si_code, info.si_status));
}

void kill(native_handle_type process, system::error_code& ec) {
    // A process that has ended but is not reaped yet takes the signal without effect.
    if (pidfd_send_signal_(process, SIGKILL) != 0 && errno != ESRCH) KINTRAL_RECORD_LAST_ERROR(ec, "terminate");
}

void kill_group(pid_type id, void*, system::error_code& ec) {
    // A group with no member left (every one ended) refuses the signal.
    if (::kill(-static_cast<pid_t>(id), SIGKILL) != 0 && errno != ESRCH) KINTRAL_RECORD_LAST_ERROR(ec, "terminate_group");
}

void release_group(void*) noexcept {}

void release(native_handle_type process, pid_type id) noexcept {
    ::close(process);
    const auto child_id = static_cast<pid_t>(id);
    if (!reap_if_ended(child_id)) {
        released_children& r = released();
        try {
            const std::lock_guard<std::mutex> held(r.lock);
            r.ids.push_back(child_id);
        } catch (...) {
            // No room to remember it: it stays a zombie until this process ends.
        }
    }
    reap_released();
}

void reap_released() noexcept {
    released_children& r = released();
    const std::lock_guard<std::mutex> held(r.lock);
    for (std::size_t looked = 0; looked < sweep_size && !r.ids.empty(); ++looked) {
        if (r.next >= r.ids.size()) r.next = 0;
        if (reap_if_ended(r.ids[r.next])) {
            r.ids[r.next] = r.ids.back();  // order does not matter
            r.ids.pop_back();
        } else {
            ++r.next;
        }
    }
}

}  // namespace kintral::process::v2::detail::launch
