// The reference converter the tests compare with: ICU where the build has
// it (Linux), else a plain decoder written from the Unicode Standard's rules.
#pragma once

#include <string>

namespace kintral::test {

std::u16string reference_utf8_to_utf16(const std::string& text);
std::string reference_utf16_to_utf8(const std::u16string& text);

}  // namespace kintral::test
