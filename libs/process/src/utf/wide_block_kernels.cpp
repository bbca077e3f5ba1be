// UTF-16 and UTF-32 of any script into UTF-8 sixteen code units at a time.
// Each unit's lane holds its one to four UTF-8 bytes in a four-byte slot,
// first byte lowest (a surrogate pair's four split two and two between its
// halves, the low half taking two bits from the lane before); a 64-bit
// mask keeps each slot's own bytes, one byte compression packs them, and a
// masked store writes exactly them.
#include "utf/wide_block_kernels.hpp"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kintral::process::v2::detail::utf {

#if defined(__x86_64__)

#define KINTRAL_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt")))

// GCC 12's AVX-512 intrinsics start some results from an undefined vector
// and then warn that it may be used uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

constexpr std::size_t units_per_block = 16;

KINTRAL_AVX512_TARGET inline __m512i dwords(int value) noexcept { return _mm512_set1_epi32(value); }

// A lane's code point cut into UTF-8's six-bit groups, and its two- and
// three-byte forms.
struct slot_parts {
    __m512i last6;
    __m512i middle6;
    __m512i two_bytes;
    __m512i three_bytes;
};

KINTRAL_AVX512_TARGET inline slot_parts parts_of(__m512i u) noexcept {
    slot_parts parts;
    parts.last6 = _mm512_and_si512(u, dwords(0x3F));
    parts.middle6 = _mm512_and_si512(_mm512_srli_epi32(u, 6), dwords(0x3F));
    parts.two_bytes = _mm512_or_si512(_mm512_or_si512(dwords(0x80C0), _mm512_srli_epi32(u, 6)),
                                      _mm512_slli_epi32(parts.last6, 8));
    parts.three_bytes =
        _mm512_or_si512(_mm512_or_si512(dwords(0x8080E0), _mm512_srli_epi32(u, 12)),
                        _mm512_or_si512(_mm512_slli_epi32(parts.middle6, 8), _mm512_slli_epi32(parts.last6, 16)));
    return parts;
}

// The slots' bytes that `second`, `third` and `fourth` say the lanes take
// (every lane its first), packed and stored at `out`; their number.
KINTRAL_AVX512_TARGET inline std::size_t store_slots(__m512i slots, __mmask16 second, __mmask16 third,
                                                     __mmask16 fourth, char* out) noexcept {
    const std::uint64_t keep = 0x1111111111111111u | _pdep_u64(second, 0x2222222222222222u) |
                               _pdep_u64(third, 0x4444444444444444u) | _pdep_u64(fourth, 0x8888888888888888u);
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(keep));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, count), _mm512_maskz_compress_epi8(keep, slots));
    return count;
}

KINTRAL_AVX512_TARGET block_run encode_blocks(const char16_t* in, std::size_t size, char* out) noexcept {
    block_run run{0, 0};
    __m512i previous = _mm512_setzero_si512();
    unsigned open_high = 0;  // the last block ended on a high surrogate
    bool last_was_ascii = false;
    while (size - run.units >= units_per_block) {
        const __m512i u = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + run.units)));
        const __mmask16 beyond_ascii = _mm512_cmpgt_epu32_mask(u, dwords(0x7F));
        if (beyond_ascii == 0 && last_was_ascii) break;  // the ASCII kernels' text
        const __m512i tag = _mm512_and_si512(u, dwords(0xFC00));
        const __mmask16 high = _mm512_cmpeq_epi32_mask(tag, dwords(0xD800));
        const __mmask16 low = _mm512_cmpeq_epi32_mask(tag, dwords(0xDC00));
        // Every high surrogate followed by a low one, every low one led.
        if (low != static_cast<__mmask16>((static_cast<unsigned>(high) << 1) | open_high)) break;
        const __mmask16 surrogate = high | low;
        const __mmask16 three = _mm512_cmpgt_epu32_mask(u, dwords(0x7FF)) & static_cast<__mmask16>(~surrogate);
        const __mmask16 two = (beyond_ascii & static_cast<__mmask16>(~three)) | surrogate;

        const slot_parts parts = parts_of(u);
        // A high surrogate: the code point's bits 10-20 are its ten plus 0x40.
        const __m512i above = _mm512_add_epi32(_mm512_and_si512(u, dwords(0x3FF)), dwords(0x40));
        const __m512i first_half = _mm512_or_si512(
            _mm512_or_si512(dwords(0x80F0), _mm512_srli_epi32(above, 8)),
            _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(above, 2), dwords(0x3F)), 8));
        // A low surrogate: its ten bits, and the two lowest of the high one's.
        const __m512i before = _mm512_alignr_epi32(u, previous, 15);
        const __m512i second_half = _mm512_or_si512(
            _mm512_or_si512(dwords(0x8080), _mm512_slli_epi32(_mm512_and_si512(before, dwords(0x03)), 4)),
            _mm512_or_si512(_mm512_and_si512(parts.middle6, dwords(0x0F)), _mm512_slli_epi32(parts.last6, 8)));
        __m512i slots = _mm512_mask_mov_epi32(u, two, parts.two_bytes);
        slots = _mm512_mask_mov_epi32(slots, three, parts.three_bytes);
        slots = _mm512_mask_mov_epi32(slots, high, first_half);
        slots = _mm512_mask_mov_epi32(slots, low, second_half);

        run.bytes += store_slots(slots, two | three, three, 0, out + run.bytes);
        run.units += units_per_block;
        open_high = static_cast<unsigned>(high) >> 15;
        previous = u;
        last_was_ascii = beyond_ascii == 0;
    }
    if (open_high != 0) {
        // The high surrogate the last block ended on, and its two bytes, are
        // handed back.
        run.units -= 1;
        run.bytes -= 2;
    }
    return run;
}

KINTRAL_AVX512_TARGET block_run encode_blocks(const char32_t* in, std::size_t size, char* out) noexcept {
    block_run run{0, 0};
    bool last_was_ascii = false;
    while (size - run.units >= units_per_block) {
        const __m512i u = _mm512_loadu_si512(in + run.units);
        const __mmask16 beyond_ascii = _mm512_cmpgt_epu32_mask(u, dwords(0x7F));
        if (beyond_ascii == 0 && last_was_ascii) break;  // the ASCII kernels' text
        const __mmask16 surrogate = _mm512_cmpeq_epi32_mask(_mm512_and_si512(u, dwords(~0x7FF)), dwords(0xD800));
        if ((surrogate | _mm512_cmpgt_epu32_mask(u, dwords(0x10FFFF))) != 0) break;  // for the loop to replace
        const __mmask16 beyond_two = _mm512_cmpgt_epu32_mask(u, dwords(0x7FF));
        const __mmask16 four = _mm512_cmpgt_epu32_mask(u, dwords(0xFFFF));
        const __mmask16 two = beyond_ascii & static_cast<__mmask16>(~beyond_two);
        const __mmask16 three = beyond_two & static_cast<__mmask16>(~four);

        const slot_parts parts = parts_of(u);
        const __m512i upper6 = _mm512_and_si512(_mm512_srli_epi32(u, 12), dwords(0x3F));
        const __m512i four_bytes = _mm512_or_si512(
            _mm512_or_si512(dwords(static_cast<int>(0x808080F0u)), _mm512_srli_epi32(u, 18)),
            _mm512_or_si512(_mm512_slli_epi32(upper6, 8), _mm512_or_si512(_mm512_slli_epi32(parts.middle6, 16),
                                                                          _mm512_slli_epi32(parts.last6, 24))));
        __m512i slots = _mm512_mask_mov_epi32(u, two, parts.two_bytes);
        slots = _mm512_mask_mov_epi32(slots, three, parts.three_bytes);
        slots = _mm512_mask_mov_epi32(slots, four, four_bytes);

        run.bytes += store_slots(slots, beyond_ascii, beyond_two, four, out + run.bytes);
        run.units += units_per_block;
        last_was_ascii = beyond_ascii == 0;
    }
    return run;
}

}  // namespace

KINTRAL_AVX512_TARGET block_run avx512_narrow_utf16(const char16_t* in, std::size_t size, char* out) noexcept {
    return encode_blocks(in, size, out);
}

KINTRAL_AVX512_TARGET block_run avx512_narrow_utf32(const char32_t* in, std::size_t size, char* out) noexcept {
    return encode_blocks(in, size, out);
}

#pragma GCC diagnostic pop

bool has_avx512_vbmi2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

#endif

}  // namespace kintral::process::v2::detail::utf
