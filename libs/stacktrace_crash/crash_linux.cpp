// Crash reports on Linux: handlers for the fatal signals and std::terminate.
// The handler writes the raw frames with async-signal-safe calls, has a
// child process find the names (crash_frames_linux.cpp), then hands the
// signal on to what was installed before, or to the default action.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>

#include <kintral/stacktrace/crash.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>
#include <kintral/system/system_error.hpp>

#include "crash_frames_linux.hpp"
#include "crash_names.hpp"
#include "crash_signals_linux.hpp"
#include "crash_text.hpp"
#include "errors/error_site.hpp"

// The capture library's trace of the exception being handled, where the
// program links it.
extern "C" __attribute__((weak)) void* kintral_stacktrace_impl_current_exception_stacktrace() noexcept;

namespace __gnu_cxx {
void __verbose_terminate_handler();  // libstdc++'s own, the default
}

namespace kintral::stacktrace {

namespace {

using crash::fatal_signals;
constexpr std::size_t signal_count = std::size(fatal_signals);

// What install set up. Written under install_lock, outside any report; a
// handler reads it.
struct installed_handlers {
    crash::report_sink sink;
    long deadline_ms = 3000;
    char program[4096] = {};
    struct sigaction previous[signal_count] = {};
    std::terminate_handler previous_terminate = nullptr;
    bool active = false;
};
installed_handlers installed;
std::mutex install_lock;

// The thread that is reporting (its kernel id), 0 while none is.
std::atomic<long> reporter{0};

long this_thread_id() noexcept { return ::syscall(SYS_gettid); }

constexpr unsigned max_frames = 256;
const void* frames[max_frames];  // one report at a time: static, so an overflowed stack is not needed

// ---- ending as the process would have -------------------------------------

// A fault that the kernel raised comes back by itself when the handler
// returns to the faulting instruction; any other signal is raised again.
bool recurs_by_itself(int signal, const siginfo_t* info) noexcept {
    const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
    return fault && info != nullptr && info->si_code > 0;
}

// Pending while the handler runs (it blocks its own signal): delivered as
// soon as it returns, to the disposition in place then.
void deliver_again(int signal, const siginfo_t* info) noexcept {
    if (!recurs_by_itself(signal, info)) ::syscall(SYS_tgkill, ::getpid(), this_thread_id(), signal);
}

void restore_previous_actions() noexcept {
    for (std::size_t i = 0; i < signal_count; ++i) ::sigaction(fatal_signals[i], &installed.previous[i], nullptr);
}

void take_default_action(int signal, const siginfo_t* info) noexcept {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(signal, &standard, nullptr);
    deliver_again(signal, info);
}

// Another thread is reporting and will end the process; should it not
// (a handler before ours that returns), this one ends it after a while.
void wait_for_the_other_report() noexcept {
    const long waits = installed.deadline_ms / 10 + 1000;  // the deadline and ten seconds, in 10 ms steps
    for (long i = 0; i < waits; ++i) {
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// ---- the report ------------------------------------------------------------

bool carries_address(int signal, const siginfo_t* info) noexcept {
    return recurs_by_itself(signal, info);
}

// The frames from the interrupted instruction outward: collect walks through
// the handler and the signal frame, giving the interrupted pc plus one.
crash::report_frames fault_frames(const ucontext_t* context) noexcept {
    const auto pc = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
    const unsigned count = detail::this_thread_frames::collect(frames, max_frames, 0);
    for (unsigned i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc + 1) {
            frames[i] = reinterpret_cast<const void*>(pc);
            return {frames + i, count - i, true};
        }
    }
    frames[0] = reinterpret_cast<const void*>(pc);  // the walk did not cross the signal frame
    return {frames, 1, true};
}

void write_frames(const crash::report_frames& shown) noexcept {
    crash::write_raw_frames(installed.sink, shown, installed.program);
    if (shown.count == max_frames) installed.sink.write("kintral: (outer frames not shown)\n");
    crash::write_named_frames(installed.sink, shown, installed.deadline_ms);
}

void report_signal(int signal, const siginfo_t* info, const ucontext_t* context) noexcept {
    static crash::line_buffer header;
    header.clear();
    crash::signal_header(header, signal, carries_address(signal, info),
                         reinterpret_cast<std::uintptr_t>(info->si_addr), static_cast<std::uint64_t>(this_thread_id()));
    installed.sink.write(header.view());
    write_frames(fault_frames(context));
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const long self = this_thread_id();
    long expected = 0;
    if (!reporter.compare_exchange_strong(expected, self)) {
        if (expected != self) wait_for_the_other_report();
        take_default_action(signal, info);  // a crash inside the report, or a second one
        errno = saved_errno;
        return;
    }
    report_signal(signal, info, static_cast<const ucontext_t*>(context));
    restore_previous_actions();
    deliver_again(signal, info);
    errno = saved_errno;
}

// ---- std::terminate --------------------------------------------------------

// The frames of the throw point, as captured at the throw; else (no
// capture library, no exception) those of the call to terminate.
crash::report_frames terminate_frames() noexcept {
    if (kintral_stacktrace_impl_current_exception_stacktrace != nullptr) {
        if (const auto* trace = static_cast<const void* const*>(kintral_stacktrace_impl_current_exception_stacktrace())) {
            unsigned count = 0;
            while (count < max_frames && trace[count] != nullptr) {
                frames[count] = trace[count];
                ++count;
            }
            if (count > 0) return {frames, count, false};
        }
    }
    return {frames, detail::this_thread_frames::collect(frames, max_frames, 2), false};
}

void report_terminate() noexcept {
    try {
        installed.sink.write(crash::terminate_line());
    } catch (...) {  // no memory for the line: its plain form
        installed.sink.write("kintral: terminate called\n");
    }
    write_frames(terminate_frames());
}

[[noreturn]] void on_terminate() noexcept {
    const long self = this_thread_id();
    long expected = 0;
    if (reporter.compare_exchange_strong(expected, self)) {
        report_terminate();
        // The program's own handler, where it had one; libstdc++'s would
        // repeat what the report said. The abort that follows makes no
        // second report: this thread is the reporter.
        const std::terminate_handler previous = installed.previous_terminate;
        if (previous != nullptr && previous != &__gnu_cxx::__verbose_terminate_handler) previous();
    } else if (expected != self) {
        wait_for_the_other_report();
    }
    std::abort();
}

// ---- alternate signal stacks -----------------------------------------------

// Large enough for the names' child, which runs on a copy of it.
constexpr std::size_t alternate_stack_bytes = std::size_t{1} << 20;

std::size_t page_bytes() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

pthread_key_t stack_key;
pthread_once_t stack_key_once = PTHREAD_ONCE_INIT;
int stack_key_error = 0;

void release_alternate_stack(void* base) noexcept {
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    ::sigaltstack(&disabled, nullptr);
    ::munmap(base, page_bytes() + alternate_stack_bytes);
}

void make_stack_key() noexcept { stack_key_error = ::pthread_key_create(&stack_key, release_alternate_stack); }

[[noreturn]] void throw_errno(int error, const kintral::source_location* site) {
    throw system::system_error(system::error_code(error, system::system_category(), site));
}

}  // namespace

void prepare_thread_for_crash_reports() {
    ::pthread_once(&stack_key_once, make_stack_key);
    if (stack_key_error != 0) throw_errno(stack_key_error, KINTRAL_ERROR_SITE("prepare_thread_for_crash_reports"));
    if (::pthread_getspecific(stack_key) != nullptr) return;  // prepared before
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // the thread's own
    const std::size_t guard = page_bytes();
    void* base = ::mmap(nullptr, guard + alternate_stack_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw_errno(errno, KINTRAL_ERROR_SITE("prepare_thread_for_crash_reports"));
    ::mprotect(base, guard, PROT_NONE);  // an overflow of the handler itself faults, and ends the process
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(base) + guard;
    stack.ss_size = alternate_stack_bytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        const int error = errno;
        ::munmap(base, guard + alternate_stack_bytes);
        throw_errno(error, KINTRAL_ERROR_SITE("prepare_thread_for_crash_reports"));
    }
    if (const int error = ::pthread_setspecific(stack_key, base); error != 0) {
        release_alternate_stack(base);
        throw_errno(error, KINTRAL_ERROR_SITE("prepare_thread_for_crash_reports"));
    }
}

void install_crash_handler(const crash_handler_options& options) {
    const std::lock_guard<std::mutex> lock(install_lock);
    int report_fd = -1;
    if (!options.report_file.empty()) {
        report_fd = ::open(options.report_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (report_fd < 0) throw_errno(errno, KINTRAL_ERROR_SITE("install_crash_handler"));
    }
    prepare_thread_for_crash_reports();
    if (installed.sink.report_fd >= 0) ::close(installed.sink.report_fd);
    installed.sink = {report_fd, options.to_stderr};
    installed.deadline_ms = static_cast<long>(options.name_deadline.count());
    const ssize_t length = ::readlink("/proc/self/exe", installed.program, sizeof installed.program - 1);
    installed.program[length > 0 ? length : 0] = '\0';
    if (installed.active) return;

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Every signal of the report blocked during it: a second fault inside
    // the report ends the process by the kernel's default action.
    sigemptyset(&action.sa_mask);
    for (const int signal : fatal_signals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < signal_count; ++i) {
        if (::sigaction(fatal_signals[i], &action, &installed.previous[i]) != 0) {
            const int error = errno;
            for (std::size_t k = 0; k < i; ++k) ::sigaction(fatal_signals[k], &installed.previous[k], nullptr);
            throw_errno(error, KINTRAL_ERROR_SITE("install_crash_handler"));
        }
    }
    installed.previous_terminate = std::set_terminate(on_terminate);
    installed.active = true;
}

void remove_crash_handler() noexcept {
    const std::lock_guard<std::mutex> lock(install_lock);
    if (!installed.active) return;
    restore_previous_actions();
    std::set_terminate(installed.previous_terminate);
    if (installed.sink.report_fd >= 0) ::close(installed.sink.report_fd);
    installed.sink = {};
    installed.active = false;
}

}  // namespace kintral::stacktrace
