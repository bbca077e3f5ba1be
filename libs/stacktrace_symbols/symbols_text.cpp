/*
 * Builds the printed line of a frame and turns mangled symbol names into readable ones. The line
 * is appended piece by piece to the caller's string, so a whole trace can be gathered in one
 * buffer.
 */
#include "symbols_text.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kintral::stacktrace::detail::symbols {

namespace {

void append_hex(std::string& text, std::uintptr_t value) {
    // Room for "0x", two digits for each byte and the null: 19 bytes where a pointer has 8.
    char digits[2 + 2 * sizeof value + 1];
    const int length = std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(value));
    text.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

void append_frame_line(std::string& text, std::size_t index, const frame& f, const frame* caller) {
    text += '#';
    text += std::to_string(index);
    text += ' ';
    if (f.function.empty()) {
        append_hex(text, reinterpret_cast<std::uintptr_t>(f.address));
    } else {
        text += f.function;
    }
    if (!f.file.empty()) {
        text += " at ";
        text += f.file;
        if (f.line != 0) {
            text += ':';
            text += std::to_string(f.line);
        }
    }
    // An inlined call ends its line here, without a module; with no caller, or an unnamed one, a
    // fixed phrase stands in.
    if (f.inlined) {
        text += " (inlined into ";
        text += caller != nullptr && !caller->function.empty() ? caller->function : std::string("its caller");
        text += ")\n";
        return;
    }
    if (!f.module.empty()) {
        text += " (";
        text += f.module;
        text += '+';
        append_hex(text, f.offset);
        text += ')';
    }
    text += '\n';
}

std::string demangled(std::string_view name) {
    if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') {
        // A C function's cold part, written as the demangler writes a C++ one's.
        static constexpr std::string_view cold = ".cold";
        // The name must be longer than the suffix, so a bare ".cold" stays as it is.
        if (name.size() > cold.size() && name.ends_with(cold)) {
            return std::string(name.substr(0, name.size() - cold.size())) + " [clone .cold]";
        }
        return std::string(name);
    }
    // __cxa_demangle needs a null-terminated string, which a string_view does not promise.
    const std::string mangled(name);
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter; it accepts
    // the null left by a failure.
    const std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || text == nullptr) return mangled;
    return text.get();
}

}  // namespace kintral::stacktrace::detail::symbols
