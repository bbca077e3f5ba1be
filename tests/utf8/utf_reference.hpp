// The reference converter the tests compare with: ICU where the build has
// it (Linux), else the Windows converter (Wine's under our tests, which
// takes a second byte into an overlong or surrogate form's replacement).
#pragma once

#include <string>

namespace kintral::test {

std::u16string reference_utf8_to_utf16(const std::string& text);
std::string reference_utf16_to_utf8(const std::u16string& text);

// UTF-32 by way of the UTF-16 references: each surrogate pair is one code
// point; a surrogate or a value beyond U+10FFFF in UTF-32 is U+FFFD.
inline std::u32string reference_utf8_to_utf32(const std::string& text) {
    const std::u16string wide = reference_utf8_to_utf16(text);  // well formed: ill-formed input is U+FFFD
    std::u32string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = wide[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            out += 0x10000 + ((unit - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else {
            out += unit;
        }
    }
    return out;
}

inline std::string reference_utf32_to_utf8(const std::u32string& text) {
    std::u16string wide;
    for (const char32_t unit : text) {
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
            wide += u'\xfffd';
        } else if (unit >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((unit - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + (unit & 0x3FF));
        } else {
            wide += static_cast<char16_t>(unit);
        }
    }
    return reference_utf16_to_utf8(wide);
}

}  // namespace kintral::test
