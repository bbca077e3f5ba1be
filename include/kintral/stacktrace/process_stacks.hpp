// Where is that process stuck? The stack of every thread of another running
// process, named, without a debugger and without ending it.
//
// Linux: every thread is stopped at once with PTRACE_SEIZE and
// PTRACE_INTERRUPT (the caller needs the right to trace it: the same user
// where /proc/sys/kernel/yama/ptrace_scope allows it, or CAP_SYS_PTRACE),
// walked by libdwfl, and let go on every path; a thread's sleep goes on
// where it was, and a stopped process (SIGSTOP) stays stopped. A process
// that a debugger traces already is refused (EBUSY) and left alone.
// Windows: SuspendThread for every thread, GetThreadContext and StackWalk64
// with a DbgHelp session on the target, then ResumeThread.
//
// Names come from the target's own modules, as symbolize reads them.
// Threads that end during the walk are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::stacktrace {

struct thread_stack {
    std::uint64_t thread_id = 0;  // the kernel's thread id (Linux tid; Windows thread id)
    std::string name;             // the thread's name (Linux comm of the task; Windows GetThreadDescription where it exists)
    std::vector<frame> frames;    // innermost first, inlined calls as their own frames, as symbolize gives them
};

// Throws kintral::system::system_error when no thread could be walked: ESRCH
// (ERROR_INVALID_PARAMETER) for no such process or one that has ended (a
// zombie), ENOENT for a Linux kernel thread (it runs no program), EPERM/EACCES
// (ERROR_ACCESS_DENIED) for one the caller may not trace, EBUSY for one a
// debugger traces, EINVAL (ERROR_NOT_SUPPORTED) for the caller's own
// process (the in-process trace calls are for that); Windows also refuses
// a 32-bit target of a 64-bit caller (ERROR_NOT_SUPPORTED).
KINTRAL_STACKTRACE_SYMBOLS_DECL std::vector<thread_stack> stacks_of_process(std::uint64_t pid);
// The same; a thread that could not be walked is given with no frames and
// the error kept in `ec`, the others are still given.
KINTRAL_STACKTRACE_SYMBOLS_DECL std::vector<thread_stack> stacks_of_process(std::uint64_t pid, system::error_code& ec);

}  // namespace kintral::stacktrace
