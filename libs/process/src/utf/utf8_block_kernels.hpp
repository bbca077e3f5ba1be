// Well-formed UTF-8 of any script (sequences of one to four bytes) into
// UTF-16 and UTF-32, sixteen bytes at a time; where the machine has AVX2.
#pragma once

#include <cstddef>

#include "utf/two_byte_kernels.hpp"

namespace kintral::process::v2::detail::utf {

// Each starts at a character's first byte and converts the longest prefix
// of whole sixteen-byte blocks of well-formed text that leaves 19 bytes of
// text after the last block's start; a character that the last block only
// begins is left to the caller. It stops early, before a block, where two
// blocks in a row are all ASCII (the ASCII kernels are faster there). It
// may write up to eight code units past what it converted, never past
// what the whole text makes (the text that follows overwrites them).
block_run avx2_widen_utf8(const char* in, std::size_t size, char16_t* out) noexcept;
block_run avx2_widen32_utf8(const char* in, std::size_t size, char32_t* out) noexcept;

}  // namespace kintral::process::v2::detail::utf
