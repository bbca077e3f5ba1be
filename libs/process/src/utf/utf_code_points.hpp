// Code points read from UTF-8 and told apart: what every loop of the
// converter shares, the short-text loops inline in callers included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kintral::process::v2::detail::utf {

inline constexpr char32_t replacement = 0xFFFD;

inline bool is_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// For a three-byte sequence's lead (its low four bits), which values of
// the second byte's top three bits are allowed: 0x80-0x9F is 4, 0xA0-0xBF
// is 5 (0xE0 would be overlong below 0xA0, 0xED a surrogate from it on).
inline constexpr std::uint8_t three_byte_seconds[16] = {0x20, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                                        0x30, 0x30, 0x30, 0x30, 0x30, 0x10, 0x30, 0x30};
// For a four-byte sequence's second byte (its top four bits), which leads
// from 0xF0 (bit 0) to 0xF4 (bit 4) allow it: 0xF0 would be overlong below
// 0x90, 0xF4 beyond U+10FFFF from 0x90 on.
inline constexpr std::uint8_t four_byte_seconds[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x1E, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0};

// The code point of the sequence at p[i] (its lead not ASCII), i moved
// past it; or U+FFFD, i moved past the maximal subpart that is not one.
// Every length ends in the same last step, so the few branches it has are
// the same ones whatever the script (what keeps mixed text predictable).
inline char32_t next_code_point(const unsigned char* p, std::size_t& i, std::size_t size) noexcept {
    char32_t c = p[i++];
    if (i == size) return replacement;
    if (c >= 0xE0) {
        const unsigned second = p[i];
        if (c < 0xF0) {
            if (((three_byte_seconds[c & 0x0F] >> (second >> 5)) & 1) == 0) return replacement;
            c = ((c & 0x0Fu) << 6) | (second & 0x3Fu);
        } else {
            c -= 0xF0;
            if (c > 4 || ((four_byte_seconds[second >> 4] >> c) & 1) == 0) return replacement;
            c = (c << 6) | (second & 0x3Fu);
            if (++i == size) return replacement;
            const unsigned third = p[i] - 0x80u;
            if (third > 0x3F) return replacement;
            c = (c << 6) | third;
        }
        if (++i == size) return replacement;
    } else {
        if (c < 0xC2) return replacement;
        c &= 0x1F;
    }
    const unsigned last = p[i] - 0x80u;
    if (last > 0x3F) return replacement;
    ++i;
    return (c << 6) | last;
}

}  // namespace kintral::process::v2::detail::utf
