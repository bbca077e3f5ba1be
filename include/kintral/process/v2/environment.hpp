// The calling process's own environment: read, set and remove variables in
// both character widths, walk the whole block entry by entry, and tell
// whether a file is a program.
//
// On Windows the narrow forms use the ANSI code page (the A functions); the
// wide forms UTF-16. On Linux narrow text is the bytes of the environment,
// and the wide forms (UTF-32) convert through UTF-8.
//
//   namespace env = kintral::process::v2::environment::detail;
//   kintral::system::error_code ec;
//   std::string home = env::get("HOME", ec);        // "" and a code when missing
//   env::set("MODE", "fast", ec);
//   std::unique_ptr<wchar_t, env::native_handle_deleter> block(env::load_native_handle());
//   for (const wchar_t* e = block.get(); *e != 0; e = env::next(e)) { /* "KEY=value" */ }
//
// A missing variable gives "" and ERROR_ENVVAR_NOT_FOUND (203) on Windows,
// ENODATA on Linux; a variable set to "" gives "" and no failure. A
// successful call leaves `ec` as it was. A key that is empty or holds "="
// is refused by get as by set and unset, and so is text that held a NUL
// (see cstring_ref.hpp): EINVAL, on Windows ERROR_INVALID_PARAMETER.
//
// Threads: every call here may run on any number of threads at once (on
// Windows the system serializes them; on Linux the library takes a lock of
// its own around getenv, setenv, unsetenv and the copy of environ). What
// stays unsafe on Linux is another library calling setenv, unsetenv or
// putenv directly while a thread is inside one of these calls, since glibc
// itself gives no such promise.
#pragma once

#include <cstddef>
#include <string>

#include <kintral/process/v2/cstring_ref.hpp>
#include <kintral/process/v2/export.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::process::v2::environment {

// The traits of environment keys. Windows compares keys without regard to
// case; this type marks keys apart from values, and the platform's own
// lookup decides which variable a key names.
template <class Char>
struct key_char_traits : std::char_traits<Char> {};

template <class Char>
using key_ref = basic_cstring_ref<Char, key_char_traits<Char>>;
template <class Char>
using value_ref = basic_cstring_ref<Char, std::char_traits<Char>>;

namespace detail {

KINTRAL_PROCESS_DECL std::string get(key_ref<char> key, system::error_code& ec);
KINTRAL_PROCESS_DECL std::wstring get(key_ref<wchar_t> key, system::error_code& ec);
KINTRAL_PROCESS_DECL void set(key_ref<char> key, value_ref<char> value, system::error_code& ec);
KINTRAL_PROCESS_DECL void set(key_ref<wchar_t> key, value_ref<wchar_t> value, system::error_code& ec);
KINTRAL_PROCESS_DECL void unset(key_ref<char> key, system::error_code& ec);
KINTRAL_PROCESS_DECL void unset(key_ref<wchar_t> key, system::error_code& ec);

// The process's whole environment: entries "KEY=value", each ended by NUL,
// a further NUL after the last. The caller owns it until it hands it to
// native_handle_deleter.
using native_handle_type = wchar_t*;
KINTRAL_PROCESS_DECL native_handle_type load_native_handle();
struct native_handle_deleter {
    KINTRAL_PROCESS_DECL void operator()(native_handle_type block) const;
};

// The block's end position: the address of its final NUL.
KINTRAL_PROCESS_DECL const wchar_t* find_end(native_handle_type block);
// The entry after `entry`, or the end position after the last one.
KINTRAL_PROCESS_DECL const wchar_t* next(const wchar_t* entry);

// True when the file at `path` is a program the platform can start
// (Windows: SHGetFileInfoW's SHGFI_EXETYPE; Linux: a regular file with an
// execute permission bit).
KINTRAL_PROCESS_DECL bool is_exec_type(const wchar_t* path);

}  // namespace detail

}  // namespace kintral::process::v2::environment

namespace kintral::process::v2::detail::ext {

// environment::detail::next under its second name, for another process's block.
KINTRAL_PROCESS_DECL wchar_t* next(wchar_t* entry);

}  // namespace kintral::process::v2::detail::ext
