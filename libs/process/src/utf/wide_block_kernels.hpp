// UTF-16 and UTF-32 of any script into UTF-8 sixteen code units at a time,
// where the machine has AVX-512 with byte compression (VBMI2); 64-bit
// builds only (the byte masks are 64-bit words).
#pragma once

#include <cstddef>

#include "utf/two_byte_kernels.hpp"

namespace kintral::process::v2::detail::utf {

#if defined(__x86_64__)

// Each starts at a character's first code unit, converts the longest
// prefix of whole sixteen-unit blocks of well-formed text, and writes
// nothing past what it converted. They stop early, before a block, where
// two blocks in a row are all ASCII (the ASCII kernels are faster there).
// From UTF-16, a surrogate pair that the last block only begins is left to
// the caller; from UTF-32, a block holding a surrogate or a value beyond
// U+10FFFF.
block_run avx512_narrow_utf16(const char16_t* in, std::size_t size, char* out) noexcept;
block_run avx512_narrow_utf32(const char32_t* in, std::size_t size, char* out) noexcept;

// Whether this machine runs them.
bool has_avx512_vbmi2() noexcept;

#endif

}  // namespace kintral::process::v2::detail::utf
