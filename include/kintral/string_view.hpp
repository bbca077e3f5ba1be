// kintral::basic_string_view: the collection's non-owning view of text, a
// pointer and a length, passed by value; the text need not end with a NUL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kintral {

// Wraps a pointer and a length so that text from a literal, a std::string or a std::string_view
// can be passed without copying characters. The implicit constructors take those in and the
// conversion operator hands the view on to code using std::basic_string_view. Nothing is owned, so
// the viewed text must outlive the view.
template <class Char, class Traits = std::char_traits<Char>>
class basic_string_view {
public:
    constexpr basic_string_view() noexcept = default;
    constexpr basic_string_view(const Char* data, std::size_t size) noexcept : data_(data), size_(size) {}
    // The length is found by scanning for the terminator, so the text must be non-null and
    // NUL-terminated.
    constexpr basic_string_view(const Char* text) noexcept : data_(text), size_(Traits::length(text)) {}
    constexpr basic_string_view(std::basic_string_view<Char, Traits> view) noexcept
        : data_(view.data()), size_(view.size()) {}
    template <class Allocator>
    basic_string_view(const std::basic_string<Char, Traits, Allocator>& text) noexcept
        : data_(text.data()), size_(text.size()) {}

    constexpr const Char* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const Char* begin() const noexcept { return data_; }
    constexpr const Char* end() const noexcept { return data_ + size_; }
    constexpr Char operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr operator std::basic_string_view<Char, Traits>() const noexcept { return {data_, size_}; }

private:
    const Char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kintral
