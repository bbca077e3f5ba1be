// Escaping of arguments for a Windows command line: the Part's cases, and
// the round trip through the standard splitting, against a reference
// splitter written here from the rules (and under Windows or Wine, against
// CommandLineToArgvW itself).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <kintral/process/v2/command_line.hpp>

#include "argv_split.hpp"

namespace {

namespace cl = kintral::process::v2::command_line;

std::u16string escaped(std::u16string_view argument) {
    std::u16string out(cl::escaped_argv_length(argument), u'#');
    EXPECT_EQ(cl::escape_argv_string(out.data(), out.size(), argument), out.size());
    return out;
}

TEST(ArgvEscape, RulesOfThePart) {
    struct escape_case {
        std::u16string argument;
        std::u16string expected;
    };
    const escape_case cases[] = {
        {u"", u"\"\""},
        {u"plain", u"plain"},
        {u"a b", u"\"a b\""},
        {u"tab\there", u"\"tab\there\""},
        {u"say\"hi", u"say\\\"hi"},
        {u"\"", u"\\\""},
        {u"a\\\"b", u"a\\\\\\\"b"},            // one backslash before a quote: three
        {u"a\\\\\"b", u"a\\\\\\\\\\\"b"},      // two: five
        {u"a b\\\\", u"\"a b\\\\\\\\\""},      // enclosed, ends in two: four
        {u"ab\\\\", u"ab\\\\"},                // not enclosed: stay two
        {u"C:\\Program Files\\x", u"\"C:\\Program Files\\x\""},
        {u"C:\\dir\\file", u"C:\\dir\\file"},
        {u"\u00e9\u4e2d\U0001F600", u"\u00e9\u4e2d\U0001F600"},
        {u"line\nbreak", u"line\nbreak"},      // only space and tab force quotes
    };
    for (const escape_case& c : cases) {
        EXPECT_EQ(cl::escaped_argv_length(c.argument), c.expected.size());
        EXPECT_EQ(escaped(c.argument), c.expected);
    }
}

TEST(ArgvEscape, CapacityBelowTheLengthWritesNothing) {
    for (const std::u16string argument : {u"", u"a b", u"x\"y", u"tail\\ \\\\"}) {
        const std::size_t length = cl::escaped_argv_length(argument);
        std::u16string out(length + 1, u'#');
        EXPECT_EQ(cl::escape_argv_string(out.data(), length - 1, argument), 0u);
        EXPECT_EQ(out, std::u16string(length + 1, u'#'));
        EXPECT_EQ(cl::escape_argv_string(out.data(), length, argument), length);
        EXPECT_EQ(out[length], u'#');  // no terminating NUL
    }
}

// The hard cases: quotes, runs of backslashes next to quotes and ends,
// blanks, empty arguments, non-ASCII text, a long argument.
std::vector<std::u16string> hard_cases() {
    return {u"",          u" ",           u"\t",          u"\"",           u"\"\"",         u"\\",
            u"\\\\",      u"\\\"",        u"\\\\\"",      u"a\\",          u"a \\",         u"a \\\\",
            u"\" \"",     u"\\ \\",       u"x\\\\\\\" y", u"\u00e9 \u00e8", u"\U0001F600\"", u"end\\\\\\",
            std::u16string(5000, u'\\') + u"\"" + std::u16string(3000, u' ')};
}

std::u16string random_argument(std::mt19937& random) {
    static const char16_t alphabet[] = {u'a', u'Z', u' ', u'\t', u'"', u'\\', u'\\', u'\u00e9', u'\u4e2d',
                                        u'&', u'^', u'%'};
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet));  // the last value: a surrogate pair
    std::u16string argument;
    for (int n = length(random); n > 0; --n) {
        const std::size_t which = pick(random);
        if (which == std::size(alphabet)) {
            argument += u"\U0001F600";
        } else {
            argument += alphabet[which];
        }
    }
    return argument;
}

void expect_round_trip(const std::vector<std::u16string>& arguments) {
    std::vector<std::u16string_view> views{u"prog.exe"};
    for (const std::u16string& argument : arguments) views.push_back(argument);
    const std::u16string line = cl::join_escaped(views.data(), views.size());
    const std::vector<std::u16string> split = kintral::test::split_command_line(line);
    ASSERT_GE(split.size(), 1u);
    EXPECT_EQ(std::vector<std::u16string>(split.begin() + 1, split.end()), arguments);
#if defined(_WIN32)
    const std::vector<std::u16string> platform = kintral::test::split_with_platform(line);
    ASSERT_GE(platform.size(), 1u);
    EXPECT_EQ(std::vector<std::u16string>(platform.begin() + 1, platform.end()), arguments);
#endif
}

TEST(ArgvEscape, HardCasesComeBackFromTheSplitting) {
    for (const std::u16string& argument : hard_cases()) expect_round_trip({argument});
    expect_round_trip(hard_cases());
}

TEST(ArgvEscape, RandomArgumentsComeBackFromTheSplitting) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::u16string> arguments(1 + round % 4);
        for (std::u16string& argument : arguments) argument = random_argument(random);
        expect_round_trip(arguments);
        if (HasFailure()) return;
    }
}

}  // namespace
