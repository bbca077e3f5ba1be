// The calling process's environment on Linux: getenv, setenv and unsetenv.
// The wide forms (wchar_t is UTF-32 here) convert through UTF-8; the block
// is a NUL-separated, double-NUL-ended copy of `environ`, made with new[].
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kintral/process/v2/environment.hpp>

#include "../error_site.hpp"
#include "../utf_transcode.hpp"

extern char** environ;

namespace kintral::process::v2::environment::detail {

namespace {

namespace utf = v2::detail::utf;

std::string utf8_of(const wchar_t* text) {
    const auto* units = reinterpret_cast<const char32_t*>(text);
    const std::size_t size = std::char_traits<wchar_t>::length(text);
    std::string narrow(utf::utf32_to_utf8(units, size, nullptr, 0).count, '\0');
    utf::utf32_to_utf8(units, size, narrow.data(), narrow.size());
    return narrow;
}

std::wstring wide_of(const char* text, std::size_t size) {
    std::wstring wide(utf::utf8_to_utf32(text, size, nullptr, 0).count, L'\0');
    utf::utf8_to_utf32(text, size, reinterpret_cast<char32_t*>(wide.data()), wide.size());
    return wide;
}

}  // namespace

// A missing variable: "" and ENODATA (there is no value to read, as for a
// missing extended attribute); a variable set to "": "" and no failure.
std::string get(key_ref<char> key, system::error_code& ec) {
    if (const char* value = std::getenv(key.c_str())) return value;
    KINTRAL_RECORD_ERROR(ec, ENODATA, "get");
    return {};
}

std::wstring get(key_ref<wchar_t> key, system::error_code& ec) {
    const std::string key_text = utf8_of(key.c_str());
    if (const char* value = std::getenv(key_text.c_str())) return wide_of(value, std::strlen(value));
    KINTRAL_RECORD_ERROR(ec, ENODATA, "get");
    return {};
}

// An empty key, or one holding "=", is refused with EINVAL.
void set(key_ref<char> key, value_ref<char> value, system::error_code& ec) {
    if (::setenv(key.c_str(), value.c_str(), 1) != 0) KINTRAL_RECORD_LAST_ERROR(ec, "set");
}

void set(key_ref<wchar_t> key, value_ref<wchar_t> value, system::error_code& ec) {
    if (::setenv(utf8_of(key.c_str()).c_str(), utf8_of(value.c_str()).c_str(), 1) != 0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "set");
    }
}

// Removing a variable that is not there succeeds.
void unset(key_ref<char> key, system::error_code& ec) {
    if (::unsetenv(key.c_str()) != 0) KINTRAL_RECORD_LAST_ERROR(ec, "unset");
}

void unset(key_ref<wchar_t> key, system::error_code& ec) {
    if (::unsetenv(utf8_of(key.c_str()).c_str()) != 0) KINTRAL_RECORD_LAST_ERROR(ec, "unset");
}

native_handle_type load_native_handle() {
    std::wstring block;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        block += wide_of(*entry, std::strlen(*entry));
        block += L'\0';
    }
    if (block.empty()) block += L'\0';  // no entries: the two NULs of an empty block
    block += L'\0';
    auto* copy = new wchar_t[block.size()];
    std::char_traits<wchar_t>::copy(copy, block.data(), block.size());
    return copy;
}

void native_handle_deleter::operator()(native_handle_type block) const { delete[] block; }

bool is_exec_type(const wchar_t* path) {
    struct stat info;
    if (::stat(utf8_of(path).c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace kintral::process::v2::environment::detail
