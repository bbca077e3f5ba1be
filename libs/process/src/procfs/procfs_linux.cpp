#include "procfs/procfs_linux.hpp"
#include "procfs/proc_namespace_linux.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "errors/error_site.hpp"
#include "procfs/proc_file_linux.hpp"
#include "procfs/proc_text.hpp"
#include "procfs/unique_fd_linux.hpp"

namespace kintral::process::v2::detail::procfs {

namespace {

// A process that ended while we looked at it: its entry is simply absent.
bool process_gone(int error) noexcept { return error == ENOENT || error == ESRCH; }

// Passes over a multi-threaded process's children lists before giving up on
// them for the full scan.
constexpr int max_children_passes = 4;

std::string process_path(const char* root, pid_type pid, const char* leaf) {
    std::string path = root;
    path += '/';
    path += std::to_string(pid);
    path += leaf;
    return path;
}


pid_type own_pid() noexcept { return static_cast<pid_type>(::getpid()); }

enum class stat_result { read, gone, failed };

// One reading of the stat of the task at `path` (relative to `dir_fd`);
// `error` is set when it cannot be read or parsed.
stat_result read_stat_once(int dir_fd, const std::string& path, std::string& text, stat_fields& fields,
                           int& error) {
    error = read_file_at(dir_fd, path.c_str(), text);
    if (process_gone(error)) return stat_result::gone;
    if (error != 0) return stat_result::failed;
    if (!parse_stat(text, fields)) {
        error = EBADMSG;
        return stat_result::failed;
    }
    return fields.is_process() ? stat_result::read : stat_result::gone;
}

// The stat of a process, or gone. The kernel reads a task's state before
// its parent, and gives parent 0 once the task's signal handlers are gone:
// a zombie reaped between the two shows state Z with parent 0. The state is
// already X by then, so a second reading of such an answer tells a process
// being released (X, or no entry) from one whose parent really reads 0
// (init, kthreadd, a process whose parent lies outside this pid namespace).
stat_result read_stat_at(int dir_fd, const std::string& path, std::string& text, stat_fields& fields,
                         int& error) {
    const stat_result first = read_stat_once(dir_fd, path, text, fields, error);
    if (first != stat_result::read || fields.parent != 0) return first;
    return read_stat_once(dir_fd, path, text, fields, error);
}

// The numeric entries of an open directory, read from its start. Read with
// getdents64 into a buffer on the stack: a task directory is read up to
// twice per pass, and opendir's heap buffer and extra calls would double the
// cost of the common case.
bool list_ids(int dir_fd, bool rewind, std::vector<pid_type>& ids) {
    ids.clear();
    if (rewind && ::lseek(dir_fd, 0, SEEK_SET) != 0) return false;
    alignas(dirent64) char buffer[4096];
    for (;;) {
        const ssize_t bytes = ::getdents64(dir_fd, buffer, sizeof buffer);
        if (bytes == 0) return true;
        if (bytes < 0) return errno == ENOENT;  // the process ended: no threads
        for (ssize_t offset = 0; offset < bytes;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            pid_type id = 0;
            if (parse_pid(entry->d_name, id)) ids.push_back(id);
            offset += entry->d_reclen;
        }
    }
}

// The number of threads a task directory has now: procfs gives it a link
// count of 2 plus that number. One call, cheaper than listing it again.
std::size_t thread_count(int task_dir) noexcept {
    struct stat info;
    if (::fstat(task_dir, &info) != 0 || info.st_nlink < 2) return 0;
    return static_cast<std::size_t>(info.st_nlink - 2);
}

enum class lists_result { read, absent, failed };

// Appends the children lists of `threads` (entries of `task_dir`). They are
// read last thread first: a thread that exits hands its children to the
// first live thread, which this order reads later.
lists_result read_children_lists(int task_dir, const std::vector<pid_type>& threads,
                                 std::vector<pid_type>& children, int& error) {
    std::string text;
    std::string path;
    for (auto thread = threads.rbegin(); thread != threads.rend(); ++thread) {
        path = std::to_string(*thread);
        path += "/children";
        error = read_file_at(task_dir, path.c_str(), text);
        if (error == ENOENT) {
            struct stat thread_dir;
            const bool thread_alive = ::fstatat(task_dir, std::to_string(*thread).c_str(), &thread_dir, 0) == 0;
            if (thread_alive) return lists_result::absent;  // the kernel keeps no such lists
            continue;
        }
        if (process_gone(error)) continue;
        if (error != 0) return lists_result::failed;
        if (!parse_pid_list(text, children)) {
            error = EBADMSG;
            return lists_result::failed;
        }
    }
    return lists_result::read;
}

std::vector<pid_type> sorted(std::vector<pid_type> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The kernel's /proc of another pid namespace: its ids are not this
// process's (trees of the tests are never checked).
int namespace_error(const tree& proc) noexcept {
    return proc.must_be_procfs ? proc_of_another_namespace(proc.root) : 0;
}

}  // namespace

// 0 when the tree's answers can be trusted, else the errno value that says
// why not. Called only where an answer looks empty, so that the common path
// pays nothing for it.
int check_tree(const tree& proc) noexcept {
    if (!proc.must_be_procfs) return 0;
    struct statfs info;
    if (::statfs(proc.root, &info) != 0) return errno;
    return info.f_type == PROC_SUPER_MAGIC ? 0 : EMEDIUMTYPE;
}

std::vector<pid_type> list_pids(const tree& proc, system::error_code& ec) {
    std::vector<pid_type> pids;
    if (const int elsewhere = namespace_error(proc)) {
        KINTRAL_RECORD_ERROR(ec, elsewhere, "all_pids");
        return pids;
    }
    const unique_dir dir(::opendir(proc.root));
    if (!dir) {
        KINTRAL_RECORD_LAST_ERROR(ec, "all_pids");
        return pids;
    }
    const pid_type self = own_pid();
    bool saw_self = false;
    // A read error ends the walk like the end of the table does.
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_type pid = 0;
        if (!parse_pid(entry->d_name, pid)) continue;
        pids.push_back(pid);
        saw_self = saw_self || pid == self;
    }
    if (!saw_self) {
        if (const int error = check_tree(proc)) {
            KINTRAL_RECORD_ERROR(ec, error, "all_pids");
            return {};
        }
    }
    return pids;
}

pid_type read_parent(const tree& proc, pid_type pid, system::error_code& ec) {
    if (const int elsewhere = namespace_error(proc)) {
        KINTRAL_RECORD_ERROR(ec, elsewhere, "parent_pid");
        return no_parent_pid;
    }
    std::string text;
    stat_fields fields;
    int error = 0;
    switch (read_stat_at(AT_FDCWD, process_path(proc.root, pid, "/stat"), text, fields, error)) {
    case stat_result::read:
        return fields.parent;
    case stat_result::gone:
        if (error == 0) return no_parent_pid;  // a thread's id, or a process being released
        if (const int bad_tree = check_tree(proc)) KINTRAL_RECORD_ERROR(ec, bad_tree, "parent_pid");
        return no_parent_pid;
    case stat_result::failed:
        break;
    }
    KINTRAL_RECORD_ERROR(ec, error, "parent_pid");
    return no_parent_pid;
}

std::vector<pid_type> scan_children(const tree& proc, pid_type pid, system::error_code& ec) {
    std::vector<pid_type> children;
    const unique_dir dir(::opendir(proc.root));
    if (!dir) {
        KINTRAL_RECORD_LAST_ERROR(ec, "child_pids");
        return children;
    }
    const pid_type self = own_pid();
    bool saw_self = false;
    std::string text;  // reused: one buffer for the whole scan
    std::string path;
    stat_fields fields;
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_type candidate = 0;
        if (!parse_pid(entry->d_name, candidate)) continue;
        saw_self = saw_self || candidate == self;
        path = entry->d_name;
        path += "/stat";
        int error = 0;
        switch (read_stat_at(::dirfd(dir.get()), path, text, fields, error)) {
        case stat_result::read:
            if (fields.parent == pid) children.push_back(candidate);
            break;
        case stat_result::gone:
            break;
        case stat_result::failed:
            // An entry that cannot be read (hidepid=1) may be a child: the
            // answer would be incomplete, so the query fails.
            KINTRAL_RECORD_ERROR(ec, error, "child_pids");
            return {};
        }
    }
    if (!saw_self) {
        if (const int error = check_tree(proc)) {
            KINTRAL_RECORD_ERROR(ec, error, "child_pids");
            return {};
        }
    }
    return children;
}

std::vector<pid_type> list_children(const tree& proc, pid_type pid, system::error_code& ec) {
    if (const int elsewhere = namespace_error(proc)) {
        KINTRAL_RECORD_ERROR(ec, elsewhere, "child_pids");
        return {};
    }
    // No process has id 0, yet the first processes record 0 as their parent.
    if (pid == 0) return scan_children(proc, pid, ec);

    const unique_fd tasks(::open(process_path(proc.root, pid, "/task").c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks) {
        const int error = errno;
        if (!process_gone(error)) {
            KINTRAL_RECORD_ERROR(ec, error, "child_pids");
        } else if (const int bad_tree = check_tree(proc)) {
            KINTRAL_RECORD_ERROR(ec, bad_tree, "child_pids");
        }
        return {};
    }
    // Each thread keeps the list of the processes it started; together they
    // are the children of the process. A thread that exits during the read
    // moves its children to another thread's list, so a pass counts only when
    // the threads stayed the same around it, and, with several threads, when
    // a second pass agrees with it.
    std::vector<pid_type> threads;
    std::vector<pid_type> threads_after;
    std::vector<pid_type> children;
    std::vector<pid_type> previous_pass;
    bool have_previous_pass = false;
    for (int pass = 0; pass < max_children_passes; ++pass) {
        if (!list_ids(tasks.get(), pass > 0, threads)) break;
        if (threads.empty()) return {};  // the process ended
        if (pass == 0 && !(threads.size() == 1 && threads[0] == pid)) {
            // Several threads: `pid` may be one of them rather than the process.
            std::string text;
            stat_fields fields;
            int error = 0;
            switch (read_stat_at(AT_FDCWD, process_path(proc.root, pid, "/stat"), text, fields, error)) {
            case stat_result::read:
                break;
            case stat_result::gone:
                return {};
            case stat_result::failed:
                KINTRAL_RECORD_ERROR(ec, error, "child_pids");
                return {};
            }
        }
        children.clear();
        int error = 0;
        switch (read_children_lists(tasks.get(), threads, children, error)) {
        case lists_result::read:
            break;
        case lists_result::absent:
            return scan_children(proc, pid, ec);
        case lists_result::failed:
            KINTRAL_RECORD_ERROR(ec, error, "child_pids");
            return {};
        }
        if (threads.size() == 1) {
            // Its children can only have moved to a thread that is still there.
            if (thread_count(tasks.get()) == 1) return children;
            continue;
        }
        if (!list_ids(tasks.get(), true, threads_after)) break;
        if (threads_after != threads) continue;
        std::vector<pid_type> this_pass = sorted(children);
        if (have_previous_pass && this_pass == previous_pass) return children;
        previous_pass = std::move(this_pass);
        have_previous_pass = true;
    }
    return scan_children(proc, pid, ec);
}

}  // namespace kintral::process::v2::detail::procfs
