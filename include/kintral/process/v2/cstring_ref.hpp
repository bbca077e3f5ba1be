// kintral::process::v2::basic_cstring_ref: a non-owning reference to
// NUL-terminated text, one pointer, passed by value. The traits type says
// how two references compare (environment keys use key_char_traits).
//
// A string that holds a NUL cannot be passed on as NUL-terminated text
// without losing what follows the NUL: it makes a reference to no text
// (c_str() is null), which every operation of the library refuses (EINVAL,
// on Windows ERROR_INVALID_PARAMETER) instead of acting on a shorter text.
#pragma once

#include <cstddef>
#include <string>

namespace kintral::process::v2 {

template <class Char, class Traits = std::char_traits<Char>>
class basic_cstring_ref {
public:
    constexpr basic_cstring_ref(const Char* text) noexcept : text_(text) {}
    template <class Allocator>
    basic_cstring_ref(const std::basic_string<Char, std::char_traits<Char>, Allocator>& text) noexcept
        : text_(std::char_traits<Char>::length(text.c_str()) == text.size() ? text.c_str() : nullptr) {}

    constexpr const Char* c_str() const noexcept { return text_; }
    std::size_t size() const noexcept { return text_ == nullptr ? 0 : std::char_traits<Char>::length(text_); }

private:
    const Char* text_;
};

}  // namespace kintral::process::v2
