#include "procfs_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "error_site.hpp"
#include "proc_text.hpp"
#include "unique_fd_linux.hpp"

namespace kintral::process::v2::detail::procfs {

namespace {

// A process that ended while we looked at it: its entry is simply absent.
bool process_gone(int error) noexcept { return error == ENOENT || error == ESRCH; }

// Reads the whole file at `path` (relative to `dir_fd`) into `text`, reusing
// its capacity. Returns 0 or the errno value of the failed call.
int read_file_at(int dir_fd, const char* path, std::string& text) {
    text.clear();
    const unique_fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        if (count == 0) return 0;
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

std::string process_path(const char* root, pid_type pid, const char* leaf) {
    std::string path = root;
    path += '/';
    path += std::to_string(pid);
    path += leaf;
    return path;
}

}  // namespace

std::vector<pid_type> list_pids(const char* root, system::error_code& ec) {
    std::vector<pid_type> pids;
    const unique_dir dir(::opendir(root));
    if (!dir) {
        KINTRAL_RECORD_LAST_ERROR(ec, "all_pids");
        return pids;
    }
    // A read error ends the walk like the end of the table does.
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_type pid = 0;
        if (parse_pid(entry->d_name, pid)) pids.push_back(pid);
    }
    return pids;
}

pid_type read_parent(const char* root, pid_type pid, system::error_code& ec) {
    std::string stat;
    const int error = read_file_at(AT_FDCWD, process_path(root, pid, "/stat").c_str(), stat);
    if (process_gone(error)) return no_parent_pid;
    if (error != 0) {
        KINTRAL_RECORD_ERROR(ec, error, "parent_pid");
        return no_parent_pid;
    }
    pid_type parent = 0;
    if (!parse_stat_parent(stat, parent)) {
        KINTRAL_RECORD_ERROR(ec, EBADMSG, "parent_pid");
        return no_parent_pid;
    }
    return parent;
}

std::vector<pid_type> scan_children(const char* root, pid_type pid, system::error_code& ec) {
    std::vector<pid_type> children;
    const unique_dir dir(::opendir(root));
    if (!dir) {
        KINTRAL_RECORD_LAST_ERROR(ec, "child_pids");
        return children;
    }
    std::string stat;  // reused: one buffer for the whole scan
    std::string path;
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_type candidate = 0;
        if (!parse_pid(entry->d_name, candidate)) continue;
        path = entry->d_name;
        path += "/stat";
        const int error = read_file_at(::dirfd(dir.get()), path.c_str(), stat);
        if (process_gone(error)) continue;
        if (error != 0) {
            KINTRAL_RECORD_ERROR(ec, error, "child_pids");
            return {};
        }
        pid_type parent = 0;
        if (!parse_stat_parent(stat, parent)) {
            KINTRAL_RECORD_ERROR(ec, EBADMSG, "child_pids");
            return {};
        }
        if (parent == pid) children.push_back(candidate);
    }
    return children;
}

std::vector<pid_type> list_children(const char* root, pid_type pid, system::error_code& ec) {
    // No process has id 0, yet the first processes record 0 as their parent.
    if (pid == 0) return scan_children(root, pid, ec);

    const unique_dir tasks(::opendir(process_path(root, pid, "/task").c_str()));
    if (!tasks) {
        const int error = errno;
        if (!process_gone(error)) KINTRAL_RECORD_ERROR(ec, error, "child_pids");
        return {};
    }
    // Each thread keeps the list of the processes it started; together they
    // are the children of the process.
    std::vector<pid_type> children;
    std::string text;
    std::string path;
    while (const dirent* entry = ::readdir(tasks.get())) {
        pid_type thread = 0;
        if (!parse_pid(entry->d_name, thread)) continue;
        path = entry->d_name;
        path += "/children";
        const int error = read_file_at(::dirfd(tasks.get()), path.c_str(), text);
        if (error == ENOENT) {
            struct stat thread_dir;
            const bool thread_alive = ::fstatat(::dirfd(tasks.get()), entry->d_name, &thread_dir, 0) == 0;
            if (thread_alive) return scan_children(root, pid, ec);  // kernel keeps no such lists
            continue;
        }
        if (process_gone(error)) continue;
        if (error != 0) {
            KINTRAL_RECORD_ERROR(ec, error, "child_pids");
            return {};
        }
        if (!parse_pid_list(text, children)) {
            KINTRAL_RECORD_ERROR(ec, EBADMSG, "child_pids");
            return {};
        }
    }
    return children;
}

}  // namespace kintral::process::v2::detail::procfs
