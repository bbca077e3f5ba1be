// POSIX quoting without expansion: the split of a caller's text, and the
// join that splits back into the same words.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "command_line/posix_words.hpp"

namespace {

using kintral::process::v2::detail::join_posix_quoted;
using kintral::process::v2::detail::split_posix_words;

using words = std::vector<std::string>;

TEST(PosixWords, SplitsAsAShellDoesWithoutExpanding) {
    struct split_case {
        std::string text;
        words expected;
    };
    const split_case cases[] = {
        {"", {}},
        {"  \t\n ", {}},
        {"ls -l  /tmp", {"ls", "-l", "/tmp"}},
        {"a 'b c' \"d e\"", {"a", "b c", "d e"}},
        {"''", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"'it'\\''s'", {"it's"}},
        {"'a\\b'", {"a\\b"}},
        {"\"a\\b\\\"c\\$d\\\\\"", {"a\\b\"c$d\\"}},
        {"a\\ b", {"a b"}},
        {"line\\\ncontinued", {"linecontinued"}},
        {"\"line\\\ncontinued\"", {"linecontinued"}},
        {"adj'ac'\"ent\"", {"adjacent"}},
        {"$HOME `id` $(id) *.cpp ~ a;b|c >x", {"$HOME", "`id`", "$(id)", "*.cpp", "~", "a;b|c", ">x"}},
        {"\xC3\xA9t\xC3\xA9 \xFF\xFE", {"\xC3\xA9t\xC3\xA9", "\xFF\xFE"}},
    };
    for (const auto& c : cases) {
        words result;
        EXPECT_TRUE(split_posix_words(c.text, result)) << c.text;
        EXPECT_EQ(result, c.expected) << c.text;
    }
}

TEST(PosixWords, UnclosedTextIsRefused) {
    // In the third text the last quote is escaped and closes nothing; in the fourth the backslash
    // has no character left to escape.
    for (const char* text : {"'open", "\"open", "a \"b\\\"", "trailing\\", "'a' \"b"}) {
        words result;
        EXPECT_FALSE(split_posix_words(text, result)) << text;
    }
}

TEST(PosixWords, JoinedWordsSplitBackUnchanged) {
    const words hard = {"", "plain", "two words", "it's", "\"quoted\"", "back\\slash", "$HOME", "`id`",
                        "new\nline", "tab\there", "*", "~", "-", "'", "''", "\\", "\xFF\x01\x7F"};
    // The seed is fixed, so each run tries the same samples and a failure can be repeated.
    std::mt19937 random(20261216);
    std::vector<words> samples{hard};
    for (int round = 0; round < 500; ++round) {
        // Zero to four words of zero to eleven bytes, so empty lists and empty words occur as
        // well.
        words sample(random() % 5);
        for (std::string& word : sample) {
            word.resize(random() % 12);
            for (char& c : word) c = static_cast<char>(1 + random() % 255);  // any byte but NUL
        }
        samples.push_back(sample);
    }
    for (const words& sample : samples) {
        const std::string text = join_posix_quoted(sample);
        words back;
        ASSERT_TRUE(split_posix_words(text, back)) << text;
        EXPECT_EQ(back, sample) << text;
    }
}

TEST(PosixWords, PlainWordsStayBare) {
    // a=b is quoted because a shell takes such a bare word at the start of a command for an
    // assignment.
    EXPECT_EQ(join_posix_quoted(words{"/usr/bin/env", "-i", "a=b", "x,y:z@1%"}), "/usr/bin/env -i 'a=b' x,y:z@1%");
    // An empty word needs its quotes, or it would vanish when the text is split again.
    EXPECT_EQ(join_posix_quoted(words{"", "a b", "it's"}), "'' 'a b' 'it'\\''s'");
}

}  // namespace
