// Pipe ends on Linux: reads, writes that never raise SIGPIPE, and the
// reading of two pipes at once.
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errors/error_site.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2 {

namespace {

// SIGPIPE held back from the calling thread during a write, and taken away
// if the write raised it (unless one was already pending before).
class sigpipe_held {
public:
    sigpipe_held() noexcept {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &saved_);
    }
    ~sigpipe_held() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                while (sigtimedwait(&pipe_only_, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    sigpipe_held(const sigpipe_held&) = delete;
    sigpipe_held& operator=(const sigpipe_held&) = delete;

private:
    sigset_t pipe_only_;
    sigset_t saved_;
    bool was_pending_ = false;
};

}  // namespace


void pipe_end::close() noexcept {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

std::size_t pipe_end::read_some(void* buffer, std::size_t size, system::error_code& ec) {
    ec.clear();
    for (;;) {
        const ssize_t count = ::read(handle_, buffer, size);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) {
            KINTRAL_RECORD_LAST_ERROR(ec, "read_some");
            return 0;
        }
    }
}

void pipe_end::write_all(std::string_view data, system::error_code& ec) {
    ec.clear();
    const sigpipe_held held;
    while (!data.empty()) {
        const ssize_t count = ::write(handle_, data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            KINTRAL_RECORD_LAST_ERROR(ec, "write_all");
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
}

namespace detail::launch {

namespace {

constexpr std::size_t read_chunk = 1 << 20;

// A text read in pieces: its string is grown (and zero-filled) once per
// doubling, and cut to what was read at the end.
struct growing_text {
    std::string& text;
    std::size_t used = 0;

    // Twice as large (at most half of it unused at the end), in a new
    // block that is offered huge pages before anything is written to it:
    // faulting in fresh memory page by page is most of the cost of a large
    // output. What was read is copied over after.
    void grow() {
        const std::size_t wanted = std::max(text.size() * 2, used + read_chunk);
        std::string bigger;
        bigger.reserve(wanted);
        offer_huge_pages(bigger.data(), bigger.capacity());
        bigger.resize(bigger.capacity());
        std::memcpy(bigger.data(), text.data(), used);
        text.swap(bigger);
    }

    static void offer_huge_pages(char* block, std::size_t size) {
        const std::uintptr_t huge = std::uintptr_t{2} << 20;
        const auto start = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
        const std::uintptr_t end = (start + size) & ~(huge - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }

    // One read into the free tail; false at the end of the stream.
    bool read_from(int fd, system::error_code& ec) {
        if (text.size() - used < read_chunk / 4) grow();
        for (;;) {
            const ssize_t count = ::read(fd, text.data() + used, text.size() - used);
            if (count >= 0) {
                used += static_cast<std::size_t>(count);
                return count > 0;
            }
            if (errno != EINTR) {
                KINTRAL_RECORD_LAST_ERROR(ec, "output");
                return false;
            }
        }
    }
};

}  // namespace

void read_both(pipe_end& out, pipe_end& err, std::string& out_text, std::string& err_text, system::error_code& ec) {
    pipe_end* ends[2] = {&out, &err};
    growing_text texts[2] = {{out_text, out_text.size()}, {err_text, err_text.size()}};
    for (;;) {
        pollfd entries[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (!ends[i]->is_open()) continue;
            entries[count] = pollfd{ends[i]->native_handle(), POLLIN, 0};
            which[count++] = i;
        }
        if (count == 0) break;
        if (::poll(entries, count, -1) < 0) {
            if (errno == EINTR) continue;
            KINTRAL_RECORD_LAST_ERROR(ec, "output");
            break;
        }
        for (nfds_t k = 0; k < count && !ec; ++k) {
            if (entries[k].revents == 0) continue;
            const int i = which[k];
            if (!texts[i].read_from(ends[i]->native_handle(), ec) && !ec) ends[i]->close();
        }
        if (ec) break;
    }
    out_text.resize(texts[0].used);
    err_text.resize(texts[1].used);
}

}  // namespace detail::launch

}  // namespace kintral::process::v2
