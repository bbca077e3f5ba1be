// The converter's ways through a caller's buffer, as the tests and the fuzz
// target drive them: every ASCII kernel set the machine runs, and a
// conversion sized by its own size query.
#pragma once

#include <string>
#include <vector>

#include "utf/utf_transcode.hpp"

namespace kintral::test {

namespace utf = process::v2::detail::utf;

inline std::vector<const utf::ascii_kernels*> kernel_sets() {
    std::vector<const utf::ascii_kernels*> sets{&utf::portable_kernels()};
    if (const utf::ascii_kernels* sse2 = utf::sse2_kernels()) sets.push_back(sse2);
    if (const utf::ascii_kernels* avx2 = utf::avx2_kernels()) sets.push_back(avx2);
    if (const utf::ascii_kernels* avx512 = utf::avx512_kernels()) sets.push_back(avx512);
    return sets;
}

// Converts into a buffer of the size that the size query gave; false when
// the conversion refuses it or writes another count.
inline bool sized_utf16(const std::string& text, const utf::ascii_kernels& kernels, std::u16string& out) {
    out.assign(utf::utf8_to_utf16(text.data(), text.size(), nullptr, 0, kernels).count, u'\0');
    const utf::converted done = utf::utf8_to_utf16(text.data(), text.size(), out.data(), out.size(), kernels);
    return !done.too_small && done.count == out.size();
}

inline bool sized_utf8(const std::u16string& text, const utf::ascii_kernels& kernels, std::string& out) {
    out.assign(utf::utf16_to_utf8(text.data(), text.size(), nullptr, 0, kernels).count, '\0');
    const utf::converted done = utf::utf16_to_utf8(text.data(), text.size(), out.data(), out.size(), kernels);
    return !done.too_small && done.count == out.size();
}

inline bool sized_utf32(const std::string& text, const utf::ascii_kernels& kernels, std::u32string& out) {
    out.assign(utf::utf8_to_utf32(text.data(), text.size(), nullptr, 0, kernels).count, U'\0');
    const utf::converted done = utf::utf8_to_utf32(text.data(), text.size(), out.data(), out.size(), kernels);
    return !done.too_small && done.count == out.size();
}

inline bool sized_utf8(const std::u32string& text, const utf::ascii_kernels& kernels, std::string& out) {
    out.assign(utf::utf32_to_utf8(text.data(), text.size(), nullptr, 0, kernels).count, '\0');
    const utf::converted done = utf::utf32_to_utf8(text.data(), text.size(), out.data(), out.size(), kernels);
    return !done.too_small && done.count == out.size();
}

}  // namespace kintral::test
