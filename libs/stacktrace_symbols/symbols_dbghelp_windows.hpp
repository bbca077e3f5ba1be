// The DbgHelp lookups that the symbolizer and the stacks of another
// process share (Windows only): one way to name a frame, demangled alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::detail::symbols {

// UTF-8 of a NUL-terminated wide text; empty for null.
std::string utf8_of(const wchar_t* text);

// Appends `base` with the function and line that DbgHelp's `session` has
// at `pc`, without inline frames.
void append_plain_frame(HANDLE session, DWORD64 pc, const frame& base, std::vector<frame>& out);

}  // namespace kintral::stacktrace::detail::symbols
