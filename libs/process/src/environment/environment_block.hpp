// Walking an environment block (entries ended by NUL, a further NUL after
// the last): plain code, built and tested on every platform.
#pragma once

namespace kintral::process::v2::detail {

// The first position p from `block` on where p and p + 1 both hold NUL, plus
// one: the address of the block's final NUL.
template <class Char>
const Char* block_end(const Char* block) noexcept {
    const Char* p = block;
    while (!(p[0] == Char(0) && p[1] == Char(0))) ++p;
    return p + 1;
}

// One past the NUL that ends the entry at `entry`.
template <class Char>
const Char* next_entry(const Char* entry) noexcept {
    while (*entry != Char(0)) ++entry;
    return entry + 1;
}

}  // namespace kintral::process::v2::detail
