// Moving the kept lanes of eight to the front with one byte shuffle, the
// shuffle chosen from a table by the set of kept lanes: how the block
// kernels drop the lanes that carry nothing (continuation bytes, the
// second byte of ASCII).
#pragma once

#include <array>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kintral::process::v2::detail::utf {

#if defined(__i386__) || defined(__x86_64__)

// For each set of kept lanes (bit k: lane k) of eight, the byte shuffle
// that moves the kept lanes, of `LaneBytes` bytes each, to the front in
// order and zeroes the rest.
using lane_shuffle = std::array<std::uint8_t, 16>;
template <unsigned LaneBytes>
constexpr std::array<lane_shuffle, 256> make_compactions() {
    std::array<lane_shuffle, 256> table{};
    for (unsigned kept = 0; kept < 256; ++kept) {
        unsigned next = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((kept & (1u << lane)) == 0) continue;
            for (unsigned byte = 0; byte < LaneBytes; ++byte) {
                table[kept][next++] = static_cast<std::uint8_t>(LaneBytes * lane + byte);
            }
        }
        while (next < 16) table[kept][next++] = 0x80;  // zero
    }
    return table;
}
alignas(16) inline constexpr std::array<lane_shuffle, 256> unit_compactions = make_compactions<2>();
alignas(16) inline constexpr std::array<lane_shuffle, 256> byte_compactions = make_compactions<1>();

// The kept lanes of eight moved to the front.
__attribute__((target("avx2"))) inline __m128i compact(__m128i lanes, const std::array<lane_shuffle, 256>& table,
                                                       unsigned kept) noexcept {
    return _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(table[kept].data())));
}

#endif

}  // namespace kintral::process::v2::detail::utf
