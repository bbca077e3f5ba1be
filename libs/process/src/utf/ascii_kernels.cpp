/*
 * Finds how far a text is plain ASCII from its start, and converts that part between bytes and
 * UTF-16 or UTF-32 code units, with versions for eight-byte words, SSE2 and AVX2. Each loop takes
 * whole blocks and stops at the first one that holds anything else, so a returned count can fall
 * short of the real ASCII run and the caller must go on from there. The versions are grouped in
 * constant tables of function pointers. A function run at load stores the best table for the
 * processor in `chosen_kernels`, which points at the portable one until then.
 */
#include "utf/ascii_kernels.hpp"

#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
// Left undefined on other processors, where #if reads it as 0 and only the portable table is
// built.
#define KINTRAL_X86_KERNELS 1
#endif

namespace kintral::process::v2::detail::utf {

namespace {

// The top bit of each of eight bytes, which is set exactly when the byte is not ASCII.
constexpr std::uint64_t high_bits = 0x8080808080808080u;

// Counts in steps of 8: 13 ASCII bytes give 8, and 7 give 0. With a non-ASCII byte at index 10 the
// result is 8 too, though 10 bytes are ASCII.
std::size_t portable_narrow_prefix(const char* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t block;
        // Copied because `in` may have any alignment. Byte order does not matter, as the mask is
        // the same for every byte.
        std::memcpy(&block, in + i, 8);
        if (block & high_bits) break;
    }
    return i;
}

std::size_t portable_wide_prefix(const char16_t* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t block;
        std::memcpy(&block, in + i, 8);
        // Keeps bits 7 to 15 of each of the four units: 0x007F leaves 0, while 0x00E9 leaves
        // 0x0080 and ends the loop.
        if (block & 0xFF80FF80FF80FF80u) break;
    }
    return i;
}

// Checks first and converts second, so nothing is written to `out` past the returned count.
std::size_t portable_widen(const char* in, std::size_t size, char16_t* out) noexcept {
    const std::size_t ascii = portable_narrow_prefix(in, size);
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<unsigned char>(in[i]);
    return ascii;
}

std::size_t portable_narrow(const char16_t* in, std::size_t size, char* out) noexcept {
    const std::size_t ascii = portable_wide_prefix(in, size);
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(in[i]);
    return ascii;
}

std::size_t portable_wide32_prefix(const char32_t* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        // The OR is below 0x80 only when all four units are: 0x41 | 0x20AC is 0x20ED, which stops
        // the loop.
        if ((in[i] | in[i + 1] | in[i + 2] | in[i + 3]) >= 0x80) break;
    }
    return i;
}

std::size_t portable_widen32(const char* in, std::size_t size, char32_t* out) noexcept {
    const std::size_t ascii = portable_narrow_prefix(in, size);
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<unsigned char>(in[i]);
    return ascii;
}

std::size_t portable_narrow32(const char32_t* in, std::size_t size, char* out) noexcept {
    const std::size_t ascii = portable_wide32_prefix(in, size);
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(in[i]);
    return ascii;
}

// Entries go by position, so a change in the order of the fields has to be made in all four
// tables. The eight nulls are the optional kernels for text beyond ASCII; such a slot must be
// tested before it is called.
constexpr ascii_kernels portable{"portable",       portable_widen,    portable_narrow,
                                 portable_narrow_prefix, portable_wide_prefix, portable_widen32,
                                 portable_narrow32, portable_wide32_prefix, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, false};

#if KINTRAL_X86_KERNELS

// The target attribute allows SSE2 instructions in this function alone, whatever the rest of the
// build assumes. It may therefore run only after the processor was found to support them, which
// the choice of table ensures.
__attribute__((target("sse2"))) std::size_t sse2_narrow_prefix(const char* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // movemask gathers the top bit of each of the sixteen bytes, so 0 means all ASCII.
        if (_mm_movemask_epi8(block) != 0) break;
    }
    return i;
}

// Checks and converts in one pass. A block is tested before it is stored, so one that fails leaves
// its part of `out` untouched.
__attribute__((target("sse2"))) std::size_t sse2_widen(const char* in, std::size_t size, char16_t* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(block) != 0) break;
        // Interleaving with zero puts a zero byte after each text byte: 0x41 becomes 41 00 in
        // memory, the little-endian unit 0x0041. The first eight bytes go here, the other eight
        // into the next store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
    }
    return i;
}

// True when all sixteen code units of the two halves are below 0x80.
__attribute__((target("sse2"))) inline bool sse2_all_ascii(__m128i low, __m128i high) noexcept {
    const __m128i mask = _mm_set1_epi16(static_cast<short>(0xFF80));
    // SSE2 has no single test for an all-zero register, so each masked lane is compared with zero.
    // An equal lane gives two set bits, and sixteen set bits (0xFFFF) mean that no lane had a bit
    // from 7 up.
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(low, high), mask),
                                             _mm_setzero_si128())) == 0xFFFF;
}

__attribute__((target("sse2"))) std::size_t sse2_wide_prefix(const char16_t* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        if (!sse2_all_ascii(low, high)) break;
    }
    return i;
}

__attribute__((target("sse2"))) std::size_t sse2_narrow(const char16_t* in, std::size_t size, char* out) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        if (!sse2_all_ascii(low, high)) break;
        // The pack saturates to 0..255, which changes nothing here since every unit was just found
        // below 0x80.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    return i;
}

__attribute__((target("sse2"))) std::size_t sse2_widen32(const char* in, std::size_t size, char32_t* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(block) != 0) break;
        // Widens in two steps, 8 to 16 bits and then 16 to 32, so one block of sixteen bytes fills
        // four registers, stored in text order.
        const __m128i low = _mm_unpacklo_epi8(block, zero);
        const __m128i high = _mm_unpackhi_epi8(block, zero);
        auto* target = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(target, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(target + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(target + 3, _mm_unpackhi_epi16(high, zero));
    }
    return i;
}

// Sixteen UTF-32 code units, all below 0x80: true and `packed` their bytes.
__attribute__((target("sse2"))) inline bool sse2_pack32(const char32_t* in, __m128i& packed) noexcept {
    const auto* source = reinterpret_cast<const __m128i*>(in);
    const __m128i a = _mm_loadu_si128(source);
    const __m128i b = _mm_loadu_si128(source + 1);
    const __m128i c = _mm_loadu_si128(source + 2);
    const __m128i d = _mm_loadu_si128(source + 3);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    // Any bit from 7 up marks a unit as not ASCII: 0x1F600 keeps its bits under this mask, 0x7F
    // keeps none.
    const __m128i high = _mm_and_si128(any, _mm_set1_epi32(static_cast<int>(0xFFFFFF80u)));
    // On false `packed` is not set, so callers must leave the loop before they use it.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) return false;
    // The first pack treats its lanes as signed and saturates them, which would alter large
    // values. It is exact only because the check above came first.
    packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    return true;
}

__attribute__((target("sse2"))) std::size_t sse2_wide32_prefix(const char32_t* in, std::size_t size) noexcept {
    std::size_t i = 0;
    // Only the answer of the check matters here; the packed bytes are not read.
    __m128i packed;
    for (; i + 16 <= size; i += 16) {
        if (!sse2_pack32(in + i, packed)) break;
    }
    return i;
}

__attribute__((target("sse2"))) std::size_t sse2_narrow32(const char32_t* in, std::size_t size, char* out) noexcept {
    std::size_t i = 0;
    __m128i packed;
    for (; i + 16 <= size; i += 16) {
        if (!sse2_pack32(in + i, packed)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    return i;
}

constexpr ascii_kernels sse2{"sse2",       sse2_widen,         sse2_narrow,  sse2_narrow_prefix,
                             sse2_wide_prefix, sse2_widen32, sse2_narrow32, sse2_wide32_prefix,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false};

// The second loop also runs after the first one breaks, so it can still gain half of the failed
// block. With 100 bytes and a non-ASCII one at index 40, the first loop stops at 0 and the second
// takes 32. If all 100 are ASCII, the result is 64 + 32 = 96.
__attribute__((target("avx2"))) std::size_t avx2_narrow_prefix(const char* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) break;
    }
    for (; i + 32 <= size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (_mm256_movemask_epi8(a) != 0) break;
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t avx2_widen(const char* in, std::size_t size, char16_t* out) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (_mm256_movemask_epi8(block) != 0) break;
        const __m128i low = _mm256_castsi256_si128(block);
        const __m128i high = _mm256_extracti128_si256(block, 1);
        // This widening takes sixteen bytes and keeps their order across the whole register, so
        // the block is split into halves and no lanes need to be put back.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu8_epi16(low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_cvtepu8_epi16(high));
    }
    return i;
}

__attribute__((target("avx2"))) inline bool avx2_all_ascii(__m256i low, __m256i high) noexcept {
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(0xFF80));
    // testz gives 1 when no bit of the mask is set in the merged halves, so no compare is needed
    // as in the SSE2 version.
    return _mm256_testz_si256(_mm256_or_si256(low, high), mask) != 0;
}

__attribute__((target("avx2"))) std::size_t avx2_wide_prefix(const char16_t* in, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
        if (!avx2_all_ascii(low, high)) break;
    }
    return i;
}

// The pack leaves groups of eight in the order low 0-7, high 0-7, low 8-15, high 8-15. The
// constant 0xD8 picks groups 0, 2, 1, 3, which restores text order.
__attribute__((target("avx2"))) std::size_t avx2_narrow(const char16_t* in, std::size_t size, char* out) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
        if (!avx2_all_ascii(low, high)) break;
        // packus works per 128-bit lane: put the lanes back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t avx2_widen32(const char* in, std::size_t size, char32_t* out) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (_mm256_movemask_epi8(block) != 0) break;
        const __m128i low = _mm256_castsi256_si128(block);
        const __m128i high = _mm256_extracti128_si256(block, 1);
        auto* target = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(target, _mm256_cvtepu8_epi32(low));
        // The conversion reads only the lowest eight bytes of its source, so the upper eight are
        // shifted down first.
        _mm256_storeu_si256(target + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
        _mm256_storeu_si256(target + 2, _mm256_cvtepu8_epi32(high));
        _mm256_storeu_si256(target + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
    }
    return i;
}

// Thirty-two UTF-32 code units, all below 0x80: true and `packed` their bytes.
__attribute__((target("avx2"))) inline bool avx2_pack32(const char32_t* in, __m256i& packed) noexcept {
    const auto* source = reinterpret_cast<const __m256i*>(in);
    const __m256i a = _mm256_loadu_si256(source);
    const __m256i b = _mm256_loadu_si256(source + 1);
    const __m256i c = _mm256_loadu_si256(source + 2);
    const __m256i d = _mm256_loadu_si256(source + 3);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int>(0xFFFFFF80u)))) return false;
    // Both packs work per 128-bit lane: a fixed permutation puts the bytes back in order.
    const __m256i words = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    // After the packs the four-byte groups are a0-3, b0-3, c0-3, d0-3, a4-7, b4-7, c4-7, d4-7.
    // Taking them as 0, 4, 1, 5, 2, 6, 3, 7 joins the two halves of a, then of b, c and d.
    packed = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return true;
}

__attribute__((target("avx2"))) std::size_t avx2_wide32_prefix(const char32_t* in, std::size_t size) noexcept {
    std::size_t i = 0;
    __m256i packed;
    for (; i + 32 <= size; i += 32) {
        if (!avx2_pack32(in + i, packed)) break;
    }
    return i;
}

// Counts in steps of 32: 45 ASCII units give 32, and the last 13 are left to the caller.
__attribute__((target("avx2"))) std::size_t avx2_narrow32(const char32_t* in, std::size_t size, char* out) noexcept {
    std::size_t i = 0;
    __m256i packed;
    for (; i + 32 <= size; i += 32) {
        if (!avx2_pack32(in + i, packed)) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    return i;
}

// Fills all the optional slots but the last, the UTF-32 kernel that only the AVX-512 table has.
constexpr ascii_kernels avx2{"avx2",       avx2_widen,         avx2_narrow,  avx2_narrow_prefix,
                             avx2_wide_prefix, avx2_widen32, avx2_narrow32, avx2_wide32_prefix, avx2_widen_two_byte,
                             avx2_widen32_two_byte, avx2_narrow_two_byte, avx2_narrow32_two_byte,
                             avx2_widen_utf8, avx2_widen32_utf8, avx2_narrow_utf16, nullptr, false};

#endif

#if KINTRAL_X86_KERNELS && defined(__x86_64__)
// Defined for 64-bit x86 only, so a 32-bit build has no `avx512` table and must not name it.
#define KINTRAL_AVX512_KERNELS 1

// AVX2's, with text of any script from UTF-16 and UTF-32 sixteen units at
// a time, fast enough for any mix (mixed text of 45 units, half ASCII, in
// 0.6 of the loop's time, where AVX2's took 1.6 times it).
constexpr ascii_kernels avx512{"avx512",      avx2_widen,         avx2_narrow,  avx2_narrow_prefix,
                               avx2_wide_prefix, avx2_widen32, avx2_narrow32, avx2_wide32_prefix, avx2_widen_two_byte,
                               avx2_widen32_two_byte, avx2_narrow_two_byte, avx2_narrow32_two_byte,
                               avx2_widen_utf8, avx2_widen32_utf8, avx512_narrow_utf16, avx512_narrow_utf32, true};

#endif

// Tests run from the most capable set down, and the first match wins. In another order a processor
// with AVX2 would stop at SSE2, which it supports as well.
const ascii_kernels& choose_kernels() noexcept {
#if KINTRAL_X86_KERNELS
    // Needed before __builtin_cpu_supports because this runs from a load-time constructor, perhaps
    // before the compiler's runtime has filled in its processor data.
    __builtin_cpu_init();
#if KINTRAL_AVX512_KERNELS
    if (has_avx512_vbmi2()) return avx512;
#endif
    if (__builtin_cpu_supports("avx2")) return avx2;
    if (__builtin_cpu_supports("sse2")) return sse2;
#endif
    return portable;
}

}  // namespace

// A reference, as this table runs on every processor; the functions below return a pointer that is
// null when their table cannot be used.
const ascii_kernels& portable_kernels() noexcept { return portable; }

// Asks the processor on its own and does not touch `chosen_kernels`, so a caller can get this
// version even where a better one was chosen.
const ascii_kernels* sse2_kernels() noexcept {
#if KINTRAL_X86_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? &sse2 : nullptr;
#else
    return nullptr;
#endif
}

const ascii_kernels* avx2_kernels() noexcept {
#if KINTRAL_X86_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &avx2 : nullptr;
#else
    return nullptr;
#endif
}

// Null on 32-bit x86 even if the processor has the instructions, since the table is not built
// there.
const ascii_kernels* avx512_kernels() noexcept {
#if KINTRAL_AVX512_KERNELS
    return has_avx512_vbmi2() ? &avx512 : nullptr;
#else
    return nullptr;
#endif
}

// Set at compile time, so code that runs in another static initializer before the choice is made
// finds a working table and never a null.
constinit std::atomic<const ascii_kernels*> chosen_kernels{&portable};

namespace {

// Runs when the program or shared library is loaded. Relaxed order is enough: the tables are
// constants, so the pointer publishes no other data, and a reader that still sees the portable
// table gets a usable one.
__attribute__((constructor)) void choose_kernels_at_load() noexcept {
    chosen_kernels.store(&choose_kernels(), std::memory_order_relaxed);
}

}  // namespace

}  // namespace kintral::process::v2::detail::utf
