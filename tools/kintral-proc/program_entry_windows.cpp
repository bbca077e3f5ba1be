/*
 * Splits the process's UTF-16 command line into arguments and converts each to UTF-8, and puts
 * standard output in binary mode.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "program_entry.hpp"

namespace kintral::proc_tool {

namespace {

// CommandLineToArgvW returns its pointers and strings as one block, so a single LocalFree releases
// them all.
struct local_free {
    void operator()(wchar_t** block) const noexcept { LocalFree(block); }
};

std::string utf8_of_wide(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size counts the terminator: "ab" gives 3, an empty text 1 and a failure
    // 0.
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminator
    return utf8;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, local_free> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide) return {argv + 1, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_of_wide(wide.get()[i]));
    return arguments;
}

void write_standard_output_as_bytes() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace kintral::proc_tool
