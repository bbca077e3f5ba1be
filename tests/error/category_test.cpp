/*
 * Checks how error categories turn numbers into text, conditions and equality. The system category
 * is compared with the raw platform message after trimming, and the Windows error table is looked
 * up directly, so that its rows are tested without a Windows call. The library categories and two
 * small ones defined here exercise what the base class supplies: the message form that writes to a
 * buffer, the condition that stays in its own category, and equality by id or, for id zero, by
 * address. The final test sets the thread's last error and reads it back as a code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <kintral/process/v2/error.hpp>
#include <kintral/system/error_code.hpp>

#include "child_process.hpp"

namespace {

using kintral::system::error_category;
using kintral::system::error_code;
using kintral::system::error_condition;
using kintral::system::generic_category;
using kintral::system::system_category;
namespace error = kintral::process::v2::error;
namespace sysd = kintral::system::detail;

// Not a rule for trimmed text in general: "Two stops.." trims to "Two stops.", which still ends in
// a stop. The check suits system messages that end in at most one.
bool ends_with_trimmed_character(const std::string& text) {
    if (text.empty()) return false;
    const char last = text.back();
    return last == '.' || last == '\n' || last == '\r';
}

TEST(SystemCategory, MessageIsTheSystemTextTrimmed) {
    // The list mixes errno names with the plain numbers 5 and 2, which Windows uses for access
    // denied and file not found, so either platform gets values that it has a text for.
    for (const int value : {EACCES, ENOENT, 5, 2}) {
        const std::string raw = kintral::test::raw_system_message(value);
        ASSERT_FALSE(raw.empty()) << value;
        const std::string message = system_category().message(value);
        EXPECT_EQ(message, raw.substr(0, sysd::trimmed_message_length(raw.data(), raw.size())));
        EXPECT_FALSE(ends_with_trimmed_character(message)) << message;
    }
}

// Line breaks at the end go first, in any order and number, and then at most one stop. A space
// ends the trimming at once, so "Stop then space. " stays whole, while ".\r\n" loses its breaks
// and then its stop and becomes empty.
TEST(SystemCategory, TrimmingRules) {
    struct trim_case {
        const char* text;
        const char* kept;
    };
    const trim_case cases[] = {
        {"Access is denied.\r\n", "Access is denied"},
        {"Two stops..", "Two stops."},
        {"Stop then space. ", "Stop then space. "},
        {"Only breaks\n\r\n", "Only breaks"},
        {"No ending", "No ending"},
        {".\r\n", ""},
        {"", ""},
    };
    for (const trim_case& c : cases) {
        const std::size_t kept = sysd::trimmed_message_length(c.text, std::strlen(c.text));
        EXPECT_EQ(std::string(c.text, kept), c.kept) << c.text;
        // Every case must stay under 32 characters, since strcpy checks no length. The longest now
        // has 19, plus its NUL.
        char buffer[32];
        std::strcpy(buffer, c.text);
        sysd::trim_message_in_place(buffer, std::strlen(buffer));
        EXPECT_STREQ(buffer, c.kept);
    }
}

TEST(SystemCategory, UnknownValuesGetTheFallbackText) {
    EXPECT_EQ(system_category().message(-1), "Unknown error (-1)");
    // 0x7FFF1234 is 2147422772 in decimal: the fallback prints the value as a signed decimal
    // number, as the -1 above shows too.
    EXPECT_EQ(system_category().message(0x7FFF1234), "Unknown error (2147422772)");
    char buffer[64];
    EXPECT_STREQ(system_category().message(-1, buffer, sizeof buffer), "Unknown error (-1)");
}

TEST(SystemCategory, BufferForm) {
    char buffer[256];
    // The filler makes any write visible, which the length 0 call below relies on.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(system_category().message(EACCES, buffer, 0), buffer);
    EXPECT_EQ(buffer[0], 'x');  // length 0: untouched

    // One byte has room for the NUL alone, so the result is an empty string and not the untouched
    // buffer of length 0.
    system_category().message(EACCES, buffer, 1);
    EXPECT_STREQ(buffer, "");

    system_category().message(EACCES, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), system_category().message(EACCES));

    // Too short for the system text: the fallback, cut to fit.
    const std::string fallback = "Unknown error (" + std::to_string(EACCES) + ")";
    // Eight bytes hold seven characters and the NUL, so the fallback is cut to "Unknown". The
    // system text itself is not cut: it gives way to the fallback as a whole.
    system_category().message(EACCES, buffer, 8);
    EXPECT_EQ(std::string(buffer), fallback.substr(0, 7));
}

TEST(SystemCategory, DefaultErrorConditionIsGeneric) {
    const error_condition condition = system_category().default_error_condition(EACCES);
#if defined(_WIN32)
    // On Windows the value is a Windows error; EACCES (13) is ERROR_INVALID_DATA.
    EXPECT_EQ(system_category().default_error_condition(5), error_condition(EACCES, nullptr));
    // 259 has no row in the table, so the value stays in the system category instead of becoming a
    // generic one.
    EXPECT_EQ(system_category().default_error_condition(259), error_condition(259, system_category()));
    // A Win32-facility HRESULT without a row keeps only its Windows error.
    EXPECT_EQ(system_category().default_error_condition(static_cast<int>(0x80070103u)),
              error_condition(0x103, system_category()));
    EXPECT_EQ(system_category().default_error_condition(static_cast<int>(0x80040005u)),
              error_condition(static_cast<int>(0x80040005u), system_category()));
    (void)condition;
#else
    // A condition built with a null category compares equal to a generic one, as this line and the
    // next show together.
    EXPECT_EQ(condition, error_condition(EACCES, nullptr));
    EXPECT_EQ(condition.category(), generic_category());
#endif
}

TEST(SystemCategory, CodeIsEquivalentToItsGenericCondition) {
#if defined(_WIN32)
    const error_code denied(5, system_category());
#else
    const error_code denied(EACCES, system_category());
#endif
    // The code and the condition hold different categories, so equality goes through the system
    // category's mapping: on Windows 5 becomes EACCES, elsewhere EACCES maps to itself.
    EXPECT_TRUE(denied == error_condition(EACCES, nullptr));
    EXPECT_FALSE(denied == error_condition(ENOENT, nullptr));
    EXPECT_TRUE(system_category().equivalent(denied, denied.value()));
    // An equal number is not enough. The code must also belong to the category that is asked.
    EXPECT_FALSE(error::get_utf8_category().equivalent(denied, denied.value()));
}

TEST(WindowsErrorMap, Lookups) {
    struct map_case {
        int windows_error;
        bool found;
        int generic_value;
        int system_value = 0;  // the value the system condition keeps when not found
    };
    // An HRESULT of the Win32 facility (0x8007 in its high half) is looked up by its low 16 bits:
    // 0x80070005 becomes 5 and finds EACCES, and 0x80070103 becomes 259 and finds no row. Other
    // facilities are not reduced, so 0x80040005 does not turn into access denied.
    const map_case cases[] = {
        {0, true, 0},
        {5, true, EACCES},
        {2, true, ENOENT},
        {123, true, ENOENT},
        {87, true, EINVAL},
        {10035, true, EWOULDBLOCK},
        {10048, true, EADDRINUSE},
        {50, true, ENOTSUP},
        {10045, true, EOPNOTSUPP},
        {1460, true, ETIMEDOUT},
        {259, false, 0, 259},
        {9999, false, 0, 9999},
        {static_cast<int>(0x80070005u), true, EACCES},  // HRESULT from Win32 error 5
        {static_cast<int>(0x80070002u), true, ENOENT},
        {static_cast<int>(0x80070103u), false, 0, 0x103},  // Win32 facility, no row: its low 16 bits
        {static_cast<int>(0x80040005u), false, 0, static_cast<int>(0x80040005u)},  // another facility
        {-1, false, 0, -1},
    };
    for (const map_case& c : cases) {
        const sysd::generic_lookup result = sysd::windows_error_to_generic(c.windows_error);
        EXPECT_EQ(result.found, c.found) << c.windows_error;
        // Only the field that belongs to the outcome is compared: the generic value when a row was
        // found, the system value when not.
        if (c.found) {
            EXPECT_EQ(result.generic_value, c.generic_value) << c.windows_error;
        } else {
            EXPECT_EQ(result.system_value, c.system_value) << c.windows_error;
        }
    }
}

// Catches a row that the lookup cannot reach, and two rows with the same number but different
// generic values, since one of them would get the other's answer.
TEST(WindowsErrorMap, EveryRowIsFoundByItsOwnNumber) {
    for (const sysd::windows_errno_pair& pair : sysd::windows_errno_table) {
        const sysd::generic_lookup result = sysd::windows_error_to_generic(pair.windows_error);
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.generic_value, pair.generic_value) << pair.windows_error;
    }
}

class throwing_category final : public error_category {
public:
    constexpr throwing_category() noexcept : error_category(0x1234) {}
    const char* name() const noexcept override { return "throwing"; }
    std::string message(int) const override { throw std::runtime_error("no text"); }
};

TEST(LibraryCategories, NamesIdsAndMessages) {
    const error_category& utf8 = error::get_utf8_category();
    const error_category& exit_code = error::get_exit_code_category();
    EXPECT_STREQ(utf8.name(), "process.v2.utf8");
    EXPECT_STREQ(exit_code.name(), "process.v2.exit_code");
    EXPECT_EQ(utf8.id(), 0xDAEDu);
    EXPECT_EQ(exit_code.id(), 0xDAEEu);

    struct message_case {
        const error_category& category;
        int value;
        const char* text;
    };
    // Each category is probed just outside the values it knows: 0 and 3 around the utf8 errors,
    // 260 next to 259. Those must get the general text.
    const message_case cases[] = {
        {utf8, 1, "A supplied buffer size was not large enough"},
        {utf8, 2, "Invalid characters were found in a string."},
        {utf8, 0, "process.v2.utf8 error"},
        {utf8, 3, "process.v2.utf8 error"},
        {exit_code, 0, "exit_success"},
        {exit_code, 1, "exit_failure"},
        {exit_code, 259, "still-active"},
        {exit_code, 260, "exited with other error"},
        {exit_code, -1, "exited with other error"},
        {exit_code, 2, "exited with other error"},
    };
    for (const message_case& c : cases) EXPECT_EQ(c.category.message(c.value), c.text);
}

TEST(LibraryCategories, DefaultBufferMessage) {
    char buffer[10];
    error::get_utf8_category().message(1, buffer, sizeof buffer);
    // Nine characters and the NUL fill the ten bytes. Unlike the system category, this one cuts
    // the text itself and uses no fallback.
    EXPECT_STREQ(buffer, "A supplie");

    std::memset(buffer, 'x', sizeof buffer);
    error::get_utf8_category().message(1, buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
    error::get_utf8_category().message(1, buffer, 1);
    EXPECT_STREQ(buffer, "");

    char wide[64];
    const throwing_category throwing;
    // The override of message(int) hides the buffer overload in the derived class, so the call
    // must go through the base type. The buffer form has to catch the exception and write a text
    // of its own.
    static_cast<const error_category&>(throwing).message(7, wide, sizeof wide);
    EXPECT_STREQ(wide, "No message text available for error 7");
}

TEST(LibraryCategories, DefaultConditionIsTheSameCategory) {
    const error_category& utf8 = error::get_utf8_category();
    EXPECT_EQ(utf8.default_error_condition(2), error_condition(2, utf8));
    EXPECT_TRUE(utf8.equivalent(2, error_condition(2, utf8)));
    // The same number in the generic category is another error, so the two must not match.
    EXPECT_FALSE(utf8.equivalent(2, error_condition(2, nullptr)));
}

TEST(CategoryIdentity, InstancesWithEqualIdsCompareEqual) {
    // A copy of our own, as another module would hold it.
    const error::detail::utf8_category own_utf8;
    EXPECT_TRUE(own_utf8 == error::get_utf8_category());
    // The addresses differ, so the equality above can only come from the id. Comparing addresses
    // would make the codes of two modules unequal.
    EXPECT_NE(&own_utf8, &error::get_utf8_category());
    EXPECT_FALSE(own_utf8 == error::get_exit_code_category());
    const error_code mine(2, own_utf8);
    EXPECT_TRUE(mine == error_code(2, error::get_utf8_category()));
}

class anonymous_category final : public error_category {
public:
    constexpr anonymous_category() noexcept : error_category(0) {}
    const char* name() const noexcept override { return "anonymous"; }
    std::string message(int) const override { return "anonymous"; }
};

// Id zero means that no id was given. If such ids were compared as numbers, all categories without
// one would be equal.
TEST(CategoryIdentity, IdZeroComparesByAddress) {
    const anonymous_category first;
    const anonymous_category second;
    EXPECT_TRUE(first == first);
    EXPECT_FALSE(first == second);
}

TEST(GetLastError, ReadsTheThreadsLastError) {
    kintral::test::set_last_error(5);
    // Read into a code before any check runs, because other calls may overwrite the thread's last
    // error.
    const error_code code = kintral::process::v2::detail::get_last_error();
    EXPECT_EQ(code.value(), 5);
    EXPECT_EQ(code.category(), system_category());
    EXPECT_TRUE(code.failed());
    EXPECT_FALSE(code.has_location());

    kintral::test::set_last_error(0);
    EXPECT_FALSE(kintral::process::v2::detail::get_last_error().failed());
}

}  // namespace
