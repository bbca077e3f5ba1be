// UTF-8 to and from UTF-16 and UTF-32, the library's own converter. Ill-formed
// input is replaced by U+FFFD the way Windows' converter does: one
// replacement for each maximal subpart of an ill-formed UTF-8 sequence (the
// Unicode Standard's recommended practice), and one for each lone surrogate
// in UTF-16 and each surrogate or value beyond U+10FFFF in UTF-32. Plain code,
// built and tested on every platform.
#pragma once

#include <cstddef>

#include "utf/ascii_kernels.hpp"
#include "utf/utf_short_text.hpp"

namespace kintral::process::v2::detail::utf {

// The outcome of a conversion into a caller's buffer.
struct converted {
    std::size_t count;  // code units written, or needed for a size query
    bool too_small;     // the buffer could not hold the text; nothing counted
};

// Conversions with the platform converters' contract: a capacity of 0 asks
// for the size and writes nothing; a smaller capacity than the text needs
// gives too_small (what was written is then unspecified).
converted utf8_to_utf16(const char* in, std::size_t size, char16_t* out, std::size_t capacity,
                        const ascii_kernels& kernels = best_kernels()) noexcept;
converted utf16_to_utf8(const char16_t* in, std::size_t size, char* out, std::size_t capacity,
                        const ascii_kernels& kernels = best_kernels()) noexcept;

// The same for UTF-32, with the given kernels, whatever the text's length.
converted utf8_to_utf32(const char* in, std::size_t size, char32_t* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept;
converted utf32_to_utf8(const char32_t* in, std::size_t size, char* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept;

// And with the machine's fastest kernels, short text converted inline
// where the buffer surely holds it (or for a size query).
inline converted utf8_to_utf32(const char* in, std::size_t size, char32_t* out, std::size_t capacity) noexcept {
    if (is_short_utf8(size, capacity)) return {short_utf8_to_utf32(in, size, out, capacity), false};
    return utf8_to_utf32(in, size, out, capacity, best_kernels());
}
inline converted utf32_to_utf8(const char32_t* in, std::size_t size, char* out, std::size_t capacity) noexcept {
    if (is_short_utf32(size, capacity)) return {short_utf32_to_utf8(in, size, out, capacity), false};
    return utf32_to_utf8(in, size, out, capacity, best_kernels());
}

}  // namespace kintral::process::v2::detail::utf
