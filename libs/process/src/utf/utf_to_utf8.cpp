// UTF-16 and UTF-32 into UTF-8: the library's own encoder.
#include "utf/utf_transcode.hpp"

#include "utf/ascii_blocks.hpp"
#include "utf/utf_transcode_shared.hpp"

#include <algorithm>
#include <cstdint>

namespace kintral::process::v2::detail::utf {

namespace {

inline std::size_t utf8_length(char32_t code_point) noexcept {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

inline std::size_t encode_utf8(char32_t c, char* out) noexcept {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The code point at in[i] of UTF-16 or UTF-32 text, U+FFFD for what is not
// one; `used` is the code units it took.
inline char32_t read_code_point(const char16_t* in, std::size_t size, std::size_t i, std::size_t& used) noexcept {
    const char32_t unit = in[i];
    used = 1;
    if (!is_surrogate(unit)) return unit;
    if (unit <= 0xDBFF && i + 1 < size && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        used = 2;
        return 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00);
    }
    return replacement;
}
inline char32_t read_code_point(const char32_t* in, std::size_t, std::size_t i, std::size_t& used) noexcept {
    used = 1;
    const char32_t unit = in[i];
    return is_surrogate(unit) || unit > 0x10FFFF ? replacement : unit;
}

// The characters from `in` on that take three UTF-8 bytes (U+0800 to
// U+FFFF, no surrogates), encoded to `out`; their number.
template <bool Write, class Unit>
inline std::size_t bmp_run(const Unit* in, const Unit* end, char* out) noexcept {
    const Unit* at = in;
    for (; at < end; ++at) {
        const char32_t unit = *at;
        if (unit < 0x800 || unit > 0xFFFF || is_surrogate(unit)) break;
        if constexpr (Write) {
            out[0] = static_cast<char>(0xE0 | (unit >> 12));
            out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (unit & 0x3F));
            out += 3;
        }
    }
    return static_cast<std::size_t>(at - in);
}

// The characters from `in` on beyond the BMP (a surrogate pair each in
// UTF-16, U+10000 to U+10FFFF in UTF-32), encoded to `out`; their number.
template <bool Write, class Unit>
inline std::size_t supplementary_run(const Unit* in, const Unit* end, char* out) noexcept {
    std::size_t count = 0;
    for (const Unit* at = in;; ++count) {
        char32_t c = 0;
        if constexpr (sizeof(Unit) == 2) {
            if (end - at < 2 || at[0] < 0xD800 || at[0] > 0xDBFF || at[1] < 0xDC00 || at[1] > 0xDFFF) break;
            c = 0x10000 + ((static_cast<char32_t>(at[0]) - 0xD800) << 10) + (at[1] - 0xDC00);
            at += 2;
        } else {
            if (at == end || *at < 0x10000 || *at > 0x10FFFF) break;
            c = *at++;
        }
        if constexpr (Write) {
            out[0] = static_cast<char>(0xF0 | (c >> 18));
            out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (c & 0x3F));
            out += 4;
        }
    }
    return count;
}

// A run of ASCII at `in` converted by the kernels to out[o...], or counted
// when not `Write` (out is then null and never offset); the code units it
// took.
template <bool Write, class Unit>
inline std::size_t ascii_run(const ascii_kernels& kernels, const Unit* in, std::size_t size, char* out,
                             std::size_t o) noexcept {
    if constexpr (Write && sizeof(Unit) == 2) {
        return kernels.narrow(in, size, out + o);
    } else if constexpr (Write) {
        return kernels.narrow32(in, size, out + o);
    } else if constexpr (sizeof(Unit) == 2) {
        return kernels.wide_prefix(in, size);
    } else {
        return kernels.wide32_prefix(in, size);
    }
}

// The ASCII that UTF-16 or UTF-32 text starts with, a small block at a
// time inline and a long run by the kernels, converted to out[0...] (when
// `Write`).
template <bool Write, class Unit>
inline std::size_t leading_ascii_to_utf8(const Unit* in, std::size_t size, char* out,
                                         const ascii_kernels* kernels) noexcept {
    std::size_t i = 0;
    while (size - i >= unit_block && ascii_units(in + i)) {
        if constexpr (Write) narrow_units(in + i, out + i);
        i += unit_block;
        if (size - i < long_ascii_run || kernels == nullptr) continue;
        return i + ascii_run<Write>(*kernels, in + i, size - i, out, i);
    }
    return i;
}

// The largest of in[0, unit_chunk) as far as it matters: below 0x80 when
// all are ASCII, below 0x800 when all take at most two UTF-8 bytes.
constexpr std::size_t unit_chunk = 32;
template <class Unit>
inline std::uint32_t chunk_bits(const Unit* in) noexcept {
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < unit_chunk; ++k) any |= static_cast<std::uint32_t>(in[k]);
    return any;
}

// Whether the AVX2 kernels for any script take the chunk at `in`: where
// much ASCII is mixed in, the loop below keeps up with them on short text
// (measured: mixed text of 45 units, about half of it ASCII, took 1.6
// times as long through them), while on long text they still come out
// ahead (the same text of 1 MiB: 0.97 of ICU's time against 1.3). Only
// asked of chunks with units from U+0800 on.
constexpr std::size_t long_text_units = 256;
template <class Unit>
inline bool for_any_script_kernels(const Unit* in, std::size_t units_left) noexcept {
    std::size_t ascii = 0;
    for (std::size_t k = 0; k < unit_chunk; ++k) ascii += in[k] < 0x80 ? 1 : 0;
    return ascii < unit_chunk / 4 || (units_left >= long_text_units && ascii < 3 * unit_chunk / 4);
}

// Whether the kernels convert runs of code units below U+0800 from `Unit`.
template <class Unit>
inline bool has_narrow_two_byte(const ascii_kernels* kernels) noexcept {
    if (kernels == nullptr) return false;
    return sizeof(Unit) == 2 ? kernels->narrow_two_byte != nullptr : kernels->narrow32_two_byte != nullptr;
}

template <class Unit>
inline block_run narrow_two_byte_blocks(const ascii_kernels& kernels, const Unit* in, std::size_t size,
                                           char* out) noexcept {
    if constexpr (sizeof(Unit) == 2) {
        return kernels.narrow_two_byte(in, size, out);
    } else {
        return kernels.narrow32_two_byte(in, size, out);
    }
}

// Whether the kernels convert `Unit` of any script.
template <class Unit>
inline bool has_narrow_any(const ascii_kernels* kernels) noexcept {
    if (kernels == nullptr) return false;
    return sizeof(Unit) == 2 ? kernels->narrow_utf16 != nullptr : kernels->narrow32_utf32 != nullptr;
}

template <class Unit>
inline block_run narrow_any_blocks(const ascii_kernels& kernels, const Unit* in, std::size_t size,
                                   char* out) noexcept {
    if constexpr (sizeof(Unit) == 2) {
        return kernels.narrow_utf16(in, size, out);
    } else {
        return kernels.narrow32_utf32(in, size, out);
    }
}

// A run of the rest of the BMP (CJK ...) or of characters beyond it
// (emoji) from in[i] on, in a loop of its own, i and o moved past it; the
// characters it took.
template <bool Write, class Unit>
inline std::size_t long_character_run(const Unit* in, std::size_t& i, std::size_t size, char* out,
                                      std::size_t& o) noexcept {
    if (in[i] < 0x800) return 0;
    if (const std::size_t run = bmp_run<Write>(in + i, in + size, Write ? out + o : nullptr)) {
        i += run;
        o += 3 * run;
        return run;
    }
    const std::size_t run = supplementary_run<Write>(in + i, in + size, Write ? out + o : nullptr);
    i += run * (sizeof(Unit) == 2 ? 2 : 1);
    o += 4 * run;
    return run;
}

// UTF-16 or UTF-32 in, UTF-8 out; counts only when not `Write`. The text
// is looked at a chunk at a time: where it is all ASCII, or all below
// U+0800, the kernels take it (and what follows of the same kind); where a
// run of CJK or emoji starts, a loop of its own; anything else goes
// through one loop a code unit at a time that carries nothing else, as
// text that changes script every few characters needs.
template <bool Write, class Unit>
std::size_t to_utf8(const Unit* in, std::size_t size, char* __restrict out, const ascii_kernels* kernels) noexcept {
    std::size_t i = leading_ascii_to_utf8<Write>(in, size, out, kernels);
    std::size_t o = i;
    const bool two_byte_kernels = Write && has_narrow_two_byte<Unit>(kernels);
    const bool any_script_kernels = Write && has_narrow_any<Unit>(kernels);
    while (i < size) {
        std::size_t end = size;
        if (size - i >= unit_chunk && kernels != nullptr) {
            const std::uint32_t bits = chunk_bits(in + i);
            if (bits < 0x80) {
                const std::size_t run = ascii_run<Write>(*kernels, in + i, size - i, out, o);
                i += run;
                o += run;
                if (run != 0) continue;
            } else if (bits < 0x800 && two_byte_kernels) {
                const block_run run = narrow_two_byte_blocks(*kernels, in + i, size - i, out + o);
                i += run.units;
                o += run.bytes;
                if (run.units != 0) continue;
            } else if (any_script_kernels &&
                       (kernels->narrow_any_mix || for_any_script_kernels(in + i, size - i))) {
                const block_run run = narrow_any_blocks(*kernels, in + i, size - i, out + o);
                i += run.units;
                o += run.bytes;
                if (run.units != 0) continue;
            }
            end = i + unit_chunk;
        }
        if (long_character_run<Write>(in, i, size, out, o) != 0) continue;
        while (i < end) {
            const char32_t unit = in[i];
            if (unit < 0x80) {
                if constexpr (Write) out[o] = static_cast<char>(unit);
                ++i;
                ++o;
                continue;
            }
            if (unit < 0x800) {
                if constexpr (Write) {
                    out[o] = static_cast<char>(0xC0 | (unit >> 6));
                    out[o + 1] = static_cast<char>(0x80 | (unit & 0x3F));
                }
                ++i;
                o += 2;
                continue;
            }
            if (unit <= 0xFFFF && !is_surrogate(unit)) {
                if constexpr (Write) {
                    out[o] = static_cast<char>(0xE0 | (unit >> 12));
                    out[o + 1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                    out[o + 2] = static_cast<char>(0x80 | (unit & 0x3F));
                }
                ++i;
                o += 3;
                continue;
            }
            std::size_t used = 0;
            const char32_t c = read_code_point(in, size, i, used);
            i += used;
            if constexpr (Write) {
                o += encode_utf8(c, out + o);
            } else {
                o += utf8_length(c);
            }
        }
    }
    return o;
}

}  // namespace

converted utf16_to_utf8(const char16_t* in, std::size_t size, char* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char16_t, char>(
        size, capacity, 3, [&] { return to_utf8<false>(in, size, nullptr, &kernels); },
        [&] { return to_utf8<true>(in, size, out, &kernels); });
}

converted utf32_to_utf8(const char32_t* in, std::size_t size, char* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char32_t, char>(
        size, capacity, 4, [&] { return to_utf8<false>(in, size, nullptr, &kernels); },
        [&] { return to_utf8<true>(in, size, out, &kernels); });
}

}  // namespace kintral::process::v2::detail::utf
