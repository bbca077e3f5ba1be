#include "utf_transcode.hpp"

#include "ascii_blocks.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kintral::process::v2::detail::utf {

namespace {

constexpr char32_t replacement = 0xFFFD;

// A few ASCII bytes are converted one at a time; a longer run goes to the
// kernels, whose call only pays off for long runs.
constexpr std::size_t scalar_ascii_run = 16;
// The ASCII a text starts with goes to the kernels once this much is left.
constexpr std::size_t long_ascii_run = 64;
// The kernels for runs of one- and two-byte sequences are asked where
// this much text is left, and, after a run too short for them, asked again
// so many bytes later.
constexpr std::size_t two_byte_text = 32;
constexpr std::size_t min_two_byte_pause = 64;
constexpr std::size_t max_two_byte_pause = 4096;

inline bool is_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes the sequence at `p` (its first byte not ASCII): the code point, or
// U+FFFD for the maximal subpart that `used` bytes make up.
inline char32_t decode_sequence(const unsigned char* p, std::size_t available, std::size_t& used) noexcept {
    const unsigned lead = p[0];
    used = 1;
    if (lead < 0xC2 || lead > 0xF4) return replacement;
    if (available < 2) return replacement;
    if (lead < 0xE0) {
        if ((p[1] & 0xC0) != 0x80) return replacement;
        used = 2;
        return ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    }
    // The second byte's range depends on the lead (no overlongs, no
    // surrogates, nothing beyond U+10FFFF).
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (p[1] < low || p[1] > high) return replacement;
    used = 2;
    if (available < 3 || (p[2] & 0xC0) != 0x80) return replacement;
    used = 3;
    if (lead < 0xF0) return ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (available < 4 || (p[3] & 0xC0) != 0x80) return replacement;
    used = 4;
    return ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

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

// The well-formed three-byte sequences from p[i] on (no overlongs, no
// surrogates), decoded to out[o]...; their number.
template <bool Write, class Unit>
inline std::size_t three_byte_run(const unsigned char* p, std::size_t i, std::size_t size, Unit* out,
                                  std::size_t o) noexcept {
    std::size_t count = 0;
    for (; i + 2 < size; i += 3, ++count) {
        const unsigned lead = p[i];
        if ((lead & 0xF0) != 0xE0 || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) break;
        const char32_t c = ((lead & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
        if (c < 0x800 || is_surrogate(c)) break;
        if constexpr (Write) out[o + count] = static_cast<Unit>(c);
    }
    return count;
}

// The well-formed four-byte sequences from p[i] on (U+10000 to U+10FFFF:
// no overlongs, nothing beyond), decoded to out[o]... (a surrogate pair
// each in UTF-16); their number.
template <bool Write, class Unit>
inline std::size_t four_byte_run(const unsigned char* p, std::size_t i, std::size_t size, Unit* out,
                                 std::size_t o) noexcept {
    std::size_t count = 0;
    for (; i + 3 < size; i += 4, ++count) {
        const unsigned lead = p[i];
        if ((lead & 0xF8) != 0xF0 || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 ||
            (p[i + 3] & 0xC0) != 0x80) {
            break;
        }
        const char32_t c = ((lead & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                           (p[i + 3] & 0x3Fu);
        if (c < 0x10000 || c > 0x10FFFF) break;
        if constexpr (Write) {
            if constexpr (sizeof(Unit) == 2) {
                out[o] = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
                out[o + 1] = static_cast<Unit>(0xDC00 + (c & 0x3FF));
                o += 2;
            } else {
                out[o++] = static_cast<Unit>(c);
            }
        }
    }
    return count;
}

// Whether the kernels convert runs of one- and two-byte sequences into
// `Unit` (counting needs no kernel of its own).
template <bool Write, class Unit>
inline bool has_two_byte_blocks(const ascii_kernels* kernels) noexcept {
    if (!Write || kernels == nullptr) return false;
    return sizeof(Unit) == 2 ? kernels->widen_two_byte != nullptr : kernels->widen32_two_byte != nullptr;
}

// The kernels' run of one- and two-byte sequences at `in`.
template <class Unit>
inline two_byte_run two_byte_blocks(const ascii_kernels& kernels, const char* in, std::size_t size,
                                    Unit* out) noexcept {
    if constexpr (sizeof(Unit) == 2) {
        return kernels.widen_two_byte(in, size, reinterpret_cast<char16_t*>(out));
    } else {
        return kernels.widen32_two_byte(in, size, reinterpret_cast<char32_t*>(out));
    }
}

// The ASCII that the text starts with, a small block at a time inline and
// a long run by the kernels, converted to out[0...] (when `Write`): short
// strings are often all ASCII, and a call to the kernels costs more than
// such a string. What it leaves, the loops below take.
template <bool Write, class Unit>
inline std::size_t leading_ascii_from_utf8(const unsigned char* in, std::size_t size, Unit* out,
                                           const ascii_kernels* kernels) noexcept {
    std::size_t i = 0;
    while (size - i >= byte_block && ascii_bytes(in + i)) {
        if constexpr (Write) widen_bytes(in + i, out + i);
        i += byte_block;
        if (size - i < long_ascii_run || kernels == nullptr) continue;
        const char* rest = reinterpret_cast<const char*>(in + i);
        if constexpr (Write && sizeof(Unit) == 2) {
            return i + kernels->widen(rest, size - i, reinterpret_cast<char16_t*>(out + i));
        } else if constexpr (Write) {
            return i + kernels->widen32(rest, size - i, reinterpret_cast<char32_t*>(out + i));
        } else {
            return i + kernels->narrow_prefix(rest, size - i);
        }
    }
    return i;
}

// UTF-8 in, UTF-16 or UTF-32 out; counts only when not `Write`. Runs of
// ASCII and two-byte sequences in one loop (Latin text mixes them
// closely), of three- and four-byte sequences in loops of their own, long
// runs by the kernels. Into UTF-16 this is ahead of the chunked loop below
// on every kind of text measured; into UTF-32 it is not on mixed text.
template <bool Write, class Unit>
std::size_t from_utf8_by_runs(const char* in, std::size_t size, Unit* __restrict out, const ascii_kernels* kernels) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = leading_ascii_from_utf8<Write>(p, size, out, kernels);
    std::size_t o = i;
    // Where the kernels for runs of two-byte sequences are asked next.
    std::size_t two_byte_retry = has_two_byte_blocks<Write, Unit>(kernels) ? 0 : ~std::size_t{0};
    std::size_t two_byte_pause = min_two_byte_pause;
    while (i < size) {
        // ASCII and two-byte characters in one loop: Latin text mixes them
        // closely. A long ASCII run goes to the kernels.
        std::size_t ascii_streak = 0;
        while (i < size) {
            const unsigned lead = p[i];
            if (lead < 0x80) {
                if constexpr (Write) out[o] = static_cast<Unit>(lead);
                ++i;
                ++o;
                if (++ascii_streak == scalar_ascii_run && kernels != nullptr) {
                    std::size_t run = 0;
                    if constexpr (Write && sizeof(Unit) == 2) {
                        run = kernels->widen(in + i, size - i, reinterpret_cast<char16_t*>(out + o));
                    } else if constexpr (Write) {
                        run = kernels->widen32(in + i, size - i, reinterpret_cast<char32_t*>(out + o));
                    } else {
                        run = kernels->narrow_prefix(in + i, size - i);
                    }
                    i += run;
                    o += run;
                    ascii_streak = 0;
                }
                continue;
            }
            ascii_streak = 0;
            if (lead < 0xC2 || lead >= 0xE0 || i + 1 >= size || (p[i + 1] & 0xC0) != 0x80) break;
            if (i >= two_byte_retry && size - i >= two_byte_text) break;  // for the kernels, below
            if constexpr (Write) out[o] = static_cast<Unit>(((lead & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
            i += 2;
            ++o;
        }
        if (i >= size) break;
        if (i >= two_byte_retry && size - i >= two_byte_text && p[i] >= 0xC2 && p[i] < 0xE0) {
            // A two-byte sequence: what follows may be a run of them. Text
            // that mixes them closely with others (where the kernels take
            // a block or none) is left to the loops for twice as long each
            // time; a long run brings the kernels back at once.
            const two_byte_run run = two_byte_blocks(*kernels, in + i, size - i, out + o);
            i += run.bytes;
            o += run.units;
            two_byte_pause = run.bytes >= two_byte_text ? min_two_byte_pause
                                                         : std::min(2 * two_byte_pause, max_two_byte_pause);
            two_byte_retry = i + two_byte_pause;
            continue;
        }
        // Runs of well-formed three-byte sequences (CJK ...), then the rest
        // by the full rules.
        if (const std::size_t run = three_byte_run<Write>(p, i, size, out, o)) {
            i += 3 * run;
            o += run;
            continue;
        }
        if (const std::size_t run = four_byte_run<Write>(p, i, size, out, o)) {
            i += 4 * run;
            o += run * (sizeof(Unit) == 2 ? 2 : 1);
            continue;
        }
        std::size_t used = 0;
        const char32_t c = decode_sequence(p + i, size - i, used);
        i += used;
        if (sizeof(Unit) == 2 && c >= 0x10000) {
            if constexpr (Write) {
                out[o] = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
                out[o + 1] = static_cast<Unit>(0xDC00 + (c & 0x3FF));
            }
            o += 2;
        } else {
            if constexpr (Write) out[o] = static_cast<Unit>(c);
            ++o;
        }
    }
    return o;
}

// For a three-byte sequence's lead (its low four bits), which values of
// the second byte's top three bits are allowed: 0x80-0x9F is 4, 0xA0-0xBF
// is 5 (0xE0 would be overlong below 0xA0, 0xED a surrogate from it on).
constexpr std::uint8_t three_byte_seconds[16] = {0x20, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                                 0x30, 0x30, 0x30, 0x30, 0x30, 0x10, 0x30, 0x30};
// For a four-byte sequence's second byte (its top four bits), which leads
// from 0xF0 (bit 0) to 0xF4 (bit 4) allow it: 0xF0 would be overlong below
// 0x90, 0xF4 beyond U+10FFFF from 0x90 on.
constexpr std::uint8_t four_byte_seconds[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x1E, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0};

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

// What a chunk of text holds, as far as choosing how to convert it goes.
enum class chunk_kind { ascii, one_and_two_byte, other };

// The kind of in[0, chunk_bytes): eight-byte words, whose bytes' top bits
// say ASCII (bit 7 clear) and three- or four-byte leads (bits 7, 6 and 5
// set).
constexpr std::size_t chunk_bytes = 64;
inline chunk_kind classify_chunk(const unsigned char* in) noexcept {
    std::uint64_t any_high = 0;
    std::uint64_t long_leads = 0;
    for (std::size_t k = 0; k < chunk_bytes; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + k, 8);
        any_high |= word;
        long_leads |= word & (word << 1) & (word << 2);
    }
    constexpr std::uint64_t top_bits = 0x8080808080808080u;
    if ((any_high & top_bits) == 0) return chunk_kind::ascii;
    return (long_leads & top_bits) == 0 ? chunk_kind::one_and_two_byte : chunk_kind::other;
}

// A run of ASCII at `in` by the kernels; the code units it took.
template <bool Write, class Unit>
inline std::size_t ascii_run(const ascii_kernels& kernels, const char* in, std::size_t size, Unit* out) noexcept {
    if constexpr (Write && sizeof(Unit) == 2) {
        return kernels.widen(in, size, reinterpret_cast<char16_t*>(out));
    } else if constexpr (Write) {
        return kernels.widen32(in, size, reinterpret_cast<char32_t*>(out));
    } else {
        return kernels.narrow_prefix(in, size);
    }
}

// UTF-8 in, UTF-16 or UTF-32 out; counts only when not `Write`. The text
// is looked at a chunk at a time: where it is all ASCII or all one- and
// two-byte sequences, the kernels take it (and what follows of the same
// kind); anything else goes through one decoder, a character at a time,
// whose loop carries nothing else (each thing more it did, a counter or a
// check for runs, made text that changes script every few characters
// 20-50% slower).
template <bool Write, class Unit>
std::size_t from_utf8_by_chunks(const char* in, std::size_t size, Unit* __restrict out, const ascii_kernels* kernels) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = leading_ascii_from_utf8<Write>(p, size, out, kernels);
    std::size_t o = i;
    const bool two_byte_kernels = has_two_byte_blocks<Write, Unit>(kernels);
    while (i < size) {
        std::size_t end = size;
        if (size - i >= chunk_bytes && kernels != nullptr) {
            switch (classify_chunk(p + i)) {
            case chunk_kind::ascii: {
                const std::size_t run = ascii_run<Write>(*kernels, in + i, size - i, out + o);
                i += run;
                o += run;
                if (run != 0) continue;
                break;
            }
            case chunk_kind::one_and_two_byte:
                if (two_byte_kernels) {
                    const two_byte_run run = two_byte_blocks(*kernels, in + i, size - i, out + o);
                    i += run.bytes;
                    o += run.units;
                    if (run.bytes != 0) continue;
                }
                break;
            case chunk_kind::other:
                break;
            }
            end = i + chunk_bytes;
        }
        while (i < end) {
            const unsigned lead = p[i];
            if (lead < 0x80) {
                if constexpr (Write) out[o] = static_cast<Unit>(lead);
                ++i;
                ++o;
                continue;
            }
            const char32_t c = next_code_point(p, i, size);
            if (sizeof(Unit) == 2 && c >= 0x10000) {
                if constexpr (Write) {
                    out[o] = static_cast<Unit>(0xD7C0 + (c >> 10));
                    out[o + 1] = static_cast<Unit>(0xDC00 | (c & 0x3FF));
                }
                o += 2;
            } else {
                if constexpr (Write) out[o] = static_cast<Unit>(c);
                ++o;
            }
        }
    }
    return o;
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

// The same for UTF-16 and UTF-32 text.
template <bool Write, class Unit>
inline std::size_t leading_ascii_to_utf8(const Unit* in, std::size_t size, char* out,
                                         const ascii_kernels* kernels) noexcept {
    std::size_t i = 0;
    while (size - i >= unit_block && ascii_units(in + i)) {
        if constexpr (Write) narrow_units(in + i, out + i);
        i += unit_block;
        if (size - i < long_ascii_run || kernels == nullptr) continue;
        if constexpr (sizeof(Unit) == 2) {
            return i + (Write ? kernels->narrow(in + i, size - i, out + i) : kernels->wide_prefix(in + i, size - i));
        } else {
            return i + (Write ? kernels->narrow32(in + i, size - i, out + i) : kernels->wide32_prefix(in + i, size - i));
        }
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

// Whether the kernels convert runs of code units below U+0800 from `Unit`.
template <class Unit>
inline bool has_narrow_two_byte(const ascii_kernels* kernels) noexcept {
    if (kernels == nullptr) return false;
    return sizeof(Unit) == 2 ? kernels->narrow_two_byte != nullptr : kernels->narrow32_two_byte != nullptr;
}

template <class Unit>
inline two_byte_run narrow_two_byte_blocks(const ascii_kernels& kernels, const Unit* in, std::size_t size,
                                           char* out) noexcept {
    if constexpr (sizeof(Unit) == 2) {
        return kernels.narrow_two_byte(in, size, out);
    } else {
        return kernels.narrow32_two_byte(in, size, out);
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
    while (i < size) {
        std::size_t end = size;
        if (size - i >= unit_chunk && kernels != nullptr) {
            const std::uint32_t bits = chunk_bits(in + i);
            if (bits < 0x80) {
                std::size_t run = 0;
                if constexpr (sizeof(Unit) == 2) {
                    run = Write ? kernels->narrow(in + i, size - i, out + o) : kernels->wide_prefix(in + i, size - i);
                } else {
                    run = Write ? kernels->narrow32(in + i, size - i, out + o) : kernels->wide32_prefix(in + i, size - i);
                }
                i += run;
                o += run;
                if (run != 0) continue;
            } else if (bits < 0x800 && two_byte_kernels) {
                const two_byte_run run = narrow_two_byte_blocks(*kernels, in + i, size - i, out + o);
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

// The shared contract: size query, direct conversion when the buffer holds
// the worst case, else measured first.
template <class In, class Out, class Count, class Convert>
converted into_buffer(std::size_t size, std::size_t capacity, std::size_t worst_per_unit, Count count,
                      Convert convert) noexcept {
    if (capacity == 0) return {count(), false};
    const bool surely_fits = size <= std::numeric_limits<std::size_t>::max() / worst_per_unit &&
                             capacity >= size * worst_per_unit;
    if (!surely_fits && count() > capacity) return {0, true};
    return {convert(), false};
}

}  // namespace

converted utf8_to_utf16(const char* in, std::size_t size, char16_t* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char, char16_t>(
        size, capacity, 1, [&] { return from_utf8_by_runs<false, char16_t>(in, size, nullptr, &kernels); },
        [&] { return from_utf8_by_runs<true>(in, size, out, &kernels); });
}

converted utf16_to_utf8(const char16_t* in, std::size_t size, char* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char16_t, char>(
        size, capacity, 3, [&] { return to_utf8<false>(in, size, nullptr, &kernels); },
        [&] { return to_utf8<true>(in, size, out, &kernels); });
}

converted utf8_to_utf32(const char* in, std::size_t size, char32_t* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char, char32_t>(
        size, capacity, 1, [&] { return from_utf8_by_chunks<false, char32_t>(in, size, nullptr, &kernels); },
        [&] { return from_utf8_by_chunks<true>(in, size, out, &kernels); });
}

converted utf32_to_utf8(const char32_t* in, std::size_t size, char* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char32_t, char>(
        size, capacity, 4, [&] { return to_utf8<false>(in, size, nullptr, &kernels); },
        [&] { return to_utf8<true>(in, size, out, &kernels); });
}

}  // namespace kintral::process::v2::detail::utf
