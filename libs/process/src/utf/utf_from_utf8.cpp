// UTF-8 into UTF-16 and UTF-32: the library's own decoder.
#include "utf/utf_transcode.hpp"

#include "utf/ascii_blocks.hpp"
#include "utf/utf_transcode_shared.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kintral::process::v2::detail::utf {

namespace {

// A few ASCII bytes are converted one at a time; a longer run goes to the
// kernels, whose call only pays off for long runs.
constexpr std::size_t scalar_ascii_run = 16;
// The kernels for runs of one- and two-byte sequences, and those for text
// of any script, are asked where this much text is left.
constexpr std::size_t two_byte_text = 32;
constexpr std::size_t utf8_block_text = 32;

// When a kernel is asked next. Where text mixes what it takes closely with
// what it does not (it takes a block or none), each call that fails costs
// about 10 ns: after a short run the loops keep the text for twice as long
// each time, up to a limit; a long run brings the kernel back at once.
class kernel_schedule {
public:
    explicit kernel_schedule(bool available) noexcept : next_(available ? 0 : ~std::size_t{0}) {}
    bool due(std::size_t i) const noexcept { return i >= next_; }
    void ran(std::size_t run_bytes, std::size_t i) noexcept {
        pause_ = run_bytes >= long_run ? min_pause : std::min(2 * pause_, max_pause);
        next_ = i + pause_;
    }

private:
    static constexpr std::size_t long_run = 32;
    static constexpr std::size_t min_pause = 64;
    static constexpr std::size_t max_pause = 4096;
    std::size_t next_;
    std::size_t pause_ = min_pause;
};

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
inline block_run two_byte_blocks(const ascii_kernels& kernels, const char* in, std::size_t size,
                                    Unit* out) noexcept {
    if constexpr (sizeof(Unit) == 2) {
        return kernels.widen_two_byte(in, size, reinterpret_cast<char16_t*>(out));
    } else {
        return kernels.widen32_two_byte(in, size, reinterpret_cast<char32_t*>(out));
    }
}

// Whether the kernels convert well-formed UTF-8 of any script into `Unit`.
template <bool Write, class Unit>
inline bool has_utf8_blocks(const ascii_kernels* kernels) noexcept {
    if (!Write || kernels == nullptr) return false;
    return sizeof(Unit) == 2 ? kernels->widen_utf8 != nullptr : kernels->widen32_utf8 != nullptr;
}

// The kernels' run of well-formed UTF-8 at `in`.
template <class Unit>
inline block_run utf8_blocks(const ascii_kernels& kernels, const char* in, std::size_t size, Unit* out) noexcept {
    if constexpr (sizeof(Unit) == 2) {
        return kernels.widen_utf8(in, size, reinterpret_cast<char16_t*>(out));
    } else {
        return kernels.widen32_utf8(in, size, reinterpret_cast<char32_t*>(out));
    }
}

// A run of ASCII at `in` converted by the kernels to out[o...], or counted
// when not `Write` (out is then null and never offset); the code units it
// took.
template <bool Write, class Unit>
inline std::size_t ascii_run(const ascii_kernels& kernels, const char* in, std::size_t size, Unit* out,
                             std::size_t o) noexcept {
    if constexpr (Write && sizeof(Unit) == 2) {
        return kernels.widen(in, size, reinterpret_cast<char16_t*>(out + o));
    } else if constexpr (Write) {
        return kernels.widen32(in, size, reinterpret_cast<char32_t*>(out + o));
    } else {
        return kernels.narrow_prefix(in, size);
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
        return i + ascii_run<Write>(*kernels, reinterpret_cast<const char*>(in + i), size - i, out, i);
    }
    return i;
}

// UTF-8 in, UTF-16 or UTF-32 out; counts only when not `Write`. Runs of
// ASCII and two-byte sequences in one loop (Latin text mixes them
// closely), of three- and four-byte sequences in loops of their own, long
// runs by the kernels. Into UTF-16 this was ahead of the chunked loop
// below (CJK text took up to twice as long through that); into UTF-32 the
// chunked loop is ahead on text that changes script every few characters,
// and is used there.
template <bool Write, class Unit>
std::size_t from_utf8_by_runs(const char* in, std::size_t size, Unit* __restrict out, const ascii_kernels* kernels) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = leading_ascii_from_utf8<Write>(p, size, out, kernels);
    std::size_t o = i;
    kernel_schedule two_byte_schedule(has_two_byte_blocks<Write, Unit>(kernels));
    kernel_schedule utf8_block_schedule(has_utf8_blocks<Write, Unit>(kernels));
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
                    const std::size_t run = ascii_run<Write>(*kernels, in + i, size - i, out, o);
                    i += run;
                    o += run;
                    ascii_streak = 0;
                }
                continue;
            }
            ascii_streak = 0;
            if (lead < 0xC2 || lead >= 0xE0 || i + 1 >= size || (p[i + 1] & 0xC0) != 0x80) break;
            if (two_byte_schedule.due(i) && size - i >= two_byte_text) break;  // for the kernels, below
            if constexpr (Write) out[o] = static_cast<Unit>(((lead & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
            i += 2;
            ++o;
        }
        if (i >= size) break;
        if (two_byte_schedule.due(i) && size - i >= two_byte_text && p[i] >= 0xC2 && p[i] < 0xE0) {
            // A two-byte sequence: what follows may be a run of them.
            const block_run run = two_byte_blocks(*kernels, in + i, size - i, out + o);
            i += run.bytes;
            o += run.units;
            two_byte_schedule.ran(run.bytes, i);
            continue;
        }
        if (utf8_block_schedule.due(i) && size - i >= utf8_block_text && p[i] >= 0xE0) {
            // Text beyond two-byte sequences: CJK, emoji, or scripts mixed
            // closely.
            const block_run run = utf8_blocks(*kernels, in + i, size - i, out + o);
            i += run.bytes;
            o += run.units;
            utf8_block_schedule.ran(run.bytes, i);
            if (run.bytes != 0) continue;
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

// The text at `in`, a chunk of it at least, by the kernels for what that
// chunk holds, to out[o...]; nothing where they take none of it.
template <bool Write>
inline block_run chunk_by_kernels(const ascii_kernels& kernels, const char* in, std::size_t size,
                                  char32_t* out, std::size_t o) noexcept {
    switch (classify_chunk(reinterpret_cast<const unsigned char*>(in))) {
    case chunk_kind::ascii: {
        const std::size_t run = ascii_run<Write>(kernels, in, size, out, o);
        return {run, run};
    }
    case chunk_kind::one_and_two_byte:
        if (has_two_byte_blocks<Write, char32_t>(&kernels)) return two_byte_blocks(kernels, in, size, out + o);
        break;
    case chunk_kind::other:
        if (has_utf8_blocks<Write, char32_t>(&kernels)) return utf8_blocks(kernels, in, size, out + o);
        break;
    }
    return {0, 0};
}

// UTF-8 in, UTF-32 out; counts only when not `Write`. The text is looked
// at a chunk at a time: where it is all ASCII, all one- and
// two-byte sequences, or anything else, the kernels for it take it (and
// what follows that they can take). What they cannot take goes a character
// at a time through a loop that decodes two-byte sequences itself and
// hands the rest to one decoder; it carries nothing else (each
// thing more it did, a counter or a check for runs, made text that changes
// script every few characters up to 1.75 times slower). The short-text
// loop is the same loop; this one is written out again because, shared
// through a function, it compiled to other registers here and Latin text
// of 63 bytes took 1.3 times as long.
template <bool Write>
std::size_t from_utf8_by_chunks(const char* in, std::size_t size, char32_t* __restrict out,
                                const ascii_kernels* kernels) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = leading_ascii_from_utf8<Write>(p, size, out, kernels);
    std::size_t o = i;
    while (i < size) {
        std::size_t end = size;
        if (size - i >= chunk_bytes && kernels != nullptr) {
            const block_run run = chunk_by_kernels<Write>(*kernels, in + i, size - i, out, o);
            i += run.bytes;
            o += run.units;
            if (run.bytes != 0) continue;
            end = i + chunk_bytes;
        }
        while (i < end) {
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
    }
    return o;
}

}  // namespace

converted utf8_to_utf16(const char* in, std::size_t size, char16_t* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char, char16_t>(
        size, capacity, 1, [&] { return from_utf8_by_runs<false, char16_t>(in, size, nullptr, &kernels); },
        [&] { return from_utf8_by_runs<true>(in, size, out, &kernels); });
}

converted utf8_to_utf32(const char* in, std::size_t size, char32_t* out, std::size_t capacity,
                        const ascii_kernels& kernels) noexcept {
    return into_buffer<char, char32_t>(
        size, capacity, 1, [&] { return from_utf8_by_chunks<false>(in, size, nullptr, &kernels); },
        [&] { return from_utf8_by_chunks<true>(in, size, out, &kernels); });
}

}  // namespace kintral::process::v2::detail::utf
