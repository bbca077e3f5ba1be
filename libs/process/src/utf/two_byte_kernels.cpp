// Text of one- and two-byte UTF-8 sequences (U+0000 to U+07FF: Latin,
// Greek, Cyrillic, Hebrew, Arabic ...) a block at a time, both ways: each
// character's bytes or value computed in lanes of their own, then the
// lanes that carry nothing dropped by a shuffle chosen from a table. Loops
// that take a character at a time go at the speed of their mispredicted
// branches on such text; these have none.
#include "utf/two_byte_kernels.hpp"

#include "utf/lane_compaction.hpp"

#include <cstdint>

namespace kintral::process::v2::detail::utf {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// A block is sixteen bytes and needs the byte after it. Each half of it
// (eight bytes, at least four code units) is stored as eight code units,
// so up to four are written past what the block converts: with sixteen
// bytes of text after the block, at least four more code units follow,
// which overwrite them.
constexpr std::size_t block_bytes = 16;
constexpr std::size_t text_left_for_a_block = 2 * block_bytes;

// Each byte's value in a sixteen-bit lane: a lead's with its
// continuation (the byte after it), any other byte's its own.
__attribute__((target("avx2"))) inline __m256i lane_values(__m128i bytes, __m128i following) noexcept {
    const __m256i own = _mm256_cvtepu8_epi16(bytes);
    const __m256i next = _mm256_cvtepu8_epi16(following);
    const __m256i pair = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(own, _mm256_set1_epi16(0x1F)), 6),
                                         _mm256_and_si256(next, _mm256_set1_epi16(0x3F)));
    const __m256i is_lead = _mm256_cmpeq_epi16(_mm256_and_si256(own, _mm256_set1_epi16(0xE0)), _mm256_set1_epi16(0xC0));
    return _mm256_blendv_epi8(own, pair, is_lead);
}

// Which of the sixteen bytes, masked by `select`, equal `value`.
__attribute__((target("avx2"))) inline unsigned bytes_where(__m128i bytes, int select, int value) noexcept {
    const __m128i selected = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(select)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(selected, _mm_set1_epi8(static_cast<char>(value)))));
}

// Eight code units stored at `out`.
__attribute__((target("avx2"))) inline void store_units(char16_t* out, __m128i units) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
}
__attribute__((target("avx2"))) inline void store_units(char32_t* out, __m128i units) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(units));
}

// Blocks one after another, at a fixed stride: a lead that ends a block is
// completed by the byte after it and left open into the next block, whose
// first byte must then be its continuation. So where the next block starts
// never waits for what this one holds.
template <class Unit>
__attribute__((target("avx2"))) inline block_run convert_blocks(const char* in, std::size_t size,
                                                                    Unit* out) noexcept {
    block_run run{0, 0};
    unsigned open_lead = 0;
    while (size - run.bytes >= text_left_for_a_block) {
        const char* at = in + run.bytes;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        const unsigned continuation = bytes_where(bytes, 0xC0, 0x80);
        const unsigned lead = bytes_where(bytes, 0xE0, 0xC0);
        const unsigned overlong = bytes_where(bytes, 0xFE, 0xC0);  // C0 and C1
        // Every non-ASCII byte a lead or continuation, every lead followed
        // by a continuation and every continuation led.
        const unsigned expected = ((lead << 1) | open_lead) & 0xFFFFu;
        if (((high & ~(continuation | lead)) | overlong | (continuation ^ expected)) != 0) break;
        const __m256i values =
            lane_values(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)));
        const unsigned kept = ~continuation & 0xFFFFu;
        const auto low_count = static_cast<std::size_t>(__builtin_popcount(kept & 0xFFu));
        store_units(out + run.units, compact(_mm256_castsi256_si128(values), unit_compactions, kept & 0xFFu));
        store_units(out + run.units + low_count,
                    compact(_mm256_extracti128_si256(values, 1), unit_compactions, kept >> 8));
        run.units += static_cast<std::size_t>(__builtin_popcount(kept));
        run.bytes += block_bytes;
        open_lead = lead >> 15;
    }
    if (open_lead != 0) {
        // The lead that ended the last block: its continuation is taken with
        // it, or, where none follows, the lead is handed back.
        if ((static_cast<unsigned char>(in[run.bytes]) & 0xC0) == 0x80) {
            run.bytes += 1;
        } else {
            run.bytes -= 1;
            run.units -= 1;
        }
    }
    return run;
}

// Eight code units as sixteen-bit lanes. UTF-32 is saturated to them:
// what is below 0x800 stays as it is and nothing else falls below it.
__attribute__((target("avx2"))) inline __m128i unit_lanes(const char16_t* in) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}
__attribute__((target("avx2"))) inline __m128i unit_lanes(const char32_t* in) noexcept {
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4)));
}

// Eight code units from `in` on, all below U+0800, as UTF-8 in `out`:
// each one's two bytes in its lane, the second dropped for ASCII. A block
// of eight makes at least eight bytes, each half (four) four at least, and
// the halves are stored as eight bytes each: up to four bytes past what the
// block makes are written, which four more code units overwrite.
constexpr std::size_t units_per_block = 8;
constexpr std::size_t units_left_for_a_block = units_per_block + 4;

template <class Unit>
__attribute__((target("avx2"))) inline block_run narrow_blocks(const Unit* in, std::size_t size,
                                                                   char* out) noexcept {
    block_run run{0, 0};
    while (size - run.units >= units_left_for_a_block) {
        const __m128i lanes = unit_lanes(in + run.units);
        const __m128i zero = _mm_setzero_si128();
        const __m128i beyond = _mm_and_si128(lanes, _mm_set1_epi16(static_cast<short>(0xF800)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, zero)) != 0xFFFF) break;
        const __m128i high = _mm_and_si128(lanes, _mm_set1_epi16(static_cast<short>(0xFF80)));
        const __m128i is_ascii = _mm_cmpeq_epi16(high, zero);
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(lanes, 6), _mm_set1_epi16(0xC0));
        const __m128i trail = _mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
        const __m128i pairs = _mm_or_si128(lead, _mm_slli_epi16(trail, 8));
        const __m128i bytes = _mm_blendv_epi8(pairs, lanes, is_ascii);
        // Each lane's first byte is kept; its second where it is not ASCII.
        const unsigned ascii_seconds = static_cast<unsigned>(_mm_movemask_epi8(is_ascii)) & 0xAAAAu;
        const unsigned kept = ~ascii_seconds & 0xFFFFu;
        const unsigned low = kept & 0xFFu;
        const auto low_count = static_cast<std::size_t>(__builtin_popcount(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + run.bytes), compact(bytes, byte_compactions, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + run.bytes + low_count),
                         compact(_mm_srli_si128(bytes, 8), byte_compactions, kept >> 8));
        run.bytes += static_cast<std::size_t>(__builtin_popcount(kept));
        run.units += units_per_block;
    }
    return run;
}

}  // namespace

__attribute__((target("avx2"))) block_run avx2_widen_two_byte(const char* in, std::size_t size,
                                                                  char16_t* out) noexcept {
    return convert_blocks(in, size, out);
}

__attribute__((target("avx2"))) block_run avx2_widen32_two_byte(const char* in, std::size_t size,
                                                                    char32_t* out) noexcept {
    return convert_blocks(in, size, out);
}

__attribute__((target("avx2"))) block_run avx2_narrow_two_byte(const char16_t* in, std::size_t size,
                                                                   char* out) noexcept {
    return narrow_blocks(in, size, out);
}

__attribute__((target("avx2"))) block_run avx2_narrow32_two_byte(const char32_t* in, std::size_t size,
                                                                     char* out) noexcept {
    return narrow_blocks(in, size, out);
}

#endif

}  // namespace kintral::process::v2::detail::utf
