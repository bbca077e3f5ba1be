/*
 * Splits a command line with CommandLineToArgvW and copies the result into UTF-16 strings, relying
 * on wchar_t being 16 bits wide on Windows.
 */
#include <windows.h>
#include <shellapi.h>

#include "argv_split.hpp"

namespace kintral::test {

std::vector<std::u16string> split_with_platform(const std::u16string& line) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    std::vector<std::u16string> split;
    if (arguments == nullptr) return split;
    for (int i = 0; i < count; ++i) split.emplace_back(reinterpret_cast<const char16_t*>(arguments[i]));
    // One LocalFree releases the pointers and the strings together, so the copies must be made
    // first.
    LocalFree(arguments);
    return split;
}

}  // namespace kintral::test
