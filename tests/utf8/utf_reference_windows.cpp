/*
 * Converts between UTF-8 and UTF-16 through the Windows API, calling it twice each way: for the
 * count, then into a string of that size.
 */
#include <windows.h>

#include "utf_reference.hpp"

namespace kintral::test {

std::u16string reference_utf8_to_utf16(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // Without MB_ERR_INVALID_CHARS, ill-formed bytes are replaced; the explicit length keeps a
    // terminator out of the count.
    std::u16string out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()),
                        static_cast<int>(out.size()));
    return out;
}

std::string reference_utf16_to_utf8(const std::u16string& text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    std::string out(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, size, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return out;
}

}  // namespace kintral::test
