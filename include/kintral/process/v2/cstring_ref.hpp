// kintral::process::v2::basic_cstring_ref: a non-owning reference to
// NUL-terminated text, one pointer, passed by value. The traits type says
// how two references compare (environment keys use key_char_traits).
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
        : text_(text.c_str()) {}

    constexpr const Char* c_str() const noexcept { return text_; }
    std::size_t size() const noexcept { return std::char_traits<Char>::length(text_); }

private:
    const Char* text_;
};

}  // namespace kintral::process::v2
