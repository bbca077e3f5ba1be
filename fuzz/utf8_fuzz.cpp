// Fuzz target: the converter against ICU on any input, in both directions
// and with every ASCII kernel set this machine runs, and the round trip of
// what it produces.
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

std::string to_utf8(const std::u16string& text, const utf::ascii_kernels& kernels) {
    std::string out;
    if (!kintral::test::sized_utf8(text, kernels, out)) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<const utf::ascii_kernels*> sets = kintral::test::kernel_sets();
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);

    const std::u16string expected_wide = kintral::test::reference_utf8_to_utf16(narrow);
    const std::string expected_narrow = kintral::test::reference_utf16_to_utf8(wide);
    for (const utf::ascii_kernels* kernels : sets) {
        const std::u16string converted = to_utf16(narrow, *kernels);
        if (converted != expected_wide) std::abort();
        if (to_utf16(to_utf8(converted, *kernels), *kernels) != converted) std::abort();  // valid out, valid back
        if (to_utf8(wide, *kernels) != expected_narrow) std::abort();
    }
    return 0;
}
