// UTF-16 of any script into UTF-8 eight code units at a time. Each unit's
// lane computes its one to three UTF-8 bytes in a four-byte slot (a
// surrogate pair's four bytes split two and two between its halves, the
// low half taking two bits from the lane before); the slots' unused bytes
// are then dropped by a shuffle chosen from a table by the lanes' lengths.
// Where a script changes every few characters, a loop that takes a unit at
// a time goes at the speed of its mispredicted branches; this has none.
#include "utf/utf16_block_kernels.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kintral::process::v2::detail::utf {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// For four lanes of four-byte slots, by the lanes' lengths (bit k: lane k
// takes two bytes; bit 4 + k: three; neither: one), the shuffle that moves
// each lane's bytes to the front in order and zeroes the rest.
using slot_shuffle = std::array<std::uint8_t, 16>;
constexpr std::array<slot_shuffle, 256> make_slot_compactions() {
    std::array<slot_shuffle, 256> table{};
    for (unsigned lengths = 0; lengths < 256; ++lengths) {
        unsigned next = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = 1 + ((lengths >> lane) & 1) + 2 * ((lengths >> (4 + lane)) & 1);
            for (unsigned byte = 0; byte < length && byte < 4; ++byte) {
                table[lengths][next++] = static_cast<std::uint8_t>(4 * lane + byte);
            }
        }
        while (next < 16) table[lengths][next++] = 0x80;  // zero
    }
    return table;
}
alignas(16) constexpr std::array<slot_shuffle, 256> slot_compactions = make_slot_compactions();

// A block is eight code units. Each half (four units, at least four bytes)
// is stored as sixteen bytes: up to twelve past what the block makes.
// Where twelve units follow the block, they make at least twelve bytes,
// which overwrite them; nearer the end, the block is stored aside and only
// its own bytes copied out.
constexpr std::size_t units_per_block = 8;
constexpr std::size_t units_left_for_direct_stores = units_per_block + 12;

__attribute__((target("avx2"))) inline __m256i dwords(int value) noexcept { return _mm256_set1_epi32(value); }

__attribute__((target("avx2"))) inline __m256i lanes_where(__m256i units, int select, int value) noexcept {
    return _mm256_cmpeq_epi32(_mm256_and_si256(units, dwords(select)), dwords(value));
}

__attribute__((target("avx2"))) inline unsigned lanes_set(__m256i lanes) noexcept {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

// Each unit's UTF-8 bytes in its slot, first byte lowest; `before` holds
// each unit's predecessor (for a low surrogate, its high one).
__attribute__((target("avx2"))) inline __m256i slot_bytes(__m256i u, __m256i before, __m256i two_bytes,
                                                          __m256i three_bytes, __m256i high, __m256i low) noexcept {
    const __m256i last6 = _mm256_and_si256(u, dwords(0x3F));
    const __m256i middle6 = _mm256_and_si256(_mm256_srli_epi32(u, 6), dwords(0x3F));
    const __m256i two = _mm256_or_si256(_mm256_or_si256(dwords(0x80C0), _mm256_srli_epi32(u, 6)),
                                        _mm256_slli_epi32(last6, 8));
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(dwords(0x8080E0), _mm256_srli_epi32(u, 12)),
        _mm256_or_si256(_mm256_slli_epi32(middle6, 8), _mm256_slli_epi32(last6, 16)));
    // A high surrogate: the code point's bits 10-20 are its ten plus 0x40.
    const __m256i above = _mm256_add_epi32(_mm256_and_si256(u, dwords(0x3FF)), dwords(0x40));
    const __m256i first_half = _mm256_or_si256(
        _mm256_or_si256(dwords(0x80F0), _mm256_srli_epi32(above, 8)),
        _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(above, 2), dwords(0x3F)), 8));
    // A low surrogate: its ten bits, and the two lowest of the high one's.
    const __m256i second_half = _mm256_or_si256(
        _mm256_or_si256(dwords(0x8080), _mm256_slli_epi32(_mm256_and_si256(before, dwords(0x03)), 4)),
        _mm256_or_si256(_mm256_and_si256(middle6, dwords(0x0F)), _mm256_slli_epi32(last6, 8)));
    __m256i bytes = _mm256_blendv_epi8(u, two, two_bytes);
    bytes = _mm256_blendv_epi8(bytes, three, three_bytes);
    bytes = _mm256_blendv_epi8(bytes, first_half, high);
    return _mm256_blendv_epi8(bytes, second_half, low);
}

__attribute__((target("avx2"))) inline __m128i compact_slots(__m128i slots, unsigned lengths) noexcept {
    return _mm_shuffle_epi8(slots, _mm_load_si128(reinterpret_cast<const __m128i*>(slot_compactions[lengths].data())));
}

__attribute__((target("avx2"))) block_run encode_blocks(const char16_t* in, std::size_t size, char* out) noexcept {
    block_run run{0, 0};
    __m128i previous = _mm_setzero_si128();
    unsigned open_high = 0;      // the last block ended on a high surrogate
    bool last_was_ascii = false;
    while (size - run.units >= units_per_block) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + run.units));
        const __m256i u = _mm256_cvtepu16_epi32(block);
        const __m256i beyond_ascii = _mm256_cmpgt_epi32(u, dwords(0x7F));
        const bool ascii = _mm256_testz_si256(beyond_ascii, beyond_ascii) != 0;
        if (ascii && last_was_ascii) break;  // the ASCII kernels' text
        const __m256i high = lanes_where(u, 0xFC00, 0xD800);
        const __m256i low = lanes_where(u, 0xFC00, 0xDC00);
        const unsigned highs = lanes_set(high);
        // Every high surrogate followed by a low one, every low one led.
        if (lanes_set(low) != (((highs << 1) | open_high) & 0xFFu)) break;
        const __m256i surrogate = _mm256_or_si256(high, low);
        const __m256i beyond_two = _mm256_andnot_si256(surrogate, _mm256_cmpgt_epi32(u, dwords(0x7FF)));
        const __m256i two_bytes = _mm256_or_si256(_mm256_andnot_si256(beyond_two, beyond_ascii), surrogate);
        const __m256i before = _mm256_cvtepu16_epi32(_mm_alignr_epi8(block, previous, 14));
        const __m256i bytes = slot_bytes(u, before, two_bytes, beyond_two, high, low);
        const unsigned twos = lanes_set(two_bytes);
        const unsigned threes = lanes_set(beyond_two);
        const unsigned low_lengths = (twos & 0x0Fu) | ((threes & 0x0Fu) << 4);
        const unsigned high_lengths = (twos >> 4) | (threes & 0xF0u);
        const auto low_count = static_cast<std::size_t>(4 + __builtin_popcount(twos & 0x0Fu) +
                                                        2 * __builtin_popcount(threes & 0x0Fu));
        const auto count = static_cast<std::size_t>(8 + __builtin_popcount(twos) + 2 * __builtin_popcount(threes));
        char aside[32];
        const bool direct = size - run.units >= units_left_for_direct_stores;
        char* const target = direct ? out + run.bytes : aside;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), compact_slots(_mm256_castsi256_si128(bytes), low_lengths));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + low_count),
                         compact_slots(_mm256_extracti128_si256(bytes, 1), high_lengths));
        if (!direct) std::memcpy(out + run.bytes, aside, count);
        run.units += units_per_block;
        run.bytes += count;
        open_high = highs >> 7;
        previous = block;
        last_was_ascii = ascii;
    }
    if (open_high != 0) {
        // The high surrogate the last block ended on, and its two bytes, are
        // handed back.
        run.units -= 1;
        run.bytes -= 2;
    }
    return run;
}

}  // namespace

__attribute__((target("avx2"))) block_run avx2_narrow_utf16(const char16_t* in, std::size_t size, char* out) noexcept {
    return encode_blocks(in, size, out);
}

#endif

}  // namespace kintral::process::v2::detail::utf
