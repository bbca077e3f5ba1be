#include "proc_reader_linux.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../detail/pidfd_linux.hpp"
#include "../proc_text.hpp"
#include "../procfs_linux.hpp"
#include "../unique_fd_linux.hpp"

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
    case proc_entry::cmdline: return "cmdline";
    case proc_entry::environ: return "environ";
    case proc_entry::exe: return "exe";
    case proc_entry::cwd: return "cwd";
    }
    return "";
}

bool is_link(proc_entry entry) noexcept { return entry == proc_entry::exe || entry == proc_entry::cwd; }

// The kernel fills every read of these files as far as the text goes (stat,
// cmdline and environ alike), so a read that comes back short has reached
// the end: the read that would return 0 is saved.
int read_file(const char* path, std::string& data) {
    const unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    data.resize(4096);
    std::size_t used = 0;
    for (;;) {
        const ssize_t count = ::read(fd.get(), data.data() + used, data.size() - used);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        used += static_cast<std::size_t>(count);
        if (used < data.size()) break;
        data.resize(data.size() * 2);
    }
    data.resize(used);
    return 0;
}

int read_link(const char* path, std::string& data) {
    data.resize(256);
    for (;;) {
        const ssize_t count = ::readlink(path, data.data(), data.size());
        if (count < 0) return errno;
        if (static_cast<std::size_t>(count) < data.size()) {
            data.resize(static_cast<std::size_t>(count));
            return 0;
        }
        data.resize(data.size() * 2);  // possibly cut: try again larger
    }
}

// What /proc/<pid>/stat says of a task whose files look missing or empty.
struct task_state {
    bool readable = false;       // the stat file could be read and parsed
    bool ended = false;          // a zombie, or being released
    bool kernel_thread = false;  // runs no program: no memory, no executable
};

task_state read_task_state(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string stat;
    task_state state;
    if (read_file(path, stat) != 0) return state;
    stat_fields fields;
    if (!parse_stat(stat, fields)) return state;
    state.readable = true;
    state.ended = fields.state == 'Z' || fields.released();
    // The task's flags, field 9, six fields after the state; PF_KTHREAD.
    const char* cursor = stat.c_str() + stat.rfind(')') + 2;
    for (int field = 3; field < 9 && cursor != nullptr; ++field) {
        cursor = std::strchr(cursor, ' ');
        if (cursor != nullptr) ++cursor;
    }
    state.kernel_thread = cursor != nullptr && (std::strtoul(cursor, nullptr, 10) & 0x00200000u) != 0;
    return state;
}

// Still the process that the pidfd was opened for: signal 0 through the
// pidfd fails with ESRCH once it has been released. EPERM says it lives.
bool still_held(int pidfd) noexcept { return pidfd_send_signal_(pidfd, 0) == 0 || errno == EPERM; }

}  // namespace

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

int read_held(int pidfd, pid_t pid, proc_entry entry, std::string& data) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), entry_name(entry));
    const int error = is_link(entry) ? read_link(path, data) : read_file(path, data);
    if (!still_held(pidfd)) return ESRCH;
    const bool looks_missing = error == ENOENT || error == ESRCH || (error == 0 && data.empty());
    if (!looks_missing) {
        if (error != 0) data.clear();
        return error;
    }
    // Only here, where something is missing, is the task's state read.
    const task_state state = read_task_state(pid);
    if (!state.readable) return procfs::check_tree(procfs::kernel_proc) == 0 ? ESRCH : EMEDIUMTYPE;
    if (state.ended) return ESRCH;
    // A kernel thread's command line and environment are empty; it has no
    // executable (ENOENT).
    if (state.kernel_thread && !is_link(entry)) {
        data.clear();
        return 0;
    }
    if (error == ENOENT && procfs::check_tree(procfs::kernel_proc) != 0) return EMEDIUMTYPE;
    if (error != 0) data.clear();
    return error;
}

int read_by_pid(pid_type pid, proc_entry entry, std::string& data) {
    const unique_fd pidfd(open_pidfd(pid));
    if (!pidfd) return errno;
    return read_held(pidfd.get(), static_cast<pid_t>(pid), entry, data);
}

int read_by_handle(int pidfd, proc_entry entry, std::string& data) {
    pid_t pid = 0;
    if (const int error = pid_of_pidfd(pidfd, pid)) return error;
    return read_held(pidfd, pid, entry, data);
}

}  // namespace kintral::process::v2::detail::ext
