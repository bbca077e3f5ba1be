// Fuzz target: the converter against ICU on any input, UTF-8 to and from
// UTF-16 and UTF-32, with every ASCII kernel set this machine runs: the same
// output as the reference, the round trip of what it produces, a buffer one
// code unit short refused, and the same output from input at an unaligned
// address (its first byte picks the offset). The UTF-32 conversions that
// name no kernels (short text inline) are held to the same output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transcode_helpers.hpp"
#include "utf_reference.hpp"

namespace utf = kintral::process::v2::detail::utf;

namespace {

std::u16string to_utf16(const std::string& text, const utf::ascii_kernels& kernels) {
    std::u16string out;
    if (!kintral::test::sized_utf16(text, kernels, out)) std::abort();
    return out;
}

std::u32string to_utf32(const std::string& text, const utf::ascii_kernels& kernels) {
    std::u32string out;
    if (!kintral::test::sized_utf32(text, kernels, out)) std::abort();
    return out;
}

template <class Wide>
std::string to_utf8(const Wide& text, const utf::ascii_kernels& kernels) {
    std::string out;
    if (!kintral::test::sized_utf8(text, kernels, out)) std::abort();
    return out;
}

// A conversion into `needed` - 1 units is refused (capacity 0 asks for the size).
template <class Out, class Convert>
void expect_one_short_refused(std::size_t needed, Convert convert) {
    if (needed < 2) return;
    std::vector<Out> out(needed - 1);
    if (!convert(out.data(), out.size()).too_small) std::abort();
}

// `text` copied to start `offset` units into a larger buffer.
template <class Char>
std::basic_string<Char> shifted(const std::basic_string<Char>& text, std::size_t offset) {
    std::basic_string<Char> copy(offset, Char('#'));
    return copy + text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<const utf::ascii_kernels*> sets = kintral::test::kernel_sets();
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    std::u32string wide32(size / 4, U'\0');
    std::memcpy(wide32.data(), data, wide32.size() * 4);
    const std::size_t offset = size == 0 ? 1 : 1 + data[0] % 7;

    const std::u16string expected_wide = kintral::test::reference_utf8_to_utf16(narrow);
    const std::string expected_narrow = kintral::test::reference_utf16_to_utf8(wide);
    const std::u32string expected_wide32 = kintral::test::reference_utf8_to_utf32(narrow);
    const std::string expected_narrow32 = kintral::test::reference_utf32_to_utf8(wide32);
    const std::string narrow_moved = shifted(narrow, offset);
    const std::u16string wide_moved = shifted(wide, offset);
    const std::u32string wide32_moved = shifted(wide32, offset);
    for (const utf::ascii_kernels* kernels : sets) {
        const std::u16string converted = to_utf16(narrow, *kernels);
        if (converted != expected_wide) std::abort();
        if (to_utf16(to_utf8(converted, *kernels), *kernels) != converted) std::abort();  // valid out, valid back
        if (to_utf8(wide, *kernels) != expected_narrow) std::abort();
        const std::u32string converted32 = to_utf32(narrow, *kernels);
        if (converted32 != expected_wide32) std::abort();
        if (to_utf32(to_utf8(converted32, *kernels), *kernels) != converted32) std::abort();
        if (to_utf8(wide32, *kernels) != expected_narrow32) std::abort();

        expect_one_short_refused<char16_t>(expected_wide.size(), [&](char16_t* out, std::size_t capacity) {
            return utf::utf8_to_utf16(narrow.data(), narrow.size(), out, capacity, *kernels);
        });
        expect_one_short_refused<char32_t>(expected_wide32.size(), [&](char32_t* out, std::size_t capacity) {
            return utf::utf8_to_utf32(narrow.data(), narrow.size(), out, capacity, *kernels);
        });
        expect_one_short_refused<char>(expected_narrow.size(), [&](char* out, std::size_t capacity) {
            return utf::utf16_to_utf8(wide.data(), wide.size(), out, capacity, *kernels);
        });
        expect_one_short_refused<char>(expected_narrow32.size(), [&](char* out, std::size_t capacity) {
            return utf::utf32_to_utf8(wide32.data(), wide32.size(), out, capacity, *kernels);
        });

        std::u16string moved_out(expected_wide.size(), u'\0');
        utf::utf8_to_utf16(narrow_moved.data() + offset, narrow.size(), moved_out.data(), moved_out.size(), *kernels);
        if (moved_out != expected_wide) std::abort();
        std::u32string moved_out32(expected_wide32.size(), U'\0');
        utf::utf8_to_utf32(narrow_moved.data() + offset, narrow.size(), moved_out32.data(), moved_out32.size(), *kernels);
        if (moved_out32 != expected_wide32) std::abort();
        std::string moved_narrow(expected_narrow.size(), '\0');
        utf::utf16_to_utf8(wide_moved.data() + offset, wide.size(), moved_narrow.data(), moved_narrow.size(), *kernels);
        if (moved_narrow != expected_narrow) std::abort();
        std::string moved_narrow32(expected_narrow32.size(), '\0');
        utf::utf32_to_utf8(wide32_moved.data() + offset, wide32.size(), moved_narrow32.data(), moved_narrow32.size(),
                           *kernels);
        if (moved_narrow32 != expected_narrow32) std::abort();
    }

    // Short text takes the inline loops where the buffer holds the text's
    // length in units (four times it from UTF-32), or for a size query.
    if (utf::utf8_to_utf32(narrow_moved.data() + offset, narrow.size(), nullptr, 0).count != expected_wide32.size()) {
        std::abort();
    }
    std::u32string inline_out32(narrow.size(), U'\0');
    const utf::converted widened =
        utf::utf8_to_utf32(narrow_moved.data() + offset, narrow.size(), inline_out32.data(), inline_out32.size());
    if (widened.too_small || inline_out32.substr(0, widened.count) != expected_wide32) std::abort();
    if (utf::utf32_to_utf8(wide32_moved.data() + offset, wide32.size(), nullptr, 0).count != expected_narrow32.size()) {
        std::abort();
    }
    std::string inline_narrow32(4 * wide32.size(), '\0');
    const utf::converted narrowed =
        utf::utf32_to_utf8(wide32_moved.data() + offset, wide32.size(), inline_narrow32.data(), inline_narrow32.size());
    if (narrowed.too_small || inline_narrow32.substr(0, narrowed.count) != expected_narrow32) std::abort();
    return 0;
}
