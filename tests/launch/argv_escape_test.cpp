// Escaping of arguments for a Windows command line: the Part's cases, and
// the round trip through the standard splitting, against a reference
// splitter written here from the rules (and under Windows or Wine, against
// CommandLineToArgvW itself).
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <kintral/process/v2/command_line.hpp>
#include <kintral/system/system_error.hpp>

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

// The line of `program` and `arguments` splits back into exactly them.
void expect_round_trip(const std::vector<std::u16string>& arguments, std::u16string_view program = u"prog.exe") {
    std::vector<std::u16string_view> views{program};
    for (const std::u16string& argument : arguments) views.push_back(argument);
    const std::u16string line = cl::join_escaped(views.data(), views.size());
    std::vector<std::u16string> expected{std::u16string(program)};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(kintral::test::split_command_line(line), expected);
#if defined(_WIN32)
    // CommandLineToArgvW gives the calling program's path for an empty name.
    if (!program.empty()) {
        EXPECT_EQ(kintral::test::split_with_platform(line), expected);
    }
#endif
}

// The program name is read up to a blank, or between quotes, with no
// escapes: written by the argument rules, "C:\my dir\" would come back
// with a backslash too many, and a\"b as a\b.
TEST(ArgvEscape, TheProgramNameIsWrittenByItsOwnRule) {
    struct name_case {
        std::u16string program;
        std::u16string written;
    };
    const name_case cases[] = {
        {u"prog.exe", u"prog.exe"},
        {u"C:\\my dir\\", u"\"C:\\my dir\\\""},
        {u"C:\\dir\\", u"C:\\dir\\"},
        {u"C:\\Program Files\\app.exe", u"\"C:\\Program Files\\app.exe\""},
        {u"tab\tname", u"\"tab\tname\""},
        {u"\\\\server\\share\\p.exe", u"\\\\server\\share\\p.exe"},
        {u"", u"\"\""},
    };
    for (const name_case& c : cases) {
        const std::u16string_view views[] = {c.program, u"a b"};
        std::u16string expected = c.written;
        expected.append(u" \"a b\"");
        EXPECT_EQ(cl::join_escaped(views, 2), expected);
        expect_round_trip({u"a b", u"x\\"}, c.program);
    }
}

#if defined(_WIN32)
constexpr int invalid_argument = 87;  // ERROR_INVALID_PARAMETER
#else
constexpr int invalid_argument = EINVAL;
#endif

// A quote in the program name, and a NUL anywhere, cannot be carried: the
// line is refused, not written to come back as something else.
TEST(ArgvEscape, WhatALineCannotCarryIsRefused) {
    using namespace std::string_view_literals;
    const std::vector<std::vector<std::u16string_view>> refused = {
        {u"a\"b"sv, u"x"sv},
        {u"\"quoted\""sv},
        {u"prog"sv, u"cut\0rest"sv},
        {u"prog\0.exe"sv, u"x"sv},
        {u"prog"sv, u"fine"sv, u"\0"sv},
    };
    for (const auto& views : refused) {
        kintral::system::error_code ec;
        EXPECT_EQ(cl::join_escaped(views.data(), views.size(), ec), u"");
        EXPECT_EQ(ec.value(), invalid_argument);
        EXPECT_STREQ(ec.location().function_name(), "join_escaped");
        try {
            cl::join_escaped(views.data(), views.size());
            ADD_FAILURE() << "the throwing form returned";
        } catch (const kintral::system::system_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("join_escaped: ", 0), 0u) << error.what();
        }
    }
    kintral::system::error_code ec;
    EXPECT_EQ(cl::join_escaped(nullptr, 0, ec), u"");
    EXPECT_FALSE(ec);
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
        // Any program name without a quote, an empty one included.
        std::u16string program;
        for (const char16_t unit : random_argument(random)) {
            if (unit != u'"') program.push_back(unit);
        }
        expect_round_trip(arguments, program);
        if (HasFailure()) return;
    }
}

}  // namespace
