// Pipe ends on Linux: reads, writes that never raise SIGPIPE, and the
// reading of two pipes at once.
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

// How much of the user's pipe budget (pipe-user-pages-soft, 64 MiB by
// default) this process's enlarged pipes may hold at once: beyond the soft
// limit every new pipe of the user, in any process, is cut to one page.
constexpr std::size_t enlarged_pipe_size = 1 << 20;
constexpr int max_enlarged_pipes = 8;  // 8 MiB, an eighth of the default budget
std::atomic<int> enlarged_pipes{0};

// A pipe enlarged while its output is read, given back when reading ends.
class pipe_enlargement {
public:
    // Once a stream has brought this much, more is likely: fewer switches
    // between writer and reader pay for the larger pipe.
    static constexpr std::size_t worth_it_after = 1 << 20;

    void consider(int fd, std::size_t read_so_far) noexcept {
        if (tried_ || read_so_far < worth_it_after) return;
        tried_ = true;
        if (enlarged_pipes.fetch_add(1) >= max_enlarged_pipes) {
            enlarged_pipes.fetch_sub(1);
            return;
        }
        held_ = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(enlarged_pipe_size)) >= 0;
        if (!held_) enlarged_pipes.fetch_sub(1);
    }
    void end() noexcept {
        if (held_) enlarged_pipes.fetch_sub(1);
        held_ = false;
    }
    ~pipe_enlargement() { end(); }

private:
    bool tried_ = false;
    bool held_ = false;
};

// Fresh memory for a large output, one huge page (aligned to it, so that
// the kernel can give one) offered before anything is written to it:
// faulting in fresh memory page by page is much of the cost.
class mapped_block {
public:
    static constexpr std::size_t huge_page = std::size_t{2} << 20;

    explicit mapped_block(std::size_t size) noexcept : size_(size) {
        // Mapped larger, then trimmed to an aligned block.
        void* mapped = ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
        if (aligned > start) ::munmap(mapped, aligned - start);
        const std::uintptr_t tail = start + size + huge_page - (aligned + size);
        if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        data_ = reinterpret_cast<char*>(aligned);
        ::madvise(data_, size, MADV_HUGEPAGE);
    }
    mapped_block(mapped_block&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_), used(other.used) {}
    mapped_block(const mapped_block&) = delete;
    mapped_block& operator=(const mapped_block&) = delete;
    mapped_block& operator=(mapped_block&&) = delete;
    ~mapped_block() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    char* data() const noexcept { return data_; }
    std::size_t free() const noexcept { return size_ - used; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;

public:
    std::size_t used = 0;
};

void offer_huge_pages(char* block, std::size_t size) noexcept {
    const std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (start + size) & ~(huge - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// A text read in pieces. Up to small_text it grows in its string as appends
// grow strings; past it, what follows is read straight into mapped blocks of
// one huge page, and at the end the string is made once at its final size,
// each block given back as soon as it is copied: the memory held never
// exceeds the text, one block and the first MiB, and the string's capacity
// fits its size.
class growing_text {
public:
    static constexpr std::size_t small_text = 1 << 20;
    static constexpr std::size_t block_size = mapped_block::huge_page;

    explicit growing_text(std::string& text) : text_(text), size_(text.size()) {}

    // One read; false at the end of the stream or on failure.
    bool read_from(int fd, char* scratch, std::size_t scratch_size, system::error_code& ec) {
        if (blocks_.empty() && text_.size() + scratch_size <= small_text) {
            const std::size_t count = read_once(fd, scratch, scratch_size, ec);
            text_.append(scratch, count);
            size_ += count;
            return count > 0;
        }
        if (blocks_.empty() || blocks_.back().free() == 0) {
            mapped_block block(block_size);
            if (!block) {
                KINTRAL_RECORD_ERROR(ec, ENOMEM, "output");
                return false;
            }
            blocks_.push_back(std::move(block));
        }
        mapped_block& block = blocks_.back();
        const std::size_t count = read_once(fd, block.data() + block.used, block.free(), ec);
        block.used += count;
        size_ += count;
        return count > 0;
    }

    std::size_t size() const noexcept { return size_; }

    // The text whole in its string, with no more room than it needs.
    void finish() {
        if (blocks_.empty()) {
            if (text_.capacity() - text_.size() > text_.size() / 8 + 16) text_.shrink_to_fit();
            return;
        }
        std::string whole;
        whole.reserve(size());
        offer_huge_pages(whole.data(), whole.capacity());
        whole.append(text_);
        std::string().swap(text_);
        for (mapped_block& block : blocks_) {
            whole.append(block.data(), block.used);
            mapped_block spent(std::move(block));  // unmapped here, before the next is copied
        }
        blocks_.clear();
        text_.swap(whole);
    }

private:
    static std::size_t read_once(int fd, char* into, std::size_t size, system::error_code& ec) {
        for (;;) {
            const ssize_t count = ::read(fd, into, size);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) {
                KINTRAL_RECORD_LAST_ERROR(ec, "output");
                return 0;
            }
        }
    }

    std::string& text_;
    std::size_t size_;  // read so far, in the string and the blocks
    std::vector<mapped_block> blocks_;
};

}  // namespace

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// before it; -1 for none.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return milliseconds > 86400000 ? 86400000 : static_cast<int>(milliseconds);  // a day at a time
}

bool read_both(pipe_end& out, pipe_end& err, std::string& out_text, std::string& err_text, system::error_code& ec,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
    pipe_end* ends[2] = {&out, &err};
    growing_text texts[2] = {growing_text(out_text), growing_text(err_text)};
    pipe_enlargement enlargements[2];
    constexpr std::size_t scratch_size = 64 * 1024;  // a whole default pipe
    const std::unique_ptr<char[]> scratch(new char[scratch_size]);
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
        const int polled = ::poll(entries, count, poll_timeout(deadline));
        if (polled < 0) {
            if (errno == EINTR) continue;
            KINTRAL_RECORD_LAST_ERROR(ec, "output");
            break;
        }
        if (polled == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
            texts[0].finish();
            texts[1].finish();
            return false;
        }
        for (nfds_t k = 0; k < count && !ec; ++k) {
            if (entries[k].revents == 0) continue;
            const int i = which[k];
            const int fd = ends[i]->native_handle();
            if (!texts[i].read_from(fd, scratch.get(), scratch_size, ec) && !ec) {
                ends[i]->close();
                enlargements[i].end();
            } else {
                enlargements[i].consider(fd, texts[i].size());
            }
        }
        if (ec) break;
    }
    texts[0].finish();
    texts[1].finish();
    return true;
}

}  // namespace detail::launch

}  // namespace kintral::process::v2
