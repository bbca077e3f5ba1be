// System category text and mapping on Windows: the system message tables.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

#include <kintral/system/detail/message_text.hpp>
#include <kintral/system/detail/windows_error_map.hpp>

namespace kintral::system::detail {

// Turns Windows error numbers into text and into portable conditions. The string overload lets the
// system allocate wide text, converts it to the ANSI code page and trims it; the buffer overload
// formats straight into the caller's memory. Both fall back to the unknown-error text when the
// system gives none.
inline constexpr DWORD message_language = 0x400;  // neutral language, user's default

class local_free_guard {
public:
    explicit local_free_guard(void* block) noexcept : block_(block) {}
    local_free_guard(const local_free_guard&) = delete;
    local_free_guard& operator=(const local_free_guard&) = delete;
    ~local_free_guard() { LocalFree(block_); }

private:
    void* block_;
};

inline std::string system_message(int value) {
    wchar_t* wide = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(value), message_language, reinterpret_cast<LPWSTR>(&wide), 0,
        nullptr);
    if (length == 0) return unknown_error_text(value);
    // Taken after the zero check, so the system's buffer is freed on the later returns and if
    // building the string throws.
    const local_free_guard release_wide(wide);

    // A length of -1 converts through the terminator, so the size counts the NUL too.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) return unknown_error_text(value);
    std::string text(static_cast<std::size_t>(size), '\0');
    const int converted =
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), size, nullptr, nullptr);
    if (converted == 0) return unknown_error_text(value);
    // Less one for the NUL: "File not found.\r\n" converts to 18, is trimmed from 17, and keeps 14
    // characters.
    text.resize(trimmed_message_length(text.data(), static_cast<std::size_t>(converted) - 1));
    return text;
}

inline char* system_message(int value, char* buffer, std::size_t length) noexcept {
    if (length == 0) return buffer;
    if (length == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    // The API takes a 32-bit size, so a larger length is clamped rather than wrapped.
    const DWORD capacity = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(length);
    const DWORD written =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(value), message_language, buffer, capacity, nullptr);
    if (written == 0) {
        format_unknown_error(value, buffer, length);
        return buffer;
    }
    trim_message_in_place(buffer, written);
    return buffer;
}

inline generic_lookup system_value_to_generic(int value) noexcept {
    return windows_error_to_generic(value);
}

}  // namespace kintral::system::detail
