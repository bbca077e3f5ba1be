// UTF-8 conversion on Linux: the library's own converter, with the contract
// of Windows' (counts in code units, a capacity of 0 asks for the size, a
// short buffer is value 1 of the UTF-8 category, ill-formed input replaced).
// wchar_t is UTF-32 here; char16_t is UTF-16.
#include <kintral/process/v2/error.hpp>
#include <kintral/process/v2/utf8.hpp>

#include "errors/error_site.hpp"
#include "utf/utf_transcode.hpp"

namespace kintral::process::v2::detail {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wchar_t is UTF-32 on this platform");

// The category of conversion failures, bound at load.
const system::error_category& utf8_category = error::get_utf8_category();

std::size_t finish(const utf::converted& result, system::error_code& ec) {
    if (result.too_small) KINTRAL_RECORD_CODE(ec, 1, utf8_category, "handle_error");
    return result.count;
}

// Text the inline loops do not take, out of line: short text is then
// converted without a register saved or a stack frame made.
[[gnu::noinline]] std::size_t general_to_utf8(const char32_t* in, std::size_t size, char* out, std::size_t capacity,
                                              system::error_code& ec) {
    return finish(utf::utf32_to_utf8(in, size, out, capacity, utf::best_kernels()), ec);
}

[[gnu::noinline]] std::size_t general_to_utf32(const char* in, std::size_t size, char32_t* out, std::size_t capacity,
                                               system::error_code& ec) {
    return finish(utf::utf8_to_utf32(in, size, out, capacity, utf::best_kernels()), ec);
}

}  // namespace

std::size_t convert_to_utf8(const wchar_t* in, std::size_t size, char* out, std::size_t capacity,
                            system::error_code& ec) {
    const auto* units = reinterpret_cast<const char32_t*>(in);
    if (utf::is_short_utf32(size, capacity)) return utf::short_utf32_to_utf8(units, size, out, capacity);
    return general_to_utf8(units, size, out, capacity, ec);
}

std::size_t size_as_utf8(const wchar_t* in, std::size_t size, system::error_code& ec) {
    return convert_to_utf8(in, size, nullptr, 0, ec);
}

std::size_t convert_to_wide(const char* in, std::size_t size, wchar_t* out, std::size_t capacity,
                            system::error_code& ec) {
    auto* units = reinterpret_cast<char32_t*>(out);
    if (utf::is_short_utf8(size, capacity)) return utf::short_utf8_to_utf32(in, size, units, capacity);
    return general_to_utf32(in, size, units, capacity, ec);
}

std::size_t size_as_wide(const char* in, std::size_t size, system::error_code& ec) {
    return convert_to_wide(in, size, nullptr, 0, ec);
}

std::size_t convert_to_utf8(const char16_t* in, std::size_t size, char* out, std::size_t capacity,
                            system::error_code& ec) {
    if (size == 0) return 0;
    return finish(utf::utf16_to_utf8(in, size, out, capacity), ec);
}

std::size_t size_as_utf8(const char16_t* in, std::size_t size, system::error_code& ec) {
    return convert_to_utf8(in, size, nullptr, 0, ec);
}

std::size_t convert_to_utf16(const char* in, std::size_t size, char16_t* out, std::size_t capacity,
                             system::error_code& ec) {
    if (size == 0) return 0;
    return finish(utf::utf8_to_utf16(in, size, out, capacity), ec);
}

std::size_t size_as_utf16(const char* in, std::size_t size, system::error_code& ec) {
    return convert_to_utf16(in, size, nullptr, 0, ec);
}

}  // namespace kintral::process::v2::detail
