// Runs of ASCII text, converted or measured many code units at a time: the
// common case of UTF-8 conversion. Each kernel handles the longest prefix of
// whole blocks that are all ASCII and returns the code units it handled;
// the caller goes on one code unit at a time from there.
#pragma once

#include <atomic>
#include <cstddef>

#include "utf/two_byte_kernels.hpp"
#include "utf/utf16_block_kernels.hpp"
#include "utf/utf8_block_kernels.hpp"
#include "utf/wide_block_kernels.hpp"

namespace kintral::process::v2::detail::utf {

struct ascii_kernels {
    const char* name;
    std::size_t (*widen)(const char* in, std::size_t size, char16_t* out) noexcept;
    std::size_t (*narrow)(const char16_t* in, std::size_t size, char* out) noexcept;
    std::size_t (*narrow_prefix)(const char* in, std::size_t size) noexcept;  // ASCII bytes
    std::size_t (*wide_prefix)(const char16_t* in, std::size_t size) noexcept;  // ASCII code units
    // The same for UTF-32.
    std::size_t (*widen32)(const char* in, std::size_t size, char32_t* out) noexcept;
    std::size_t (*narrow32)(const char32_t* in, std::size_t size, char* out) noexcept;
    std::size_t (*wide32_prefix)(const char32_t* in, std::size_t size) noexcept;
    // Runs of one- and two-byte sequences into UTF-16 and UTF-32 and back;
    // null in the sets without them.
    block_run (*widen_two_byte)(const char* in, std::size_t size, char16_t* out) noexcept;
    block_run (*widen32_two_byte)(const char* in, std::size_t size, char32_t* out) noexcept;
    block_run (*narrow_two_byte)(const char16_t* in, std::size_t size, char* out) noexcept;
    block_run (*narrow32_two_byte)(const char32_t* in, std::size_t size, char* out) noexcept;
    // Well-formed UTF-8 of any script into UTF-16 and UTF-32; null in the
    // sets without them.
    block_run (*widen_utf8)(const char* in, std::size_t size, char16_t* out) noexcept;
    block_run (*widen32_utf8)(const char* in, std::size_t size, char32_t* out) noexcept;
    // And UTF-16 and UTF-32 of any script into UTF-8.
    block_run (*narrow_utf16)(const char16_t* in, std::size_t size, char* out) noexcept;
    block_run (*narrow32_utf32)(const char32_t* in, std::size_t size, char* out) noexcept;
    // Whether these keep up with the loop a unit at a time on text that is
    // much ASCII too (else they are asked only where little is).
    bool narrow_any_mix;
};

// Plain C++, eight code units at a time; every machine.
const ascii_kernels& portable_kernels() noexcept;
// SSE2 and AVX2 kernels; null where the machine (or the build) lacks them.
const ascii_kernels* sse2_kernels() noexcept;
const ascii_kernels* avx2_kernels() noexcept;
// AVX2's with AVX-512 (VBMI2) for UTF-16 of any script into UTF-8.
const ascii_kernels* avx512_kernels() noexcept;
// The fastest that this machine runs, chosen when the library is loaded;
// the portable kernels until then, so a conversion made by another
// library's start-up code is still right. An inline read, not a call: it
// is paid by every conversion, short ones included.
extern std::atomic<const ascii_kernels*> chosen_kernels;
inline const ascii_kernels& best_kernels() noexcept { return *chosen_kernels.load(std::memory_order_relaxed); }

}  // namespace kintral::process::v2::detail::utf
