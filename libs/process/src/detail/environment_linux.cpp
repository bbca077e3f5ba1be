// The calling process's environment on Linux: getenv, setenv and unsetenv
// under one lock of the library's, since glibc (unlike Windows) lets a
// setenv on one thread free what a getenv on another is reading. The wide
// forms (wchar_t is UTF-32 here) convert through UTF-8; the block is a
// NUL-separated, double-NUL-ended copy of `environ`, made with new[].
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <kintral/process/v2/environment.hpp>

#include "environment/environment_snapshot_linux.hpp"
#include "errors/error_site.hpp"
#include "utf/utf_transcode.hpp"

extern char** environ;

namespace kintral::process::v2::environment::detail {

namespace {

namespace utf = v2::detail::utf;

// Readers share it; set and unset take it alone.
std::shared_mutex environment_lock;

// No text (a caller's string that held a NUL) gives no text, which every
// name check refuses.
std::string utf8_of(const wchar_t* text) {
    if (text == nullptr) return {};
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

// A name that setenv would refuse: none (a caller's text with a NUL
// inside), empty, or holding "=". getenv would read "X=Y" as X's tail.
bool bad_name(const char* name) noexcept { return name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr; }

// The value of `name` copied out under the lock; false when it is not set.
bool read_value(const char* name, std::string& value) {
    const std::shared_lock<std::shared_mutex> lock(environment_lock);
    const char* found = std::getenv(name);
    if (found == nullptr) return false;
    value = found;
    return true;
}

int write_value(const char* name, const char* value) {
    const std::unique_lock<std::shared_mutex> lock(environment_lock);
    return value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
}

}  // namespace

// A missing variable: "" and ENODATA (there is no value to read, as for a
// missing extended attribute); a variable set to "": "" and no failure.
std::string get(key_ref<char> key, system::error_code& ec) {
    if (bad_name(key.c_str())) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "get");
        return {};
    }
    std::string value;
    if (read_value(key.c_str(), value)) return value;
    KINTRAL_RECORD_ERROR(ec, ENODATA, "get");
    return {};
}

std::wstring get(key_ref<wchar_t> key, system::error_code& ec) {
    const std::string name = utf8_of(key.c_str());
    if (bad_name(name.c_str())) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "get");
        return {};
    }
    std::string value;
    if (read_value(name.c_str(), value)) return wide_of(value.data(), value.size());
    KINTRAL_RECORD_ERROR(ec, ENODATA, "get");
    return {};
}

// An empty key, or one holding "=", is refused with EINVAL, as is a key or
// value that a text with a NUL inside made null.
void set(key_ref<char> key, value_ref<char> value, system::error_code& ec) {
    if (bad_name(key.c_str()) || value.c_str() == nullptr) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "set");
    } else if (write_value(key.c_str(), value.c_str()) != 0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "set");
    }
}

void set(key_ref<wchar_t> key, value_ref<wchar_t> value, system::error_code& ec) {
    const std::string name = utf8_of(key.c_str());
    if (bad_name(name.c_str()) || value.c_str() == nullptr) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "set");
    } else if (write_value(name.c_str(), utf8_of(value.c_str()).c_str()) != 0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "set");
    }
}

// Removing a variable that is not there succeeds.
void unset(key_ref<char> key, system::error_code& ec) {
    if (bad_name(key.c_str())) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "unset");
    } else if (write_value(key.c_str(), nullptr) != 0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "unset");
    }
}

void unset(key_ref<wchar_t> key, system::error_code& ec) {
    const std::string name = utf8_of(key.c_str());
    if (bad_name(name.c_str())) {
        KINTRAL_RECORD_ERROR(ec, EINVAL, "unset");
    } else if (write_value(name.c_str(), nullptr) != 0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "unset");
    }
}

}  // namespace kintral::process::v2::environment::detail

namespace kintral::process::v2::detail {

std::vector<std::string> environment_snapshot() {
    std::vector<std::string> entries;
    const std::shared_lock<std::shared_mutex> lock(environment::detail::environment_lock);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace kintral::process::v2::detail

namespace kintral::process::v2::environment::detail {

native_handle_type load_native_handle() {
    std::wstring block;
    {
        const std::shared_lock<std::shared_mutex> lock(environment_lock);
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            block += wide_of(*entry, std::strlen(*entry));
            block += L'\0';
        }
    }
    if (block.empty()) block += L'\0';  // no entries: the two NULs of an empty block
    block += L'\0';
    auto* copy = new wchar_t[block.size()];
    std::char_traits<wchar_t>::copy(copy, block.data(), block.size());
    return copy;
}

void native_handle_deleter::operator()(native_handle_type block) const { delete[] block; }

bool is_exec_type(const wchar_t* path) {
    if (path == nullptr) return false;
    struct stat info;
    if (::stat(utf8_of(path).c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace kintral::process::v2::environment::detail
