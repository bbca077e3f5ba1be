/*
 * Converts between UTF-8 and UTF-16 through ICU, to give expected results. Each way is one call
 * into a worst-case buffer, cut to the length ICU reports, or to nothing if it fails.
 */
#include <unicode/ustring.h>

#include "utf_reference.hpp"

namespace kintral::test {

std::u16string reference_utf8_to_utf16(const std::string& text) {
    // A byte makes at most one unit (four bytes make two); the extra one leaves room for ICU's
    // terminator.
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::string reference_utf16_to_utf8(const std::u16string& text) {
    // A unit needs at most three bytes, as U+FFFD does; a surrogate pair takes four for two.
    std::string out(3 * text.size() + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

}  // namespace kintral::test
