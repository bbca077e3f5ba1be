// stack [--json] PID: every thread's stack of another process, named.
#include <cerrno>
#include <fstream>
#include <ostream>
#include <string>

#include <kintral/process/v2/ext/stats.hpp>
#include <kintral/stacktrace/process_stacks.hpp>
#include <kintral/system/system_error.hpp>

#include "cli.hpp"
#include "hint.hpp"
#include "commands.hpp"

namespace kintral::proc_tool {

namespace {

// Why a process could not be walked, and what would let it be.
std::string refusal_text(const system::error_code& ec, process::v2::pid_type pid) {
    const std::string id = std::to_string(pid);
    // The cases are the platform's own error numbers, Windows codes or errno values; only the
    // value is compared, not the category.
    switch (ec.value()) {
#if defined(_WIN32)
    case 87: return "no process has id " + id;
    case 50: return "stack: process " + id + " is kintral-proc itself, or a 32-bit process this 64-bit tool cannot walk";
    case 5:
        return "stack: process " + id + " may not be read: another user's, or a protected one (SeDebugPrivilege, "
               "which administrators can enable, grants it)";
#else
    case ESRCH: {
        // A zombie still has an entry to query though it has no stack. The query gets its own
        // error code, and its state counts only if it succeeded; a process gone by now falls
        // through to the plain answer.
        system::error_code gone;
        if (process::v2::ext::stats(pid, gone).state == process::v2::ext::process_state::zombie && !gone) {
            return "stack: process " + id + " has ended (a zombie): no stack is left to walk";
        }
        return "no process has id " + id;
    }
    case ENOENT: return "stack: process " + id + " is a kernel thread: it runs no program to walk";
    case EINVAL: return "stack: process " + id + " is kintral-proc itself";
    case EBUSY: return "stack: process " + id + " is traced already (by a debugger?); it is left alone";
    case EPERM:
    case EACCES: {
        // Stays "?" when the file cannot be opened, as on a kernel without Yama.
        std::string scope = "?";
        std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
        return "stack: process " + id + " may not be traced: that needs the same user where "
               "/proc/sys/kernel/yama/ptrace_scope allows it (0 or 1; here " + scope +
               "), or CAP_SYS_PTRACE (as root)";
    }
#endif
    default: {
        std::string text = "stack: " + std::string(system::system_error(ec).what());
        // The hint starts a line of its own and so carries the tool's prefix; run_stack puts one
        // before the first line only.
        if (const char* hint = hint_for(ec)) text += std::string("\nkintral-proc: ") + hint;
        return text;
    }
    }
}

json_object json_of(const stacktrace::frame& f) {
    // Converted to an integer so that the JSON holds a number.
    return json_object{{"address", reinterpret_cast<std::uintptr_t>(f.address)},
                       {"function", f.function},
                       {"file", f.file},
                       {"line", f.line},
                       {"module", f.module},
                       {"offset", f.offset},
                       {"inlined", f.inlined}};
}

}  // namespace

// Walks the process once, then writes the stacks to `out` and a failure to `err`, so the output
// stays parseable. Stacks and an error can come together: the threads that were walked are still
// written, but the result is exit_failed.
int run_stack(const options& parsed, std::ostream& out, std::ostream& err) {
    // Checked before words[1] is read; words[0] is the command itself.
    expect_operands(parsed, 1);
    const process::v2::pid_type pid = parse_pid_operand(parsed.words[1]);
    system::error_code ec;
    const std::vector<stacktrace::thread_stack> stacks = stacktrace::stacks_of_process(pid, ec);
    if (parsed.json) {
        json_object threads = json_object::array();
        for (const stacktrace::thread_stack& stack : stacks) {
            json_object frames = json_object::array();
            for (const stacktrace::frame& f : stack.frames) frames.push_back(json_of(f));
            threads.push_back(json_object{{"thread_id", stack.thread_id}, {"name", stack.name}, {"frames", frames}});
        }
        // A walk that failed outright writes no JSON at all, rather than an empty array that would
        // look like a process without threads.
        if (!stacks.empty() || !ec) write_json(out, threads);
    } else {
        for (const stacktrace::thread_stack& stack : stacks) {
            // The name comes from the other process, so it passes through printable before it
            // reaches a terminal.
            out << "thread " << stack.thread_id << " \"" << printable(stack.name) << "\":\n"
                << stacktrace::to_string(stack.frames);
        }
    }
    if (!ec) return exit_ok;
    // With no stacks the error explains the whole refusal; with some, it concerns only the threads
    // left out.
    err << "kintral-proc: " << (stacks.empty() ? refusal_text(ec, pid) : "stack: some threads could not be walked") << '\n';
    return exit_failed;
}

}  // namespace kintral::proc_tool
