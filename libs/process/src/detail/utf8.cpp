// UTF-8 conversion on Windows: one converter call per operation, code page
// CP_UTF8 and flags 0, so ill-formed input is replaced, not refused.
// handle_error maps a failure; its three sites stand at fixed lines.
#include <windows.h>

#include <climits>

#include <kintral/process/v2/error.hpp>
#include <kintral/process/v2/utf8.hpp>

#include "errors/error_site.hpp"

namespace kintral::process::v2::detail {

namespace {

// The category of conversion failures, bound at load.
const system::error_category& utf8_category = error::get_utf8_category();

// Sets `ec` from the thread's last error, read first: the failed converter
// call must be the last platform call made on this thread.
void handle_error(system::error_code& ec) {
    const DWORD error = GetLastError();
    // Buffer too small, untranslatable input, anything else (0 included).
    switch (error) {
    case ERROR_INSUFFICIENT_BUFFER:
        // The caller sizes with size_as_utf8 or size_as_wide.
        KINTRAL_RECORD_CODE(ec, 1, utf8_category, "handle_error");
        return;
    case ERROR_NO_UNICODE_TRANSLATION:
        KINTRAL_RECORD_CODE(ec, 2, utf8_category, "handle_error");
        return;
    default:
        KINTRAL_RECORD_CODE(ec, static_cast<int>(error), system::system_category(), "handle_error");
        return;
    }
}

// The converters take int counts: larger ones would read as negative.
bool counts_fit(std::size_t size, std::size_t capacity) noexcept { return size <= INT_MAX && capacity <= INT_MAX; }

}  // namespace

std::size_t convert_to_utf8(const wchar_t* in, std::size_t size, char* out, std::size_t capacity,
                            system::error_code& ec) {
    if (size == 0) return 0;
    if (!counts_fit(size, capacity)) {
        KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "convert_to_utf8");
        return 0;
    }
    const int written = WideCharToMultiByte(CP_UTF8, 0, in, static_cast<int>(size), out,
                                            static_cast<int>(capacity), nullptr, nullptr);
    if (written == 0) handle_error(ec);
    return static_cast<std::size_t>(written);
}

std::size_t size_as_utf8(const wchar_t* in, std::size_t size, system::error_code& ec) {
    if (size == 0) return 0;
    if (!counts_fit(size, 0)) {
        KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "size_as_utf8");
        return 0;
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, in, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (needed == 0) handle_error(ec);
    return static_cast<std::size_t>(needed);
}

std::size_t convert_to_wide(const char* in, std::size_t size, wchar_t* out, std::size_t capacity,
                            system::error_code& ec) {
    if (size == 0) return 0;
    if (!counts_fit(size, capacity)) {
        KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "convert_to_wide");
        return 0;
    }
    const int written =
        MultiByteToWideChar(CP_UTF8, 0, in, static_cast<int>(size), out, static_cast<int>(capacity));
    if (written == 0) handle_error(ec);
    return static_cast<std::size_t>(written);
}

std::size_t size_as_wide(const char* in, std::size_t size, system::error_code& ec) {
    if (size == 0) return 0;
    if (!counts_fit(size, 0)) {
        KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "size_as_wide");
        return 0;
    }
    const int needed = MultiByteToWideChar(CP_UTF8, 0, in, static_cast<int>(size), nullptr, 0);
    if (needed == 0) handle_error(ec);
    return static_cast<std::size_t>(needed);
}

// wchar_t is UTF-16 here: the char16_t forms are the same conversions.
std::size_t convert_to_utf8(const char16_t* in, std::size_t size, char* out, std::size_t capacity,
                            system::error_code& ec) {
    return convert_to_utf8(reinterpret_cast<const wchar_t*>(in), size, out, capacity, ec);
}
std::size_t convert_to_utf16(const char* in, std::size_t size, char16_t* out, std::size_t capacity,
                             system::error_code& ec) {
    return convert_to_wide(in, size, reinterpret_cast<wchar_t*>(out), capacity, ec);
}
std::size_t size_as_utf8(const char16_t* in, std::size_t size, system::error_code& ec) {
    return size_as_utf8(reinterpret_cast<const wchar_t*>(in), size, ec);
}
std::size_t size_as_utf16(const char* in, std::size_t size, system::error_code& ec) {
    return size_as_wide(in, size, ec);
}

}  // namespace kintral::process::v2::detail
