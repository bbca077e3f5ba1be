// The calling process's environment through the library's exports, on every
// platform: values of every length around the read's growth step, missing
// and empty variables, refused keys, the block walk, programs.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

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
constexpr int missing_variable = ENODATA;
#endif

TEST(Environment, ValuesOfEveryLengthRoundTrip) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{8193}}) {
        const std::string value(length, 'v');
        error_code ec = earlier_failure();
        env::set("KINTRAL_TEST_LONG", value, ec);
        EXPECT_EQ(env::get("KINTRAL_TEST_LONG", ec), value) << length;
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
    const std::wstring value = L"caf\u00e9 \u4e2d\u6587 \U0001F600";
    error_code ec;
    env::set(L"KINTRAL_TEST_WIDE", value, ec);
    EXPECT_EQ(env::get(L"KINTRAL_TEST_WIDE", ec), value);
    env::unset(L"KINTRAL_TEST_WIDE", ec);
    EXPECT_FALSE(ec);
}

TEST(Environment, MissingIsAnErrorEmptyIsNot) {
    error_code ec;
    env::unset("KINTRAL_TEST_MISSING", ec);
    EXPECT_EQ(env::get("KINTRAL_TEST_MISSING", ec), "");
    EXPECT_EQ(ec.value(), missing_variable);
    EXPECT_EQ(ec.category(), kintral::system::system_category());
    EXPECT_STREQ(ec.location().function_name(), "get");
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
    kintral::test::set_last_error(5);
    error_code empty_ec = earlier_failure();
    EXPECT_EQ(env::get("KINTRAL_TEST_EMPTY", empty_ec), "");
    EXPECT_EQ(empty_ec, earlier_failure());
    kintral::test::set_last_error(5);
    EXPECT_EQ(env::get(L"KINTRAL_TEST_EMPTY", empty_ec), L"");
    EXPECT_EQ(empty_ec, earlier_failure());
    env::unset("KINTRAL_TEST_EMPTY", ec);
}

TEST(Environment, RefusedKeysFailWithTheirSite) {
    for (const char* key : {"", "A=B"}) {
        error_code ec;
        env::set(key, "x", ec);
        EXPECT_TRUE(ec.failed()) << '"' << key << '"';
        EXPECT_STREQ(ec.location().function_name(), "set");
    }
}

TEST(Environment, BlockHoldsTheVariablesAndWalksToItsEnd) {
    error_code ec;
    env::set(L"KINTRAL_TEST_BLOCK", L"in the block", ec);
    const std::unique_ptr<wchar_t, env::native_handle_deleter> block(env::load_native_handle());
    ASSERT_NE(block, nullptr);
    const wchar_t* end = env::find_end(block.get());
    bool found = false;
    const wchar_t* entry = block.get();
    for (; entry != end && *entry != L'\0'; entry = env::next(entry)) {
        found = found || std::wstring(entry) == L"KINTRAL_TEST_BLOCK=in the block";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(entry, end);  // stepping reaches exactly the end position
    EXPECT_EQ(*end, L'\0');
    env::unset(L"KINTRAL_TEST_BLOCK", ec);
}

TEST(Environment, StepsOverSyntheticBlocks) {
    const wchar_t empty[] = {L'\0', L'\0'};
    EXPECT_EQ(env::find_end(const_cast<wchar_t*>(empty)), empty + 1);
    EXPECT_EQ(env::next(empty), empty + 1);
    wchar_t two[] = L"A=1\0B=22\0";  // the literal adds the final NUL
    EXPECT_EQ(env::next(two), two + 4);
    EXPECT_EQ(env::next(two + 4), two + 9);
    EXPECT_EQ(env::find_end(two), two + 9);
    EXPECT_EQ(kintral::process::v2::detail::ext::next(two), two + 4);
}

std::wstring widened(const std::string& path) { return std::wstring(path.begin(), path.end()); }

TEST(Environment, ProgramsAreTold) {
    const std::string text = kintral::test::scratch_file("kintral-not-a-program.txt");
    std::ofstream(text) << "just text\n";
    EXPECT_FALSE(env::is_exec_type(widened(text).c_str()));
    EXPECT_FALSE(env::is_exec_type(L"/nonexistent/kintral/program"));
    EXPECT_TRUE(env::is_exec_type(widened(kintral::test::helper_program_path()).c_str()));
    std::remove(text.c_str());
}

}  // namespace
