// stats on Linux: one reading of /proc/<pid>/stat per process, and the
// owner from that file's uid (the process's effective uid, as the
// kernel gives its /proc entries), so that an answer is one process's.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <kintral/process/v2/ext/stats.hpp>

#include "errors/error_site.hpp"
#include "ext/proc_reader_linux.hpp"
#include "ext/stats_fields.hpp"
#include "procfs/proc_namespace_linux.hpp"
#include "procfs/procfs_linux.hpp"
#include "procfs/unique_fd_linux.hpp"

namespace kintral::process::v2::ext {

namespace {

using detail::ext::stat_units;

std::int64_t boot_time_seconds() {
    std::FILE* file = std::fopen("/proc/stat", "re");
    if (file == nullptr) return 0;
    char line[256];
    long long seconds = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "btime %lld", &seconds) == 1) break;
    }
    std::fclose(file);
    return seconds;
}

// The machine's facts, read once: the boot time does not change.
const stat_units& units() {
    static const stat_units facts{static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)), boot_time_seconds(),
                                  static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))};
    return facts;
}

// Account names by uid, looked up once each: a table of every process
// names the same few owners again and again.
std::string user_name(uid_t uid) {
    // Most lookups ask for the owner the thread asked for last.
    thread_local uid_t last_uid = static_cast<uid_t>(-1);
    thread_local std::string last_name;
    if (uid == last_uid) return last_name;
    static std::mutex lock;
    static auto* const names = new std::unordered_map<uid_t, std::string>;
    const std::lock_guard<std::mutex> held(lock);
    if (const auto known = names->find(uid); known != names->end()) {
        last_uid = uid;
        last_name = known->second;
        return last_name;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    std::string name;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr) {
        name = found->pw_name;
    } else {
        name = std::to_string(uid);
    }
    names->emplace(uid, name);
    last_uid = uid;
    last_name = name;
    return name;
}

// One reading of /proc/<pid>/stat, and its owner. 0 or an errno value
// (ESRCH for an id without a process: none, a thread's, one released).
int read_stats(pid_type pid, process_stats& stats) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return ESRCH;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
    const detail::unique_fd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return errno == ENOENT ? ESRCH : errno;
    struct stat owner {};
    if (::fstat(file.get(), &owner) != 0) return errno;
    char text[4096];
    ssize_t got;
    do {
        got = ::pread(file.get(), text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno == ENOENT ? ESRCH : errno;  // the process was released meanwhile
    detail::stat_fields fields;
    if (!detail::parse_stat(std::string_view(text, static_cast<std::size_t>(got)), fields)) return EIO;
    if (!fields.is_process()) return ESRCH;
    stats = detail::ext::stats_from_stat(pid, fields, units());
    stats.user = user_name(owner.st_uid);
    return 0;
}

// Whether /proc is another pid namespace's, asked once per process: a
// process never changes its own pid namespace (unshare and setns change
// its children's), so only a /proc mounted anew later could change the
// answer. A forked child asks again. Asking costs as much as a third of
// a whole stats call.
int proc_of_another_namespace_once() noexcept {
    static std::atomic<pid_t> checked_for{0};
    static std::atomic<int> verdict{0};
    const pid_t self = ::getpid();
    if (checked_for.load(std::memory_order_acquire) == self) return verdict.load(std::memory_order_relaxed);
    const int answer = detail::proc_of_another_namespace();
    verdict.store(answer, std::memory_order_relaxed);
    checked_for.store(self, std::memory_order_release);
    return answer;
}

}  // namespace

process_stats stats(pid_type pid, system::error_code& ec) {
    process_stats answer;
    int error = proc_of_another_namespace_once();
    if (error == 0) error = read_stats(pid, answer);
    if (error != 0) {
        KINTRAL_RECORD_ERROR(ec, error, "stats");
        return {};
    }
    return answer;
}

process_stats stats(native_handle_type handle, system::error_code& ec) {
    pid_t pid = 0;
    int error = detail::ext::pid_of_pidfd(handle, pid);
    process_stats answer;
    if (error == 0) error = read_stats(static_cast<pid_type>(pid), answer);
    // Still held afterwards: the id was the held process's all along (an
    // unreaped process keeps it), not a later one's.
    pid_t after = 0;
    if (error == 0 && (detail::ext::pid_of_pidfd(handle, after) != 0 || after != pid)) error = ESRCH;
    if (error != 0) {
        KINTRAL_RECORD_ERROR(ec, error, "stats");
        return {};
    }
    return answer;
}

std::vector<process_stats> all_stats(system::error_code& ec) {
    if (const int error = proc_of_another_namespace_once()) {
        KINTRAL_RECORD_ERROR(ec, error, "all_stats");
        return {};
    }
    system::error_code list_ec;
    std::vector<pid_type> pids = detail::procfs::list_pids(detail::procfs::kernel_proc, list_ec);
    if (list_ec) {
        ec = list_ec;
        return {};
    }
    std::sort(pids.begin(), pids.end());
    std::vector<process_stats> table;
    table.reserve(pids.size());
    for (const pid_type pid : pids) {
        process_stats one;
        if (read_stats(pid, one) == 0) table.push_back(std::move(one));  // one that ended meanwhile is left out
    }
    return table;
}

}  // namespace kintral::process::v2::ext
