// Short UTF-32 text converted by one plain loop, inline in the caller: for
// a few characters the general converter's set-up (a call, its chunk
// checks, its kernels) costs as much as the conversion itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "utf/ascii_blocks.hpp"
#include "utf/utf_code_points.hpp"

namespace kintral::process::v2::detail::utf {

// Text shorter than these takes the loops below: 32 bytes of UTF-8, 16
// UTF-32 code units. The general converter hands nothing to its kernels
// below 64 bytes or 32 code units, so for such text it runs the same kind
// of loop, only later; from UTF-32 its loops for runs of CJK or emoji are
// faster from about 16 characters on.
inline constexpr std::size_t short_utf8_text = 32;
inline constexpr std::size_t short_utf32_text = 16;

// UTF-8 into UTF-32 (counted only when not `Write`): a first block of
// ASCII at once (short strings are often all ASCII), then a character at a
// time, two-byte sequences decoded in the loop itself: through the general
// decoder Latin text took 1.3 times as long, where CJK and emoji lose about
// a tenth to the test. `out` holds `size` units at least.
template <bool Write>
inline std::size_t short_utf8_to_utf32(const unsigned char* p, std::size_t size, char32_t* out) noexcept {
    std::size_t i = 0;
    if (size >= byte_block && ascii_bytes(p)) {
        if constexpr (Write) widen_bytes(p, out);
        // Returned from here, not from after the loop: a text that was one
        // block took 1.2 times as long with the way out through the loop.
        if (size == byte_block) return byte_block;
        i = byte_block;
    }
    std::size_t o = i;
    while (i < size) {
        const unsigned lead = p[i];
        char32_t c = lead;
        if (lead < 0x80) {
            ++i;
        } else if (lead - 0xC2u < 0x1Eu && i + 1 < size && p[i + 1] - 0x80u < 0x40u) {
            c = ((lead & 0x1Fu) << 6) | (p[i + 1] - 0x80u);
            i += 2;
        } else {
            c = next_code_point(p, i, size);
        }
        if constexpr (Write) out[o] = c;
        ++o;
    }
    return o;
}

// The first `Count` bytes of `bytes` (lowest first) stored at `out` at once.
template <std::size_t Count>
inline void store_bytes(char* out, std::uint32_t bytes) noexcept {
    static_assert(Count == 2 || Count == 4);
    if constexpr (std::endian::native == std::endian::little) {
        std::conditional_t<Count == 4, std::uint32_t, std::uint16_t> word = static_cast<decltype(word)>(bytes);
        std::memcpy(out, &word, Count);
    } else {
        for (std::size_t k = 0; k < Count; ++k) out[k] = static_cast<char>(bytes >> (8 * k));
    }
}

// UTF-32 into UTF-8 (counted only when not `Write`): blocks of ASCII at
// once, then a code unit at a time, each form's bytes stored at once (fewer
// stores and fewer registers: no register is saved for the call); surrogates
// and values beyond U+10FFFF become U+FFFD. The three-byte form comes last
// and the replacement is marked rare, so that ASCII and the three-byte form
// (CJK, most of the scripts of the BMP) run without a taken branch but the
// loop's own: short CJK text took 1.2 times as long with it in the middle.
// `out` holds 4 * `size` bytes at least.
template <bool Write>
inline std::size_t short_utf32_to_utf8(const char32_t* in, std::size_t size, char* out) noexcept {
    std::size_t i = 0;
    while (size - i >= unit_block && ascii_units(in + i)) {
        if constexpr (Write) narrow_units(in + i, out + i);
        i += unit_block;
    }
    std::size_t o = i;
    for (; i < size; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            if constexpr (Write) out[o] = static_cast<char>(c);
            ++o;
            continue;
        }
        if (c < 0x800) {
            if constexpr (Write) store_bytes<2>(out + o, (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8);
            o += 2;
            continue;
        }
        if (c - 0x10000 < 0x100000) {
            if constexpr (Write) {
                store_bytes<4>(out + o, (0xF0 | (c >> 18)) | (0x80 | ((c >> 12) & 0x3F)) << 8 |
                                            (0x80 | ((c >> 6) & 0x3F)) << 16 | (0x80 | (c & 0x3F)) << 24);
            }
            o += 4;
            continue;
        }
        // Surrogates and values beyond U+10FFFF: U+FFFD, in three bytes.
        if (is_surrogate(c) || c > 0xFFFF) [[unlikely]] c = replacement;
        if constexpr (Write) {
            store_bytes<2>(out + o, (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8);
            out[o + 2] = static_cast<char>(0x80 | (c & 0x3F));
        }
        o += 3;
    }
    return o;
}

// Whether text of `size` takes the loops above: it is short and the buffer
// surely holds it (a text of n bytes makes n UTF-32 units at most, one of n
// units 4n bytes at most), or there is none and only its size is asked.
inline bool is_short_utf8(std::size_t size, std::size_t capacity) noexcept {
    return size < short_utf8_text && (capacity == 0 || capacity >= size);
}
inline bool is_short_utf32(std::size_t size, std::size_t capacity) noexcept {
    return size < short_utf32_text && (capacity == 0 || capacity >= 4 * size);
}

// Short text converted, or counted where there is no buffer.
inline std::size_t short_utf8_to_utf32(const char* in, std::size_t size, char32_t* out, std::size_t capacity) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    return capacity == 0 ? short_utf8_to_utf32<false>(bytes, size, nullptr) : short_utf8_to_utf32<true>(bytes, size, out);
}
inline std::size_t short_utf32_to_utf8(const char32_t* in, std::size_t size, char* out, std::size_t capacity) noexcept {
    return capacity == 0 ? short_utf32_to_utf8<false>(in, size, nullptr) : short_utf32_to_utf8<true>(in, size, out);
}

}  // namespace kintral::process::v2::detail::utf
