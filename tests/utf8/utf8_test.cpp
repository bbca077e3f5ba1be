// UTF-8 conversion through the library's exports: the contract of counts,
// size queries, short buffers and ill-formed input, on every platform (the
// platform converter on Windows, the library's own on Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <kintral/process/v2/error.hpp>
#include <kintral/process/v2/utf8.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

namespace {

namespace detail = kintral::process::v2::detail;
namespace error = kintral::process::v2::error;
using kintral::system::error_code;
using kintral::test::earlier_failure;

std::u16string to_utf16(const std::string& text, error_code& ec) {
    std::u16string out(detail::size_as_utf16(text.data(), text.size(), ec), u'\0');
    out.resize(detail::convert_to_utf16(text.data(), text.size(), out.data(), out.size(), ec));
    return out;
}

std::string to_utf8(const std::u16string& text, error_code& ec) {
    std::string out(detail::size_as_utf8(text.data(), text.size(), ec), '\0');
    out.resize(detail::convert_to_utf8(text.data(), text.size(), out.data(), out.size(), ec));
    return out;
}

TEST(Utf8, ZeroCountTouchesNothing) {
    error_code ec = earlier_failure();
    char narrow = 'x';
    char16_t wide = u'x';
    EXPECT_EQ(detail::size_as_utf16(nullptr, 0, ec), 0u);
    EXPECT_EQ(detail::size_as_utf8(static_cast<const char16_t*>(nullptr), 0, ec), 0u);
    EXPECT_EQ(detail::size_as_wide(nullptr, 0, ec), 0u);
    EXPECT_EQ(detail::size_as_utf8(static_cast<const wchar_t*>(nullptr), 0, ec), 0u);
    EXPECT_EQ(detail::convert_to_utf16("abc", 0, &wide, 1, ec), 0u);
    EXPECT_EQ(detail::convert_to_utf8(u"abc", 0, &narrow, 1, ec), 0u);
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_EQ(narrow, 'x');
    EXPECT_EQ(wide, u'x');
}

TEST(Utf8, CountsAreCodeUnits) {
    struct count_case {
        std::string utf8;
        std::u16string utf16;
    };
    const count_case cases[] = {
        {"plain", u"plain"},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},                     // two UTF-16 units, four UTF-8 units
        {"a\xe4\xb8\xad\xc3\xa9\xe4\xb8\xad", u"a\u4e2d\u00e9\u4e2d"},  // runs after a count (found by fuzzing)
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},    // an embedded NUL is text
        // A chunk of ASCII after other text, counted (found by fuzzing).
        {std::string("\xc3\xa9").append(200, 'a'), std::u16string(u"\u00e9").append(200, u'a')},
    };
    for (const count_case& c : cases) {
        error_code ec;
        EXPECT_EQ(detail::size_as_utf16(c.utf8.data(), c.utf8.size(), ec), c.utf16.size());
        EXPECT_EQ(detail::size_as_utf8(c.utf16.data(), c.utf16.size(), ec), c.utf8.size());
        EXPECT_EQ(to_utf16(c.utf8, ec), c.utf16);
        EXPECT_EQ(to_utf8(c.utf16, ec), c.utf8);
        EXPECT_FALSE(ec) << ec.what();
        // A capacity of 0 is a size query.
        EXPECT_EQ(detail::convert_to_utf16(c.utf8.data(), c.utf8.size(), nullptr, 0, ec), c.utf16.size());
        EXPECT_EQ(detail::convert_to_utf8(c.utf16.data(), c.utf16.size(), nullptr, 0, ec), c.utf8.size());
        // The same in wchar_t: UTF-16 on Windows, a unit a code point on Linux.
        const std::size_t wide_size =
            sizeof(wchar_t) == 2 ? c.utf16.size()
                                 : c.utf16.size() - static_cast<std::size_t>(std::count_if(
                                                        c.utf16.begin(), c.utf16.end(),
                                                        [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }));
        EXPECT_EQ(detail::size_as_wide(c.utf8.data(), c.utf8.size(), ec), wide_size);
        EXPECT_EQ(detail::convert_to_wide(c.utf8.data(), c.utf8.size(), nullptr, 0, ec), wide_size);
        EXPECT_FALSE(ec) << ec.what();
    }
}

TEST(Utf8, WideIsThePlatformsWideText) {
    const std::string text = "\xc3\xa9\xf0\x9f\x98\x80";
    const std::wstring wide = L"\u00e9\U0001F600";  // UTF-16 on Windows, UTF-32 on Linux
    error_code ec;
    std::wstring out(detail::size_as_wide(text.data(), text.size(), ec), L'\0');
    EXPECT_EQ(out.size(), wide.size());
    out.resize(detail::convert_to_wide(text.data(), text.size(), out.data(), out.size(), ec));
    EXPECT_EQ(out, wide);
    std::string back(detail::size_as_utf8(wide.data(), wide.size(), ec), '\0');
    back.resize(detail::convert_to_utf8(wide.data(), wide.size(), back.data(), back.size(), ec));
    EXPECT_EQ(back, text);
    EXPECT_FALSE(ec);
}

TEST(Utf8, ShortBufferIsValueOneOfTheUtf8Category) {
    // (Wine's MultiByteToWideChar, unlike Windows', writes half a surrogate
    // pair into a buffer one unit short and reports success: no pair here.)
    const std::string text = "\xe4\xb8\xad\xe6\x96\x87\xc3\xa9";
    const std::u16string wide = u"\u4e2d\u6587\u00e9";
    char16_t wide_out[8];
    char narrow_out[16];
    error_code to_wide;
    EXPECT_EQ(detail::convert_to_utf16(text.data(), text.size(), wide_out, wide.size() - 1, to_wide), 0u);
    error_code to_narrow;
    EXPECT_EQ(detail::convert_to_utf8(wide.data(), wide.size(), narrow_out, text.size() - 1, to_narrow), 0u);
    for (const error_code& ec : {to_wide, to_narrow}) {
        EXPECT_EQ(ec.value(), 1);
        EXPECT_EQ(&ec.category(), &error::get_utf8_category());  // the very object, bound at load
        EXPECT_STREQ(ec.location().function_name(), "handle_error");
#if defined(_WIN32)
        EXPECT_EQ(ec.location().line(), 28u);
        EXPECT_EQ(ec.location().column(), 9u);
        EXPECT_STREQ(ec.location().file_name(), "libs/process/src/detail/utf8.cpp");
#endif
    }
    EXPECT_EQ(std::string(to_wide.message()), "A supplied buffer size was not large enough");
}

#if defined(_WIN32)
// The converters take int counts; a larger one is refused before the call
// (which would read it as negative), and nothing is read.
TEST(Utf8, CountsBeyondIntAreInvalidParameters) {
    const std::size_t too_large = static_cast<std::size_t>(INT_MAX) + 1;
    error_code to_wide;
    EXPECT_EQ(detail::size_as_wide("x", too_large, to_wide), 0u);
    error_code to_narrow;
    wchar_t unit = L'x';
    char out[4];
    EXPECT_EQ(detail::convert_to_utf8(&unit, 1, out, too_large, to_narrow), 0u);
    for (const error_code& ec : {to_wide, to_narrow}) {
        EXPECT_EQ(ec.value(), 87);  // ERROR_INVALID_PARAMETER
        EXPECT_EQ(ec.category(), kintral::system::system_category());
    }
}
#endif

TEST(Utf8, SuccessLeavesAnEarlierFailure) {
    error_code ec = earlier_failure();
    EXPECT_EQ(to_utf16("ok", ec), u"ok");
    EXPECT_EQ(ec, earlier_failure());
}

// Ill-formed input is replaced, one U+FFFD for each maximal subpart.
TEST(Utf8, IllFormedInputIsReplaced) {
    struct replace_case {
        std::string utf8;
        std::u16string utf16;
        std::u16string wine = u"";  // what Wine's converter gives where it differs
    };
    const replace_case cases[] = {
        // The Unicode Standard's own example (Table 3-8).
        {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", u"a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
        {"\xc0\x80", u"\ufffd\ufffd"},                    // overlong
        // An encoded surrogate, a sequence beyond U+10FFFF and an overlong
        // one: Wine takes the second byte into the first replacement.
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd", u"\ufffd\ufffd"},
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", u"\ufffd\ufffd\ufffd"},
        {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd", u"\ufffd\ufffd"},
        {"\xe2\x82", u"\ufffd"},                          // cut short at the end
        {"\xf0\x9f\x98", u"\ufffd"},
        {"\xf0\x9f\x98x", u"\ufffdx"},
        {"\xff\xfe", u"\ufffd\ufffd"},
    };
    for (const replace_case& c : cases) {
        error_code ec;
        const bool wine_differs = !c.wine.empty() && kintral::test::running_under_wine();
        EXPECT_EQ(to_utf16(c.utf8, ec), wine_differs ? c.wine : c.utf16) << testing::PrintToString(c.utf8);
        EXPECT_FALSE(ec);
    }
    error_code ec;
    EXPECT_EQ(to_utf8(u"a\xd800z", ec), "a\xef\xbf\xbdz");       // a lone high surrogate
    EXPECT_EQ(to_utf8(u"\xdc00\xd800", ec), "\xef\xbf\xbd\xef\xbf\xbd");  // reversed pair
    EXPECT_FALSE(ec);
}

}  // namespace
