// The named form of a report's frames, in to_string's form. It allocates
// and reads symbols: it runs where a broken process cannot hang the report
// (a child process on Linux, a thread of the handler's on Windows).
#pragma once

#include <string>

namespace kintral::stacktrace::crash {

// Frame 0 is the faulting instruction itself when `first_is_fault`; it is
// looked up as it is, not less one as a return address is.
std::string named_frames(const void* const* addresses, unsigned count, bool first_is_fault);

// The first line of a terminate report, for the exception being handled
// (demangled type, and what() where it derives from std::exception).
std::string terminate_line();

}  // namespace kintral::stacktrace::crash
