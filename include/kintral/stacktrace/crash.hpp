// A readable report when the program crashes or an exception escapes.
//
// Linux: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS.
// Windows: every unhandled SEH exception, and abort(). Both: std::terminate
// (an escaped exception, a noexcept function that threw, a joinable
// std::thread destroyed).
//
// The report's first line says what happened; then the raw frames,
// "#N 0xADDRESS (module+0xoffset)", written with async-signal-safe calls
// only, so that a report exists whatever state the process is in; then,
// when names were found within name_deadline, the same frames in
// to_string's form. Names are found in a child process (Linux) or a thread
// of the handler's own (Windows), waited for with the deadline and ended
// after it: a broken heap or a lock held at the crash cannot hang the
// report. Frame #0 of a fault is the faulting instruction itself, marked
// "[fault]". `kintral-proc symbolize` turns a report without names into one
// with names later.
//
// Afterwards the process ends as it would have: the handlers installed
// before are called (a sanitizer's, the program's own), else the default
// action is taken (Linux: the same signal, so a core dump follows as
// configured; Windows: the exception code as exit code). An escaped
// exception ends as abort() does. One report at a time: a second thread's
// crash waits for the first report, a crash inside the report takes the
// default action at once.
#pragma once

#include <chrono>
#include <string>

#include <kintral/config.hpp>

#if defined(KINTRAL_STACKTRACE_CRASH_BUILDING)
#define KINTRAL_STACKTRACE_CRASH_DECL KINTRAL_SYMBOL_EXPORT
#else
#define KINTRAL_STACKTRACE_CRASH_DECL KINTRAL_SYMBOL_IMPORT
#endif

namespace kintral::stacktrace {

struct crash_handler_options {
    std::string report_file;                         // also append each report to this file; empty: none
    bool to_stderr = true;                           // write the report to stderr
    std::chrono::milliseconds name_deadline{3000};  // time allowed to find names; then the raw frames stand
};

// Installs the handlers, in place of those installed before (which are
// kept, and called after a report). Installing again replaces the options.
// Reads no symbols. Throws kintral::system::system_error when the report
// file cannot be opened for appending or a handler cannot be installed.
KINTRAL_STACKTRACE_CRASH_DECL void install_crash_handler(const crash_handler_options& options = {});

// Puts back what was installed before; does nothing when nothing is installed.
KINTRAL_STACKTRACE_CRASH_DECL void remove_crash_handler() noexcept;

// Lets a stack overflow in the calling thread be reported (Linux: an
// alternate signal stack, freed when the thread ends). The thread that
// installs the handler is prepared by the install. Throws
// kintral::system::system_error when the stack cannot be made.
KINTRAL_STACKTRACE_CRASH_DECL void prepare_thread_for_crash_reports();

}  // namespace kintral::stacktrace
