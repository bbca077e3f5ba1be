// UTF-16 of any script (surrogate pairs included) into UTF-8, eight code
// units at a time; where the machine has AVX2.
#pragma once

#include <cstddef>

#include "utf/two_byte_kernels.hpp"

namespace kintral::process::v2::detail::utf {

// Starts at a character's first code unit and converts the longest prefix
// of whole eight-unit blocks of well-formed text; a surrogate pair that the
// last block only begins is left to the caller. It stops early, before a
// block, where two blocks in a row are all ASCII (the ASCII kernels are
// faster there). It may write up to twelve bytes past what it converted,
// never past what the whole text makes (the text that follows overwrites
// them).
block_run avx2_narrow_utf16(const char16_t* in, std::size_t size, char* out) noexcept;

}  // namespace kintral::process::v2::detail::utf
