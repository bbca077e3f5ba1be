// Starting a process on Linux: clone with CLONE_VM | CLONE_VFORK (no copy of
// the parent's memory; the parent waits until the child has exec'd or
// failed) and CLONE_PIDFD (the child's pidfd from the same call, so no other
// process can ever have its id in between). Everything the child needs is
// made beforehand; the child makes system calls only, and reports a failure
// through the memory it shares with the parent.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "environment/environment_snapshot_linux.hpp"
#include "errors/error_site.hpp"
#include "procfs/unique_fd_linux.hpp"
#include "launch/lasting_thread_linux.hpp"
#include "launch_backend.hpp"
#include "spawn_plan_linux.hpp"

// glibc's own name for clone. The thread sanitizer wraps clone as if it
// were fork, and its wrapper's work in a child that shares our memory would
// be taken for the parent's; the child here runs nothing it could watch.
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);

namespace kintral::process::v2 {

namespace detail::launch {

native_string to_native(std::string_view text, bool&) { return native_string(text); }

namespace {

constexpr std::size_t child_stack_size = 64 * 1024;

struct kernel_sigaction {  // the kernel's layout, not glibc's
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

// Every signal at its default action; or, keeping what exec keeps, only the
// handled ones (a handler of the parent's must not run in the child).
__attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined)) void reset_signal_actions(
    bool keep_ignored) {
    const kernel_sigaction default_action{};  // SIG_DFL, no flags, empty mask
    for (long signal_number = 1; signal_number <= 64; ++signal_number) {
        if (keep_ignored) {
            kernel_sigaction current{};
            if (::syscall(SYS_rt_sigaction, signal_number, nullptr, &current, sizeof(unsigned long)) != 0 ||
                current.handler == reinterpret_cast<void*>(SIG_IGN)) {
                continue;
            }
        }
        ::syscall(SYS_rt_sigaction, signal_number, &default_action, nullptr, sizeof(unsigned long));
    }
}

struct linux_dirent64 {  // the kernel's record of getdents64
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Marks every descriptor above 2 close-on-exec where close_range is refused
// (kernels before 5.9, a seccomp filter): those the child's own descriptor
// directory lists, else every number up to the hard limit.
__attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined)) void mark_descriptors_one_by_one(
    long limit) {
    const long directory = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        for (long fd = 3; fd < limit; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    alignas(8) char records[2048];
    for (;;) {
        const long size = ::syscall(SYS_getdents64, directory, records, sizeof records);
        if (size <= 0) break;
        for (long at = 0; at < size;) {
            const auto* record = reinterpret_cast<const linux_dirent64*>(records + at);
            long fd = 0;
            bool number = record->name[0] != '\0';
            for (const char* c = record->name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') number = false;
                fd = fd * 10 + (*c - '0');
            }
            if (number && fd > 2 && fd != directory) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
            at += record->length;
        }
    }
    ::syscall(SYS_close, directory);
}

// Runs in the child, on its own stack, in the parent's memory: system calls
// only (no locks, no allocation), nothing instrumented.
__attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined)) int child_main(void* data) {
    auto& plan = *static_cast<spawn_plan*>(data);
    reset_signal_actions(plan.keep_signal_dispositions);
    if (plan.new_process_group && ::syscall(SYS_setpgid, 0, 0) != 0) return plan.fail(spawn_step::exec, errno);
    if (plan.end_with_parent) {
        if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return plan.fail(spawn_step::exec, errno);
        // The parent may have ended before the signal was asked for.
        if (::syscall(SYS_getppid) != plan.parent) return plan.fail(spawn_step::exec, ESRCH);
    }
    for (int slot = 0; slot < 3; ++slot) {
        const int source = plan.sources[slot];
        // Kept: the parent's own stream, open across exec even if the parent
        // marked it not to be; one the parent has closed stays closed.
        const long done = source < 0 || source == slot ? ::syscall(SYS_fcntl, slot, F_SETFD, 0)
                                                       : ::syscall(SYS_dup3, source, slot, 0);
        if (done < 0 && !(source < 0 && errno == EBADF)) return plan.fail(spawn_step::stdio, errno);
    }
    if (plan.directory != nullptr && ::syscall(SYS_chdir, plan.directory) != 0) {
        return plan.fail(spawn_step::directory, errno);
    }
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_descriptors_one_by_one(plan.descriptor_limit);
    const unsigned long mask = plan.keep_signal_dispositions ? plan.signal_mask : 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask);
    int error = ENOENT;
    bool denied = false;
    for (std::size_t i = 0; i < plan.candidate_count; ++i) {
        ::syscall(SYS_execve, plan.candidates[i], plan.argv, plan.envp);
        error = errno;
        if (error == EACCES) denied = true;
        // Not there: the next directory of PATH. Anything else ends the search.
        if (error != ENOENT && error != ENOTDIR && error != EACCES) break;
    }
    if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
    return plan.fail(spawn_step::exec, error);
}

// Signals blocked in the calling thread while the child shares its memory,
// so that no handler of the parent's runs in the child.
class signals_blocked {
public:
    signals_blocked() noexcept {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

namespace {

void record_refusal(const refusal& why, system::error_code& ec) {
    // Each step its own site: a missing directory is not a missing program.
    switch (why.step) {
    case spawn_step::stdio: KINTRAL_RECORD_ERROR(ec, why.error, "stdio"); break;
    case spawn_step::directory: KINTRAL_RECORD_ERROR(ec, why.error, "current_dir"); break;
    default: KINTRAL_RECORD_ERROR(ec, why.error, "spawn"); break;
    }
}

}  // namespace

namespace {

child spawn_here(const command& c, unsigned long caller_mask, system::error_code& ec) {
    reap_released();
    spawn_parts parts;
    if (const refusal why = prepare(c, environment_snapshot(), parts)) {
        record_refusal(why, ec);
        return child();
    }
    const std::unique_ptr<char[]> stack(new char[child_stack_size]);
    int pidfd = -1;
    pid_t id = -1;
    parts.plan.signal_mask = caller_mask;
    parts.plan.new_process_group = c.starts_new_process_group();
    parts.plan.end_with_parent = c.ends_with_parent();
    parts.plan.parent = static_cast<long>(::getpid());
    {
        const signals_blocked blocked;
        id = __clone(child_main, stack.get() + child_stack_size, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                     &parts.plan, &pidfd);
    }
    if (id < 0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "spawn");
        return child();
    }
    // Never on 0, 1 or 2 (where the caller's streams are closed), where a
    // later child inheriting "its parent's stdin" would be handed it; kept
    // where it cannot be moved (no descriptor left), rather than lost.
    if (pidfd >= 0 && pidfd < 3) {
        const int moved = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
        if (moved >= 0) {
            ::close(pidfd);
            pidfd = moved;
        }
    }
    unique_fd process(pidfd);
    if (parts.plan.failed_step != spawn_step::none) {
        // It has exited: reap it, and report why as the spawn's own error.
        system::error_code reaping;  // the step's failure is the one to report
        wait_exit(process.get(), std::nullopt, wait_call::wait, reaping);
        record_refusal({parts.plan.error, parts.plan.failed_step}, ec);
        return child();
    }
    child started(static_cast<pid_type>(id), process.release(), std::move(parts.parent_stdin),
                  std::move(parts.parent_stdout), std::move(parts.parent_stderr));
    started.adopt_group(c.starts_new_process_group(), nullptr);
    return started;
}

struct lasting_spawn {
    const command* c;
    unsigned long caller_mask;
    system::error_code* ec;
    child started;
};

}  // namespace

child spawn(const command& c, system::error_code& ec) {
    // The calling thread's mask, for a child that keeps it, wherever it is started from.
    sigset_t own;
    pthread_sigmask(SIG_SETMASK, nullptr, &own);
    unsigned long caller_mask = 0;
    std::memcpy(&caller_mask, &own, sizeof caller_mask);
    if (!c.ends_with_parent()) return spawn_here(c, caller_mask, ec);
    lasting_spawn request{&c, caller_mask, &ec, child()};
    run_on_lasting_thread(
        [](void* argument) {
            auto& r = *static_cast<lasting_spawn*>(argument);
            r.started = spawn_here(*r.c, r.caller_mask, *r.ec);
        },
        &request);
    return std::move(request.started);
}

}  // namespace detail::launch

}  // namespace kintral::process::v2
