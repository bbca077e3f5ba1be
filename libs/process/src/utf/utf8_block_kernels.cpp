// UTF-8 of any script into UTF-16 and UTF-32 sixteen bytes at a time. Each
// byte's lane computes what it would be as a character's first byte (from
// itself and the three bytes after it); the lanes of continuation bytes
// are then dropped by a shuffle chosen from a table. Where a script
// changes every few characters, a loop that takes a character at a time
// goes at the speed of its mispredicted branches; this has none, and a
// block's place never depends on what the block before held.
#include "utf/utf8_block_kernels.hpp"

#include "utf/lane_compaction.hpp"

#include <cstdint>
#include <cstring>

namespace kintral::process::v2::detail::utf {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// A block is sixteen bytes and reads the three after it. Each half (eight
// bytes, at least two characters when well-formed) is stored as eight
// code units: up to six past what the block converts, eight when the
// character it only begins is handed back. Where 32 bytes of text follow
// the block, they make at least eight more code units, which overwrite
// them; nearer the end, the block is stored aside and only its own code
// units copied out (a character handed back there is one of at most two
// units that the three bytes read past the block make at least as many of).
constexpr std::size_t block_bytes = 16;
constexpr std::size_t block_reach = block_bytes + 3;
constexpr std::size_t text_left_for_direct_stores = block_bytes + 32;

__attribute__((target("avx2"))) inline __m128i load_bytes(const char* at) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("avx2"))) inline __m128i byte(int value) noexcept {
    return _mm_set1_epi8(static_cast<char>(value));
}
__attribute__((target("avx2"))) inline __m256i word(int value) noexcept {
    return _mm256_set1_epi16(static_cast<short>(value));
}

// Lanes (0xFF) of the bytes that, masked by `select`, equal `value`.
__attribute__((target("avx2"))) inline __m128i bytes_equal(__m128i bytes, int select, int value) noexcept {
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, byte(select)), byte(value));
}

__attribute__((target("avx2"))) inline unsigned lanes_set(__m128i lanes) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}

// The ways a lead and the byte after it can be wrong, one bit each: C0 and
// C1 (overlong two-byte forms); E0 before 80-9F (overlong), ED before A0-BF
// (surrogates); F0 before 80-8F (overlong), F4 before 90-BF (beyond
// U+10FFFF); F5 to F7 (never leads). A byte is wrong where the three
// tables below, looked up by its two halves and by the next byte's top
// half, share a bit. (The next byte is taken to be a continuation; where
// it is not, the block fails anyway.)
constexpr std::uint8_t overlong_two = 1, overlong_three = 2, surrogate = 4, overlong_four = 8, beyond_four = 16,
                       never_lead = 32;
constexpr std::uint8_t any_second = overlong_two | never_lead;
alignas(16) constexpr std::uint8_t by_lead_top[16] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, overlong_two, 0, overlong_three | surrogate,
    overlong_four | beyond_four | never_lead};
alignas(16) constexpr std::uint8_t by_lead_bottom[16] = {
    overlong_two | overlong_three | overlong_four, overlong_two, 0, 0, beyond_four, never_lead, never_lead, never_lead,
    0, 0, 0, 0, 0, surrogate, 0, 0};
alignas(16) constexpr std::uint8_t by_second_top[16] = {
    any_second, any_second, any_second, any_second, any_second, any_second, any_second, any_second,
    any_second | overlong_three | overlong_four, any_second | overlong_three | beyond_four,
    any_second | surrogate | beyond_four, any_second | surrogate | beyond_four,
    any_second, any_second, any_second, any_second};

__attribute__((target("avx2"))) inline __m128i lookup(const std::uint8_t (&table)[16], __m128i nibbles) noexcept {
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table)), nibbles);
}

__attribute__((target("avx2"))) inline bool any_bad_lead(__m128i bytes, __m128i seconds) noexcept {
    const __m128i nibble = byte(0x0F);
    const __m128i flags =
        _mm_and_si128(_mm_and_si128(lookup(by_lead_top, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)),
                                    lookup(by_lead_bottom, _mm_and_si128(bytes, nibble))),
                      lookup(by_second_top, _mm_and_si128(_mm_srli_epi16(seconds, 4), nibble)));
    return _mm_testz_si128(flags, flags) == 0;
}

// A block's leads of two-, three- and four-byte sequences, as lanes of 0xFF.
struct block_leads {
    __m128i two, three, four;
};

// Each lane's value as a character's first byte, in sixteen bits: ASCII
// as it is, a two- or three-byte sequence's code point, a four-byte
// sequence's high surrogate, and, in the lane after a four-byte lead
// (marked in `low_surrogates`), its low surrogate. Continuation lanes
// carry anything.
struct lane_values {
    __m256i units;
    __m256i planes;  // the code point's bits 16-20, in four-byte leads' lanes
};

template <bool Utf32>
__attribute__((target("avx2"))) inline lane_values values_of(const block_leads& leads, __m128i b0, __m128i b1,
                                                             __m128i b2, __m128i b3, __m128i low_surrogates) noexcept {
    const __m256i own = _mm256_cvtepu8_epi16(b0);
    const __m256i first = _mm256_and_si256(_mm256_cvtepu8_epi16(b1), word(0x3F));
    const __m256i second = _mm256_and_si256(_mm256_cvtepu8_epi16(b2), word(0x3F));
    // The last two continuations' twelve bits, shared by three-byte
    // sequences and low surrogates.
    const __m256i tail = _mm256_or_si256(_mm256_slli_epi16(first, 6), second);
    const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(own, word(0x1F)), 6), first);
    const __m256i three = _mm256_or_si256(_mm256_slli_epi16(own, 12), tail);  // the shift drops the lead's top
    __m256i units = _mm256_blendv_epi8(own, two, _mm256_cvtepi8_epi16(leads.two));
    units = _mm256_blendv_epi8(units, three, _mm256_cvtepi8_epi16(leads.three));
    const __m256i four_lanes = _mm256_cvtepi8_epi16(leads.four);
    if constexpr (Utf32) {
        // The code point's low sixteen bits, and its plane apart.
        const __m256i third = _mm256_and_si256(_mm256_cvtepu8_epi16(b3), word(0x3F));
        const __m256i low = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(first, 12), _mm256_slli_epi16(second, 6)), third);
        const __m256i plane = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(own, word(0x07)), 2), _mm256_srli_epi16(first, 4));
        return {_mm256_blendv_epi8(units, low, four_lanes), _mm256_and_si256(plane, four_lanes)};
    } else {
        (void)b3;
        const __m256i above = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(own, word(0x07)), 8),
                                                              _mm256_slli_epi16(first, 2)),
                                              _mm256_srli_epi16(second, 4));
        units = _mm256_blendv_epi8(units, _mm256_add_epi16(above, word(0xD7C0)), four_lanes);
        units = _mm256_blendv_epi8(units, _mm256_or_si256(tail, word(0xDC00)), _mm256_cvtepi8_epi16(low_surrogates));
        return {units, _mm256_setzero_si256()};
    }
}

// Eight lanes' kept values stored at `out`.
__attribute__((target("avx2"))) inline void store_kept(char16_t* out, __m128i units, __m128i, unsigned kept) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), compact(units, unit_compactions, kept));
}
__attribute__((target("avx2"))) inline void store_kept(char32_t* out, __m128i units, __m128i planes,
                                                       unsigned kept) noexcept {
    const __m128i low = compact(units, unit_compactions, kept);
    const __m128i high = compact(planes, unit_compactions, kept);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, high));
}

template <class Unit>
__attribute__((target("avx2"))) inline block_run decode_blocks(const char* in, std::size_t size, Unit* out) noexcept {
    constexpr bool utf32 = sizeof(Unit) == 4;
    block_run run{0, 0};
    unsigned open = 0;              // continuations the last block's leads expect in this one
    unsigned open_four_byte = 0;    // the last block ended on a four-byte lead
    unsigned last_leads = 0;        // of the last block converted
    unsigned last_four_byte_leads = 0;
    unsigned last_high = 1;
    while (size - run.bytes >= block_reach) {
        const char* at = in + run.bytes;
        const __m128i b0 = load_bytes(at);
        const __m128i b1 = load_bytes(at + 1);
        const unsigned high = lanes_set(b0);
        if ((high | last_high) == 0) break;  // two blocks of ASCII: the ASCII kernels' text
        const block_leads leads{bytes_equal(b0, 0xE0, 0xC0), bytes_equal(b0, 0xF0, 0xE0), bytes_equal(b0, 0xF8, 0xF0)};
        const unsigned continuations = lanes_set(bytes_equal(b0, 0xC0, 0x80));
        const unsigned three = lanes_set(leads.three);
        const unsigned four = lanes_set(leads.four);
        const unsigned all_leads = lanes_set(leads.two) | three | four;
        // Every byte above ASCII a lead or continuation, every lead followed
        // by as many continuations as it needs and every continuation led.
        const unsigned expected = (all_leads << 1) | ((three | four) << 2) | (four << 3);
        if (((high & ~(continuations | all_leads)) | (continuations ^ ((expected & 0xFFFFu) | open))) != 0 ||
            any_bad_lead(b0, b1)) {
            break;
        }
        // The lanes after four-byte leads: low surrogates in UTF-16.
        const __m128i low_surrogates =
            _mm_or_si128(_mm_slli_si128(leads.four, 1), _mm_cvtsi32_si128(open_four_byte != 0 ? 0xFF : 0));
        const unsigned kept = (~continuations | (utf32 ? 0 : (four << 1) | open_four_byte)) & 0xFFFFu;
        const lane_values values = values_of<utf32>(leads, b0, b1, load_bytes(at + 2), load_bytes(at + 3), low_surrogates);
        const auto low_count = static_cast<std::size_t>(__builtin_popcount(kept & 0xFFu));
        const auto count = static_cast<std::size_t>(__builtin_popcount(kept));
        Unit aside[2 * 8];
        const bool direct = size - run.bytes >= text_left_for_direct_stores;
        Unit* const target = direct ? out + run.units : aside;
        store_kept(target, _mm256_castsi256_si128(values.units), _mm256_castsi256_si128(values.planes), kept & 0xFFu);
        store_kept(target + low_count, _mm256_extracti128_si256(values.units, 1),
                   _mm256_extracti128_si256(values.planes, 1), kept >> 8);
        if (!direct) std::memcpy(out + run.units, aside, count * sizeof(Unit));
        run.units += count;
        run.bytes += block_bytes;
        open = expected >> 16;
        open_four_byte = four >> 15;
        last_leads = all_leads;
        last_four_byte_leads = four;
        last_high = high;
    }
    if (open != 0) {
        // The character the last block only begins is handed back whole: its
        // lead's bytes, and its one code unit (two in UTF-16 where a
        // four-byte lead's low surrogate lane was in the block too).
        const unsigned lead_at = 31u - static_cast<unsigned>(__builtin_clz(last_leads));
        run.bytes -= block_bytes - lead_at;
        const bool pair_written = !utf32 && ((last_four_byte_leads >> lead_at) & 1) != 0 && lead_at < 15;
        run.units -= pair_written ? 2 : 1;
    }
    return run;
}

}  // namespace

__attribute__((target("avx2"))) block_run avx2_widen_utf8(const char* in, std::size_t size, char16_t* out) noexcept {
    return decode_blocks(in, size, out);
}

__attribute__((target("avx2"))) block_run avx2_widen32_utf8(const char* in, std::size_t size,
                                                            char32_t* out) noexcept {
    return decode_blocks(in, size, out);
}

#endif

}  // namespace kintral::process::v2::detail::utf
