// A command line together with its split into arguments.
//
// Windows: the text is split by the platform's CommandLineToArgvW, whose
// rules are those of the C runtime. Linux: `cmd` fills a shell with the argv
// that the kernel reports, and its text is those arguments joined with POSIX
// shell quoting; text that a caller supplies is split by POSIX quoting rules
// (blanks separate words; '...' is literal; "..." is literal except that a
// backslash escapes ", $, `, itself and a line break; outside quotes a
// backslash takes the next character literally). Nothing is ever expanded
// or run: $, `, *, ~, ; and | are ordinary characters.
//
//   kintral::process::v2::shell line(L"prog \"two words\" x");  // Windows
//   for (const wchar_t* arg : line) ...                          // 3 arguments
//
// A text that cannot be split (Linux: an unclosed quote or a trailing
// backslash; any text that holds a NUL, which no command line can carry:
// EINVAL, on Windows ERROR_INVALID_PARAMETER) throws
// kintral::system::system_error ("shell::parse").
#pragma once

#include <string>
#include <utility>

#include <kintral/process/v2/error.hpp>
#include <kintral/process/v2/export.hpp>

namespace kintral::process::v2 {

namespace detail {
struct shell_access;
}

struct shell {
#if defined(_WIN32)
    using char_type = wchar_t;
#else
    using char_type = char;
#endif
    using string_type = std::basic_string<char_type>;

    // The empty shell: no text, not split, no arguments.
    shell() noexcept : line_(text_.c_str()) {}

    // Takes `text` and splits it; throws as described above.
    explicit shell(string_type text) : text_(std::move(text)), line_(text_.c_str()) { parse_(); }

    shell(shell&& other) noexcept : line_(text_.c_str()) { swap(other); }
    shell& operator=(shell&& other) noexcept {
        shell taken(std::move(other));
        swap(taken);
        return *this;
    }
    shell(const shell&) = delete;
    shell& operator=(const shell&) = delete;

    KINTRAL_PROCESS_DECL ~shell();

    // The whole command-line text, quotes and separators intact.
    KINTRAL_PROCESS_DECL const char_type* args() const;

    int argc() const noexcept { return arg_count_; }
    // The arguments, argc() of them; null before a split.
    const char_type* const* argv() const noexcept { return arg_list_; }
    const char_type* const* begin() const noexcept { return arg_list_; }
    const char_type* const* end() const noexcept { return arg_list_ + arg_count_; }
    bool empty() const noexcept { return arg_count_ == 0; }

    void swap(shell& other) noexcept {
        text_.swap(other.text_);
        // A short text lives inside the string object: re-point both lines.
        line_ = text_.c_str();
        other.line_ = other.text_.c_str();
        std::swap(arg_count_, other.arg_count_);
        std::swap(arg_list_, other.arg_list_);
    }

private:
    friend struct detail::shell_access;

    KINTRAL_PROCESS_DECL void parse_();

    // Linux makes the text of a shell of the kernel's argv on the first
    // args() (most callers never ask for it); args() is safe from several
    // threads at once.
    mutable string_type text_;
    mutable const char_type* line_;
    int arg_count_ = 0;
    char_type** arg_list_ = nullptr;
};

// The category in which a shell's errors arrive: the system category.
KINTRAL_PROCESS_DECL const system::error_category& get_shell_category();

}  // namespace kintral::process::v2
