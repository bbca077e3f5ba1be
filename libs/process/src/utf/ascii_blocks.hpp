// One small block of text checked for ASCII and converted in a few
// instructions, inline in the converter: short strings, often all ASCII,
// gain from it, where a call to the kernels would cost more than it saves.
// SSE2 where the build has it (every x86-64), eight-byte words elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kintral::process::v2::detail::utf {

// Sixteen UTF-8 bytes, or eight UTF-16 or UTF-32 code units, per block.
constexpr std::size_t byte_block = 16;
constexpr std::size_t unit_block = 8;

#if defined(__SSE2__)

// Whether in[0, 16) is all ASCII.
inline bool ascii_bytes(const unsigned char* in) noexcept {
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))) == 0;
}

// in[0, 16) widened into out[0, 16).
inline void widen_bytes(const unsigned char* in, char16_t* out) noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(block, zero));
}

inline void widen_bytes(const unsigned char* in, char32_t* out) noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(block, zero);
    const __m128i high = _mm_unpackhi_epi8(block, zero);
    auto* target = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(target, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(target + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(target + 3, _mm_unpackhi_epi16(high, zero));
}

// The eight code units at `in` as sixteen-bit lanes. UTF-32 is saturated
// to them: ASCII stays as it is and nothing else falls below 0x80.
inline __m128i unit_lanes(const char16_t* in) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}
inline __m128i unit_lanes(const char32_t* in) noexcept {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
    return _mm_packs_epi32(low, high);
}

// Whether in[0, 8) is all ASCII.
template <class Unit>
inline bool ascii_units(const Unit* in) noexcept {
    const __m128i high = _mm_and_si128(unit_lanes(in), _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

// in[0, 8) narrowed into out[0, 8).
template <class Unit>
inline void narrow_units(const Unit* in, char* out) noexcept {
    const __m128i lanes = unit_lanes(in);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lanes, lanes));
}

#else

inline bool ascii_bytes(const unsigned char* in) noexcept {
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, in, 8);
    std::memcpy(&high, in + 8, 8);
    return ((low | high) & 0x8080808080808080u) == 0;
}

template <class Unit>
inline void widen_bytes(const unsigned char* in, Unit* out) noexcept {
    for (std::size_t i = 0; i < byte_block; ++i) out[i] = static_cast<Unit>(in[i]);
}

template <class Unit>
inline bool ascii_units(const Unit* in) noexcept {
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < unit_block; ++i) any |= static_cast<std::uint32_t>(in[i]);
    return any < 0x80;
}

template <class Unit>
inline void narrow_units(const Unit* in, char* out) noexcept {
    for (std::size_t i = 0; i < unit_block; ++i) out[i] = static_cast<char>(in[i]);
}

#endif

}  // namespace kintral::process::v2::detail::utf
