// The calling process's environment through the library's exports, on every
// platform: values of every length around the read's growth step, missing
// and empty variables, refused keys, the block walk, programs.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kintral/process/v2/environment.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace env = kintral::process::v2::environment::detail;
using kintral::system::error_code;
using kintral::test::earlier_failure;

#if defined(_WIN32)
constexpr int missing_variable = ERROR_ENVVAR_NOT_FOUND;
#else
// getenv sets no errno for a missing name, so this code is the library's own choice of report.
constexpr int missing_variable = ENODATA;
#endif

TEST(Environment, ValuesOfEveryLengthRoundTrip) {
    // 4095 characters and their NUL fill 4096 exactly, 4096 characters need one more, and 8193 is
    // past twice that size.
    for (const std::size_t length : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{8193}}) {
        const std::string value(length, 'v');
        // Starts out holding an error, so the check at the loop's end shows that success leaves
        // the caller's code untouched rather than clearing it.
        error_code ec = earlier_failure();
        env::set("KINTRAL_TEST_LONG", value, ec);
        EXPECT_EQ(env::get("KINTRAL_TEST_LONG", ec), value) << length;
        // A different letter under the same name, so a narrow value left in place would be
        // noticed.
        const std::wstring wide(length, L'w');
        env::set(L"KINTRAL_TEST_LONG", wide, ec);
        EXPECT_EQ(env::get(L"KINTRAL_TEST_LONG", ec), wide) << length;
        EXPECT_EQ(ec, earlier_failure());  // every call succeeded
    }
    error_code ec;
    env::unset("KINTRAL_TEST_LONG", ec);
    EXPECT_FALSE(ec);
}

TEST(Environment, WideTextSurvives) {
    // Covers characters of two, three and four bytes in UTF-8. The last one also takes two units
    // where wchar_t has 16 bits.
    const std::wstring value = L"caf\u00e9 \u4e2d\u6587 \U0001F600";
    error_code ec;
    env::set(L"KINTRAL_TEST_WIDE", value, ec);
    EXPECT_EQ(env::get(L"KINTRAL_TEST_WIDE", ec), value);
    env::unset(L"KINTRAL_TEST_WIDE", ec);
    EXPECT_FALSE(ec);
}

TEST(Environment, MissingIsAnErrorEmptyIsNot) {
    error_code ec;
    // Removes any value inherited from outside, so the name is certain to be missing.
    env::unset("KINTRAL_TEST_MISSING", ec);
    // The returned text is "" for a missing and for an empty variable alike, so only the error
    // code tells them apart.
    EXPECT_EQ(env::get("KINTRAL_TEST_MISSING", ec), "");
    EXPECT_EQ(ec.value(), missing_variable);
    EXPECT_EQ(ec.category(), kintral::system::system_category());
    EXPECT_STREQ(ec.location().function_name(), "get");
    // A fresh code, so the wide call cannot pass on what the narrow call left behind.
    error_code wide_ec;
    EXPECT_EQ(env::get(L"KINTRAL_TEST_MISSING", wide_ec), L"");
    EXPECT_EQ(wide_ec.value(), missing_variable);
#if defined(_WIN32)
    // The sites that callers see in error texts.
    EXPECT_EQ(ec.location().line(), 86u);
    EXPECT_EQ(wide_ec.location().line(), 48u);
    EXPECT_EQ(ec.location().column(), 5u);
    EXPECT_STREQ(ec.location().file_name(), "libs/process/src/detail/environment_win.cpp");
#endif

    // A variable set to "" is no failure, whatever the thread's last error held.
    env::set("KINTRAL_TEST_EMPTY", "", ec);
    // Windows returns length 0 for both an empty and a missing variable and tells them apart by
    // the last error. A stale 5 would pass for a failure if it were not cleared before the read.
    kintral::test::set_last_error(5);
    error_code empty_ec = earlier_failure();
    EXPECT_EQ(env::get("KINTRAL_TEST_EMPTY", empty_ec), "");
    EXPECT_EQ(empty_ec, earlier_failure());
    // Set again, since the narrow read may have changed it.
    kintral::test::set_last_error(5);
    EXPECT_EQ(env::get(L"KINTRAL_TEST_EMPTY", empty_ec), L"");
    EXPECT_EQ(empty_ec, earlier_failure());
    env::unset("KINTRAL_TEST_EMPTY", ec);
}

TEST(Environment, RefusedKeysFailWithTheirSite) {
    // A name ends at the first "=", so setting "A=B" to "x" would really give A the value "B=x".
    for (const char* key : {"", "A=B"}) {
        error_code ec;
        env::set(key, "x", ec);
        EXPECT_TRUE(ec.failed()) << '"' << key << '"';
        EXPECT_STREQ(ec.location().function_name(), "set");
    }
}

#if defined(_WIN32)
constexpr int invalid_argument = ERROR_INVALID_PARAMETER;
#else
// The code expected from each refused name or value in the tests below.
constexpr int invalid_argument = EINVAL;
#endif

// Text with a NUL inside would be acted on up to the NUL: a shorter name,
// a cut value. It is refused, and nothing changes.
TEST(Environment, TextHoldingANulIsRefused) {
    using namespace std::string_literals;
    error_code ec;
    env::set("KINTRAL_NUL", "before", ec);
    ASSERT_FALSE(ec);

    error_code set_ec;
    // The s suffix keeps all 16 characters. As a plain C string the name would end after 11, at
    // the NUL, and the test would overwrite the real variable.
    env::set("KINTRAL_NUL\0EVIL"s, "changed", set_ec);
    EXPECT_EQ(set_ec.value(), invalid_argument);
    EXPECT_STREQ(set_ec.location().function_name(), "set");
    error_code value_ec;
    env::set("KINTRAL_NUL", "cut\0tail"s, value_ec);
    EXPECT_EQ(value_ec.value(), invalid_argument);
    error_code wide_ec;
    env::set(L"KINTRAL_NUL", L"cut\0tail"s, wide_ec);
    EXPECT_EQ(wide_ec.value(), invalid_argument);
    error_code unset_ec;
    // Cut at the NUL, this name would remove the variable that the last read expects.
    env::unset("KINTRAL_NUL\0Q"s, unset_ec);
    EXPECT_EQ(unset_ec.value(), invalid_argument);
    error_code get_ec;
    EXPECT_EQ(env::get("KINTRAL_NUL\0Q"s, get_ec), "");
    EXPECT_EQ(get_ec.value(), invalid_argument);

    // A cut call would show here as "changed", "cut" or a missing variable.
    EXPECT_EQ(env::get("KINTRAL_NUL", ec), "before");
    EXPECT_FALSE(ec);
    env::unset("KINTRAL_NUL", ec);
}

// A name with "=" names no variable: get refuses it as set does, rather
// than reading "X=Y" as the tail of X's value.
TEST(Environment, GetRefusesANameWithEquals) {
    error_code ec;
    // The stored entry is KINTRAL_EQ=Y=Z, so a search for the name "KINTRAL_EQ=Y" followed by "="
    // would match it and return "Z".
    env::set("KINTRAL_EQ", "Y=Z", ec);
    ASSERT_FALSE(ec);
    error_code get_ec;
    EXPECT_EQ(env::get("KINTRAL_EQ=Y", get_ec), "");
    EXPECT_EQ(get_ec.value(), invalid_argument);
    EXPECT_STREQ(get_ec.location().function_name(), "get");
    error_code wide_ec;
    EXPECT_EQ(env::get(L"KINTRAL_EQ=Y", wide_ec), L"");
    EXPECT_EQ(wide_ec.value(), invalid_argument);
    env::unset("KINTRAL_EQ", ec);
    EXPECT_FALSE(ec);
}

// Eight threads reading, changing and copying the environment at once: each
// value read is one that some thread set, and nothing crashes (the thread
// sanitizer's suite runs this too).
TEST(Environment, ThreadsUseItAtOnce) {
    constexpr int thread_count = 8;
    constexpr int rounds = 20000;
    // Counts failed calls as well as mixed values. An atomic, because all threads add to it.
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // The thread's number is copied because the loop changes it; the counter may be a
        // reference because the threads are joined before it goes away.
        threads.emplace_back([t, &torn] {
            const std::string own = "KINTRAL_THREAD_" + std::to_string(t);
            for (int round = 0; round < rounds; ++round) {
                error_code ec;
                // Lengths run from 0 to 96, so entries keep changing size and are sometimes empty.
                env::set(own.c_str(), std::string(static_cast<std::size_t>(round % 97), static_cast<char>('a' + t)), ec);
                env::set("KINTRAL_SHARED", std::string(64, static_cast<char>('a' + t)), ec);
                const std::string shared = env::get("KINTRAL_SHARED", ec);
                // Writers store 64 equal letters, so another length or a second letter means a
                // mixed value. The size is tested first, before shared[0] is used.
                if (shared.size() != 64 || shared.find_first_not_of(shared[0]) != std::string::npos) ++torn;
                if (round % 16 == 0) {
                    // Each copy belongs to its thread and is released by the deleter, so the walk
                    // is not disturbed by later changes.
                    std::unique_ptr<wchar_t, env::native_handle_deleter> block(env::load_native_handle());
                    for (const wchar_t* entry = block.get(); *entry != 0; entry = env::next(entry)) {
                    }
                }
                // The variable was set earlier in the same round, so it exists here.
                if (round % 3 == 0) env::unset(own.c_str(), ec);
                if (ec) ++torn;
            }
            error_code ec;
            // The last round, 19999, is not a multiple of 3 and leaves the variable set.
            env::unset(own.c_str(), ec);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    error_code ec;
    env::unset("KINTRAL_SHARED", ec);
}

TEST(Environment, BlockHoldsTheVariablesAndWalksToItsEnd) {
    error_code ec;
    env::set(L"KINTRAL_TEST_BLOCK", L"in the block", ec);
    const std::unique_ptr<wchar_t, env::native_handle_deleter> block(env::load_native_handle());
    ASSERT_NE(block, nullptr);
    const wchar_t* end = env::find_end(block.get());
    bool found = false;
    const wchar_t* entry = block.get();
    // Stopping at an empty entry as well keeps the walk inside the block if the end position is
    // wrong, and the comparison after the loop then fails.
    for (; entry != end && *entry != L'\0'; entry = env::next(entry)) {
        found = found || std::wstring(entry) == L"KINTRAL_TEST_BLOCK=in the block";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(entry, end);  // stepping reaches exactly the end position
    EXPECT_EQ(*end, L'\0');
    env::unset(L"KINTRAL_TEST_BLOCK", ec);
}

TEST(Environment, StepsOverSyntheticBlocks) {
    // A block without variables is two NULs, and its end position is the second one.
    const wchar_t empty[] = {L'\0', L'\0'};
    EXPECT_EQ(env::find_end(const_cast<wchar_t*>(empty)), empty + 1);
    EXPECT_EQ(env::next(empty), empty + 1);
    // "A=1" and its NUL take 4 places and "B=22" with its NUL takes 5, so the second entry starts
    // at 4 and the end is at 9.
    wchar_t two[] = L"A=1\0B=22\0";  // the literal adds the final NUL
    EXPECT_EQ(env::next(two), two + 4);
    EXPECT_EQ(env::next(two + 4), two + 9);
    EXPECT_EQ(env::find_end(two), two + 9);
    EXPECT_EQ(kintral::process::v2::detail::ext::next(two), two + 4);
}

// Widens each char by itself, which is right for ASCII paths only.
std::wstring widened(const std::string& path) { return std::wstring(path.begin(), path.end()); }

TEST(Environment, ProgramsAreTold) {
    const std::string text = kintral::test::scratch_file("kintral-not-a-program.txt");
    // The stream closes at once, so the file is complete when it is examined.
    std::ofstream(text) << "just text\n";
    EXPECT_FALSE(env::is_exec_type(widened(text).c_str()));
    // A path that does not exist is answered with false, like a file that is no program.
    EXPECT_FALSE(env::is_exec_type(L"/nonexistent/kintral/program"));
    EXPECT_TRUE(env::is_exec_type(widened(kintral::test::helper_program_path()).c_str()));
    std::remove(text.c_str());
}

}  // namespace
