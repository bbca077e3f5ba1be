#include "proc_reader_linux.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "detail/pidfd_linux.hpp"
#include "procfs/proc_file_linux.hpp"
#include "procfs/procfs_linux.hpp"
#include "procfs/unique_fd_linux.hpp"

namespace kintral::process::v2::detail::ext {

namespace {

// The pidfs information ioctl (Linux 6.13), in its first, 64-byte form.
struct pidfd_info {
    std::uint64_t mask;
    std::uint64_t cgroupid;
    std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    std::uint32_t spare;
};
static_assert(sizeof(pidfd_info) == 64);
constexpr unsigned long pidfd_get_info = _IOWR(0xFF, 11, pidfd_info);
constexpr std::uint64_t pidfd_info_pid = 1;

// Readings of a process caught in the middle of exec before giving up, and
// the longest pause between two of them: some 15 ms in all.
constexpr int max_readings = 20;
constexpr long max_pause_ns = 1'000'000;

// Older kernels: the "Pid:" line of the descriptor's fdinfo, -1 once the
// process is released.
int pid_from_fdinfo(int pidfd, pid_t& pid) noexcept {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
    const unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? EBADF : errno;
    char text[1024];
    const ssize_t count = ::read(fd.get(), text, sizeof text - 1);
    if (count < 0) return errno;
    text[count] = '\0';
    const char* line = std::strstr(text, "\nPid:");
    if (line == nullptr) return EBADF;
    const long value = std::strtol(line + 5, nullptr, 10);
    if (value <= 0) return ESRCH;  // released, or outside our pid namespace
    pid = static_cast<pid_t>(value);
    return 0;
}

const char* entry_name(proc_entry entry) noexcept {
    switch (entry) {
    case proc_entry::command_line: return "cmdline";
    case proc_entry::environment: return "environ";
    case proc_entry::executable: return "exe";
    case proc_entry::directory: return "cwd";
    }
    return "";
}

// "/proc/<pid>/<leaf>", written without the cost of a formatted print.
struct proc_path {
    char text[48];

    proc_path(pid_t pid, const char* leaf) noexcept {
        char digits[12];
        int count = 0;
        auto value = static_cast<unsigned>(pid);
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char* out = text;
        for (const char c : {'/', 'p', 'r', 'o', 'c', '/'}) *out++ = c;
        while (count > 0) *out++ = digits[--count];
        *out++ = '/';
        const std::size_t leaf_size = std::strlen(leaf);
        std::memcpy(out, leaf, leaf_size + 1);
    }
};

int read_stat(pid_t pid, std::string& text, stat_fields& fields) {
    if (const int error = read_file_at(AT_FDCWD, proc_path(pid, "stat").text, text)) return error;
    return parse_stat(text, fields) ? 0 : EBADMSG;
}

// How much room the next reading wants once `buffer` has come back full:
// what stat says the strings span (when we may see it), else eight times
// as much as before, so that a large file is read a few times at most.
std::size_t next_capacity(pid_t pid, proc_entry entry, const proc_buffer& buffer) {
    std::string text;
    stat_fields fields;
    std::size_t wanted = 0;
    if (read_stat(pid, text, fields) == 0) {
        const std::uint64_t start = entry == proc_entry::command_line ? fields.arg_start : fields.env_start;
        const std::uint64_t end = entry == proc_entry::command_line ? fields.arg_end : fields.env_end;
        if (end > start) wanted = static_cast<std::size_t>(end - start) + 4096;  // it may grow meanwhile
    }
    return std::max(wanted, buffer.capacity() * 8);
}

// The whole file in one system call: the kernel serves one read from one
// program's memory. A reading that fills the buffer is made again from 0
// into a larger one.
int read_file_once(pid_t pid, proc_entry entry, proc_buffer& buffer) {
    const unique_fd fd(::open(proc_path(pid, entry_name(entry)).text, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    for (;;) {
        const ssize_t count = ::pread(fd.get(), buffer.data(), buffer.capacity(), 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (static_cast<std::size_t>(count) < buffer.capacity()) {
            buffer.set_size(static_cast<std::size_t>(count));
            return 0;
        }
        buffer.reserve_fresh(next_capacity(pid, entry, buffer));
    }
}

int read_link_once(pid_t pid, proc_entry entry, proc_buffer& buffer) {
    const proc_path path(pid, entry_name(entry));
    for (;;) {
        const ssize_t count = ::readlink(path.text, buffer.data(), buffer.capacity());
        if (count < 0) return errno;
        if (static_cast<std::size_t>(count) < buffer.capacity()) {
            buffer.set_size(static_cast<std::size_t>(count));
            return 0;
        }
        buffer.reserve_fresh(buffer.capacity() * 2);  // possibly cut: again, larger
    }
}

int read_once(pid_t pid, proc_entry entry, proc_buffer& buffer) {
    buffer.set_size(0);
    return is_link(entry) ? read_link_once(pid, entry, buffer) : read_file_once(pid, entry, buffer);
}

// Still the process that the pidfd was opened for: signal 0 through the
// pidfd fails with ESRCH once it has been released. EPERM says it lives.
bool still_held(int pidfd) noexcept { return pidfd_send_signal_(pidfd, 0) == 0 || errno == EPERM; }

void pause_before_reading(int reading) noexcept {
    const long pause_ns = std::min(max_pause_ns, 20'000L << std::min(reading, 10));
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
}

// Readings while `pidfd` holds process `pid`: each one, and the stat that
// judges an empty or failed one, counts only if the process is still held
// after it, since until then no other process can have the id.
int read_held(int pidfd, pid_t pid, proc_entry entry, proc_buffer& buffer) {
    std::string stat_text;
    for (int reading = 0;; ++reading) {
        const int read_error = read_once(pid, entry, buffer);
        if (!still_held(pidfd)) return ESRCH;
        if (read_error == 0 && buffer.size() != 0) return 0;
        stat_fields stat;
        const int stat_error = read_stat(pid, stat_text, stat);
        if (!still_held(pidfd)) return ESRCH;
        const judged_reading judged = judge_reading(entry, read_error, stat_error, stat);
        switch (judged.verdict) {
        case reading_verdict::answer_empty:
            buffer.set_size(0);
            return 0;
        case reading_verdict::fail:
            // A process held yet without its files: not the kernel's /proc.
            if (judged.error == ESRCH || judged.error == ENOENT) {
                if (procfs::check_tree(procfs::kernel_proc) != 0) return EMEDIUMTYPE;
            }
            return judged.error;
        case reading_verdict::read_again: break;
        }
        if (reading + 1 == max_readings) return EAGAIN;
        pause_before_reading(reading);
    }
}

}  // namespace

void proc_buffer::free_deleter::operator()(char* block) const noexcept { std::free(block); }

void proc_buffer::reserve_fresh(std::size_t capacity) {
    if (capacity <= capacity_) return;
    heap_.reset();  // nothing of it is kept: the next reading starts from 0
    const std::size_t room = (capacity / 8 + alignof(char*) - 1) / alignof(char*) * alignof(char*);
    auto* block = static_cast<char*>(std::malloc(room + capacity));
    if (block == nullptr) throw std::bad_alloc();
    heap_.reset(block);
    room_in_front_ = room;
    data_ = block + room;
    capacity_ = capacity;
    size_ = 0;
}

char* proc_buffer::release_block(std::size_t& room_in_front) noexcept {
    room_in_front = room_in_front_;
    data_ = local_;
    capacity_ = sizeof local_;
    size_ = 0;
    room_in_front_ = 0;
    return heap_.release();
}

int pid_of_pidfd(int pidfd, pid_t& pid) noexcept {
    pidfd_info info{};
    info.mask = pidfd_info_pid;
    if (::ioctl(pidfd, pidfd_get_info, &info) == 0) {
        pid = static_cast<pid_t>(info.pid);
        return pid > 0 ? 0 : ESRCH;
    }
    if (errno == ESRCH || errno == EBADF) return errno;
    return pid_from_fdinfo(pidfd, pid);
}

// An id that names a process, not one of its other threads: a thread-group
// leader's own id is in its group (signal 0 checks that and sends nothing;
// EPERM says it exists). /proc answers for thread ids too.
bool names_a_process(pid_t pid) noexcept {
    return ::syscall(SYS_tgkill, pid, pid, 0) == 0 || errno == EPERM;
}

// One system call answers for the process that had the id at that moment
// (and tgkill refuses an id that no process has, a thread's included). An
// empty or failed reading needs the pidfd that tells why.
int read_by_pid(pid_type pid, proc_entry entry, proc_buffer& buffer) {
    if (!pid_fits_pid_t(pid)) return ESRCH;
    const auto id = static_cast<pid_t>(pid);
    if (read_once(id, entry, buffer) == 0 && buffer.size() != 0 && names_a_process(id)) return 0;
    const unique_fd pidfd(open_pidfd(pid));
    if (!pidfd) return errno;
    return read_held(pidfd.get(), id, entry, buffer);
}

int read_by_handle(int pidfd, proc_entry entry, proc_buffer& buffer) {
    pid_t pid = 0;
    if (const int error = pid_of_pidfd(pidfd, pid)) return error;
    return read_held(pidfd, pid, entry, buffer);
}

}  // namespace kintral::process::v2::detail::ext
