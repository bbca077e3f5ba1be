// The signals a report covers on Linux.
#pragma once

#include <signal.h>

namespace kintral::stacktrace::crash {

inline constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

}  // namespace kintral::stacktrace::crash
