// Text of a frame and demangling, shared by every platform and driven
// directly by the tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::detail::symbols {

// "#N function at file:line (module+0xoffset)\n"; what is not known is left
// out, and an unnamed function is shown by its address. An inlined call is
// "#N function at file:line (inlined into CALLER)\n", its caller being the
// frame after it (which names the module).
void append_frame_line(std::string& text, std::size_t index, const frame& f, const frame* caller = nullptr);

// The demangled form of an Itanium C++ name ("_Z..."); a C function's cold
// part ("f.cold") as "f [clone .cold]", the form the demangler gives a C++
// one's; any other name, or one that does not demangle, as it stands.
std::string demangled(std::string_view name);

}  // namespace kintral::stacktrace::detail::symbols
