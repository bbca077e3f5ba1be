/*
 * Checks the macros that store an error together with the source position recording it: first the
 * site record alone, then its address over repeated runs of one statement, then the two macros
 * that fill an error_code. The expected lines and columns follow this file's own layout, so moving
 * or reindenting a recording statement changes what its test must expect.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "errors/error_site.hpp"

namespace {

using kintral::system::error_code;

// The record names the line and column where the recording statement stands.
TEST(ErrorSite, RecordsItsOwnLineAndColumn) {
    const kintral::source_location* site = KINTRAL_ERROR_SITE("here");
    const unsigned line = __LINE__ - 1;
    EXPECT_EQ(site->line(), line);
    EXPECT_EQ(site->column(), 44u);  // where KINTRAL_ERROR_SITE starts on that line
    EXPECT_STREQ(site->function_name(), "here");
    EXPECT_EQ(std::string(site->file_name()), "tests/pid/error_site_test.cpp");
}

TEST(ErrorSite, EachSiteIsOneConstantRecord) {
    const kintral::source_location* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        const kintral::source_location* site = KINTRAL_ERROR_SITE("loop");
        if (first == nullptr) first = site;
        EXPECT_EQ(site, first);
    }
}

TEST(ErrorSite, RecordLastErrorTagsTheThreadsError) {
    error_code ec;
    errno = 0;
#if defined(_WIN32)
    SetLastError(5);
#else
    errno = 5;
#endif
    // The line check below counts three lines back to this statement, so insert nothing between
    // the two.
    KINTRAL_RECORD_LAST_ERROR(ec, "record");
    EXPECT_EQ(ec.value(), 5);
    EXPECT_TRUE(ec.failed());
    EXPECT_EQ(ec.location().line(), static_cast<unsigned>(__LINE__ - 3));
    EXPECT_EQ(ec.location().column(), 5u);
    EXPECT_STREQ(ec.location().function_name(), "record");
}

TEST(ErrorSite, ZeroValueIsNoFailureButKeepsItsSite) {
    error_code ec;
    KINTRAL_RECORD_ERROR(ec, 0, "zero");
    EXPECT_FALSE(ec.failed());
    EXPECT_TRUE(ec.has_location());
    EXPECT_STREQ(ec.location().function_name(), "zero");
}

}  // namespace
