// The calling process's environment on Windows: the GetEnvironmentVariable
// and SetEnvironmentVariable pairs, the W forms first, then the A forms.
// Callers see the line and column of each form's error sites in error texts;
// they stand at fixed places (wide 48, 58, 65; narrow 86, 96, 103), column 5.
#include <windows.h>
#include <shellapi.h>
#include "environment_refusals_windows.hpp"

#include <kintral/process/v2/environment.hpp>

#include "errors/error_site.hpp"

namespace kintral::process::v2::environment::detail {

namespace {

constexpr std::size_t growth = 4096;  // characters added per try

// Reads the variable into a string grown by `growth` until the value and
// its NUL fit: a count not below the string's length means it did not.
// A value that another thread changes between two reads is read again; the
// last read decides. The thread's last error is cleared before each call: a
// variable set to "" also returns 0, and must not report a stale error.
template <class Char, class Read>
std::basic_string<Char> read_value(Read read) {
    std::basic_string<Char> value;
    DWORD count = 0;
    do {
        value.resize(value.size() + growth, Char(0));
        SetLastError(ERROR_SUCCESS);
        count = read(value.data(), static_cast<DWORD>(value.size()));
    } while (count >= value.size());
    value.resize(count);
    return value;
}

}  // namespace

// Wide forms. A missing variable gives "" and ERROR_ENVVAR_NOT_FOUND (203);
// a variable set to "" gives "" and leaves the caller's code untouched.
std::wstring get(key_ref<wchar_t> key, system::error_code& ec) {
    std::wstring value = read_value<wchar_t>([&](wchar_t* buffer, DWORD size) {
        return get_variable(key.c_str(), buffer, size);
    });
    if (!value.empty() || GetLastError() == ERROR_SUCCESS) return value;
    // Nothing has run since the read that failed: the thread's last error
    // is still that of GetEnvironmentVariableW.
    KINTRAL_RECORD_LAST_ERROR(ec, "get");
    return value;
}

// A key that is empty or holds "=" after its first character is refused, as
// are keys and values beyond the platform's limit of 32767 characters; the
// platform's error then goes to the caller.
void set(key_ref<wchar_t> key, value_ref<wchar_t> value, system::error_code& ec) {
    if (set_variable(key.c_str(), value.c_str())) return;
    // The change is made in the process's environment at once, or not at all.
    KINTRAL_RECORD_LAST_ERROR(ec, "set");
}

// Removing a variable that is not there succeeds; a refused key fails as
// for set.
void unset(key_ref<wchar_t> key, system::error_code& ec) {
    if (unset_variable(key.c_str())) return;
    KINTRAL_RECORD_LAST_ERROR(ec, "unset");
}

// The block is the platform's own, released with FreeEnvironmentStringsW.
native_handle_type load_native_handle() { return GetEnvironmentStringsW(); }

void native_handle_deleter::operator()(native_handle_type block) const { FreeEnvironmentStringsW(block); }

// A program the platform can start (MS-DOS, Windows or console); a missing
// file, or one that is no program, gives false and reports nothing.
bool is_exec_type(const wchar_t* path) { return SHGetFileInfoW(path, 0, nullptr, 0, SHGFI_EXETYPE) != 0; }

// Narrow forms, in the process's ANSI code page (not UTF-8), otherwise the
// same as the wide ones, with their sites in their own places.
std::string get(key_ref<char> key, system::error_code& ec) {
    std::string value = read_value<char>([&](char* buffer, DWORD size) {
        return get_variable(key.c_str(), buffer, size);
    });
    if (!value.empty() || GetLastError() == ERROR_SUCCESS) return value;
    // Nothing has run since the read that failed: the thread's last error
    // is still that of GetEnvironmentVariableA.
    KINTRAL_RECORD_LAST_ERROR(ec, "get");
    return value;
}

// Keys and values are handed to the platform unchanged, in the ANSI code
// page; text that the code page cannot hold is the caller's to avoid. The
// refusals are those of the wide form.
void set(key_ref<char> key, value_ref<char> value, system::error_code& ec) {
    if (set_variable(key.c_str(), value.c_str())) return;
    // The change is made in the process's environment at once, or not at all.
    KINTRAL_RECORD_LAST_ERROR(ec, "set");
}

// Removing a variable that is not there succeeds; a refused key fails as
// for set.
void unset(key_ref<char> key, system::error_code& ec) {
    if (unset_variable(key.c_str())) return;
    KINTRAL_RECORD_LAST_ERROR(ec, "unset");
}

}  // namespace kintral::process::v2::environment::detail
