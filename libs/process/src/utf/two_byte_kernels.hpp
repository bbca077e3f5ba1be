// Runs of text made of one- and two-byte UTF-8 sequences only (U+0000 to
// U+07FF), converted a block at a time, both ways; where the machine has
// them (AVX2).
#pragma once

#include <cstddef>

namespace kintral::process::v2::detail::utf {

// What a kernel converted: the UTF-8 bytes it took or wrote and the UTF-16
// or UTF-32 code units it wrote or took.
struct block_run {
    std::size_t bytes;
    std::size_t units;
};

// Each converts the longest prefix of whole blocks of well-formed one- and
// two-byte sequences that leaves 32 bytes of text after the last block's
// start, and may write up to four code units past what it converted (the
// text that follows overwrites them).
block_run avx2_widen_two_byte(const char* in, std::size_t size, char16_t* out) noexcept;
block_run avx2_widen32_two_byte(const char* in, std::size_t size, char32_t* out) noexcept;

// Each converts the longest prefix of whole blocks of eight code units
// below U+0800 that leaves four code units after the last block, and may
// write up to four bytes past what it converted (the text that follows
// overwrites them).
block_run avx2_narrow_two_byte(const char16_t* in, std::size_t size, char* out) noexcept;
block_run avx2_narrow32_two_byte(const char32_t* in, std::size_t size, char* out) noexcept;

}  // namespace kintral::process::v2::detail::utf
