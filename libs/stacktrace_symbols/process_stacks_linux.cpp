// Stacks of another process on Linux: every task seized with PTRACE_SEIZE
// and stopped with PTRACE_INTERRUPT, all of them before any is walked; the
// tasks handed to libdwfl as stopped already (assume_ptrace_stopped), which
// unwinds them; every task let go on every path; names found after that,
// from the target's modules, while no thread of it waits for us.
#include <dirent.h>
#include <elfutils/libdwfl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <kintral/stacktrace/process_stacks.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/error_site.hpp"
#include "procfs/proc_namespace_linux.hpp"
#include "symbols_session_linux.hpp"

namespace kintral::stacktrace {

namespace {

std::string task_path(pid_t pid, pid_t tid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + file;
}

std::vector<pid_t> tasks_of(pid_t pid) {
    std::vector<pid_t> tasks;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return tasks;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') tasks.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    ::closedir(directory);
    return tasks;
}

// The tracer of `pid`, 0 for none, -1 when its status cannot be read.
long tracer_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return -1;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10);
    }
    return 0;
}

// What stat says of the process: its state letter, and whether it is a
// kernel thread (PF_KTHREAD); false when it cannot be read.
bool read_state(pid_t pid, char& state, bool& kernel_thread) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    state = text[close + 2];
    // Field 9, the flags, is the seventh after the state.
    std::size_t at = close + 2;
    for (int field = 3; field < 9 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
    kernel_thread = at != std::string::npos && (std::strtoull(text.c_str() + at + 1, nullptr, 10) & 0x00200000u) != 0;
    return true;
}

std::string name_of(pid_t pid, pid_t tid) {
    std::ifstream comm(task_path(pid, tid, "comm"));
    std::string name;
    std::getline(comm, name);
    return name;
}

// The tasks seized and stopped; every one let go when it goes.
class stopped_tasks {
public:
    stopped_tasks() = default;
    stopped_tasks(const stopped_tasks&) = delete;
    stopped_tasks& operator=(const stopped_tasks&) = delete;
    ~stopped_tasks() {
        for (const pid_t tid : seized_) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }

    // 0, or the errno of a seize that failed for a reason other than the
    // task's end (which leaves it out).
    int seize_all(pid_t pid) {
        // Threads made while the others are seized are seized in a next round.
        for (int round = 0; round < 16; ++round) {
            bool any_new = false;
            for (const pid_t tid : tasks_of(pid)) {
                if (seized_.count(tid) != 0) continue;
                any_new = true;
                if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                    if (errno == ESRCH) continue;  // ended meanwhile
                    return errno;
                }
                seized_.insert(tid);
                if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) continue;
                int status = 0;
                while (::waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
                }
            }
            if (!any_new) return 0;
        }
        return 0;
    }
    const std::set<pid_t>& tasks() const { return seized_; }

private:
    std::set<pid_t> seized_;
};

struct dwfl_deleter {
    void operator()(Dwfl* session) const noexcept { dwfl_end(session); }
};

struct raw_frame {
    Dwarf_Addr pc;
    bool activation;
};

struct walked_thread {
    pid_t tid;
    std::vector<raw_frame> frames;
    bool walked = false;
};

int record_frame(Dwfl_Frame* state, void* argument) {
    auto* frames = static_cast<std::vector<raw_frame>*>(argument);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
    frames->push_back({pc, activation});
    return frames->size() < 1024 ? DWARF_CB_OK : DWARF_CB_ABORT;
}

// One libdwfl session at a time: its global error state and its callbacks
// are shared, and traced tasks answer only the thread that seized them.
std::mutex walks;

}  // namespace

std::vector<thread_stack> stacks_of_process(std::uint64_t pid_value, system::error_code& ec) {
    ec.clear();
    if (pid_value == 0 || pid_value > 0x7FFFFFFF) {
        KINTRAL_RECORD_ERROR(ec, ESRCH, "stacks_of_process");
        return {};
    }
    const auto pid = static_cast<pid_t>(pid_value);
    // /proc of another pid namespace would name another process than `pid`.
    if (const int elsewhere = kintral::process::v2::detail::proc_of_another_namespace()) {
        KINTRAL_RECORD_ERROR(ec, elsewhere, "stacks_of_process");
        return {};
    }
    if (pid == ::getpid()) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "stacks_of_process");
        return {};
    }
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        KINTRAL_RECORD_ERROR(ec, ESRCH, "stacks_of_process");
        return {};
    }
    char state = 0;
    bool kernel_thread = false;
    if (read_state(pid, state, kernel_thread)) {
        if (state == 'Z' || state == 'X') {  // ended: no stack is left to walk
            KINTRAL_RECORD_ERROR(ec, ESRCH, "stacks_of_process");
            return {};
        }
        if (kernel_thread) {  // it runs no program: nothing of it is ours to walk
            KINTRAL_RECORD_ERROR(ec, ENOENT, "stacks_of_process");
            return {};
        }
    }
    if (tracer_of(pid) > 0) {  // a debugger has it: not to be disturbed
        KINTRAL_RECORD_ERROR(ec, EBUSY, "stacks_of_process");
        return {};
    }
    const std::lock_guard<std::mutex> one_walk(walks);
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = [] {
        Dwfl_Callbacks c{};
        c.find_elf = dwfl_linux_proc_find_elf;
        c.find_debuginfo = dwfl_standard_find_debuginfo;
        c.debuginfo_path = &debuginfo_path;
        return c;
    }();
    std::unique_ptr<Dwfl, dwfl_deleter> session(dwfl_begin(&callbacks));
    if (!session) {
        KINTRAL_RECORD_ERROR(ec, ENOMEM, "stacks_of_process");
        return {};
    }
    // The modules first, while the process still runs.
    dwfl_report_begin(session.get());
    const int reported = dwfl_linux_proc_report(session.get(), pid);
    dwfl_report_end(session.get(), nullptr, nullptr);
    if (reported != 0) {
        KINTRAL_RECORD_ERROR(ec, reported > 0 ? reported : ESRCH, "stacks_of_process");
        return {};
    }

    std::vector<walked_thread> threads;
    {
        stopped_tasks stopped;
        if (const int error = stopped.seize_all(pid)) {
            KINTRAL_RECORD_ERROR(ec, error, "stacks_of_process");
            return {};
        }
        if (stopped.tasks().empty()) {
            KINTRAL_RECORD_ERROR(ec, ESRCH, "stacks_of_process");
            return {};
        }
        if (dwfl_linux_proc_attach(session.get(), pid, true) != 0) {
            KINTRAL_RECORD_ERROR(ec, EIO, "stacks_of_process");
            return {};
        }
        for (const pid_t tid : stopped.tasks()) {
            walked_thread walked{tid, {}, false};
            walked.walked = dwfl_getthread_frames(session.get(), tid, record_frame, &walked.frames) == 0 ||
                            !walked.frames.empty();
            threads.push_back(std::move(walked));
        }
    }  // every task let go here, before the names are looked up

    std::vector<thread_stack> stacks;
    detail::symbols::session_names names(session.get());
    for (const walked_thread& walked : threads) {
        thread_stack stack;
        stack.thread_id = static_cast<std::uint64_t>(walked.tid);
        stack.name = name_of(pid, walked.tid);
        if (!walked.walked && !ec) KINTRAL_RECORD_ERROR(ec, EIO, "stacks_of_process");
        for (const raw_frame& f : walked.frames) names.append(f.pc, f.activation, stack.frames);
        stacks.push_back(std::move(stack));
    }
    return stacks;
}

}  // namespace kintral::stacktrace
