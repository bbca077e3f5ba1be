/*
 * Pins down the state an error code carries: value, category, failure flag and an optional pointer
 * to a source location. Codes are built directly, from another code, by default and from a
 * std::error_code, then checked for whether they fail, whether they accept a location and how they
 * print. The text of what() joins the message, the category and value, and the location text,
 * whose own format is tested last.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <kintral/process/v2/error.hpp>
#include <kintral/system/error_code.hpp>

namespace {

using kintral::source_location;
using kintral::system::error_code;
using kintral::system::error_condition;
using kintral::system::system_category;
namespace error = kintral::process::v2::error;

// Codes keep the address of this record and not a copy, as the pointer comparisons below show, so
// it has to outlive them. At namespace scope it lives as long as the program.
constexpr source_location site{"libs/process/src/pid.cpp", "all_pids", 79, 9};

TEST(ErrorCode, DefaultIsSystemZeroWithoutFailure) {
    const error_code code;
    EXPECT_FALSE(code.failed());
    EXPECT_FALSE(code);
    EXPECT_EQ(code.value(), 0);
    EXPECT_STREQ(code.category().name(), "system");
    EXPECT_EQ(code.to_string(), "system:0");
    EXPECT_FALSE(code.has_location());
    // location() may be called without a record and then gives one whose line is 0.
    EXPECT_EQ(code.location().line(), 0u);
}

struct failure_case {
    int value;
    const kintral::system::error_category& category;
    bool failed;
};

TEST(ErrorCode, FailureFollowsValueAndCategory) {
    // Any nonzero value counts as a failure, including -1 and exit code 259, and zero is a success
    // in all three categories.
    const failure_case cases[] = {
        {5, system_category(), true},
        {0, system_category(), false},
        {-1, system_category(), true},
        {0, error::get_utf8_category(), false},
        {2, error::get_utf8_category(), true},
        {259, error::get_exit_code_category(), true},
        {0, error::get_exit_code_category(), false},
    };
    for (const failure_case& c : cases) {
        const error_code plain(c.value, c.category);
        // Attaching a location must not change the failure flag, so each case is built both ways
        // and compared with the same expectation.
        const error_code located(c.value, c.category, &site);
        EXPECT_EQ(plain.failed(), c.failed) << c.category.name() << ":" << c.value;
        EXPECT_EQ(located.failed(), c.failed) << c.category.name() << ":" << c.value;
        EXPECT_FALSE(plain.has_location());
        EXPECT_TRUE(located.has_location());
        EXPECT_EQ(&located.location(), &site);
        EXPECT_EQ(located.value(), c.value);
        EXPECT_EQ(located.category(), c.category);
    }
}

TEST(ErrorCode, CopyWithLocationKeepsFailureAndAttachesRecord) {
    const error_code failure(5, system_category());
    const error_code located(failure, &site);
    EXPECT_TRUE(located.failed());
    EXPECT_EQ(&located.location(), &site);
    EXPECT_EQ(located.value(), 5);

    const error_code success(0, system_category());
    const error_code located_success(success, &site);
    EXPECT_FALSE(located_success.failed());
    EXPECT_TRUE(located_success.has_location());

    // A null record leaves the code assigned, failure kept, without location.
    const error_code unlocated(failure, nullptr);
    EXPECT_TRUE(unlocated.failed());
    EXPECT_FALSE(unlocated.has_location());
    const error_code unlocated_direct(5, system_category(), nullptr);
    EXPECT_TRUE(unlocated_direct.failed());
    EXPECT_FALSE(unlocated_direct.has_location());
}

TEST(ErrorCode, DefaultAndForeignCodesTakeNoLocation) {
    // A default code prints as "system:0" like one built from 0 and system_category(), yet the two
    // differ: the built one accepts a location, as the test above shows, and this one ignores it.
    const error_code from_default(error_code(), &site);
    EXPECT_FALSE(from_default.has_location());
    EXPECT_FALSE(from_default.failed());
    EXPECT_EQ(from_default.to_string(), "system:0");

    const error_code foreign(std::make_error_code(std::errc::permission_denied));
    const error_code from_foreign(foreign, &site);
    EXPECT_FALSE(from_foreign.has_location());
    // Only the location is dropped. The value, category and failure of the wrapped std::error_code
    // survive the copy.
    EXPECT_TRUE(from_foreign.failed());
    EXPECT_EQ(from_foreign, foreign);
}

TEST(ErrorCode, ForeignCodeUsesAdapterValueRule) {
    const std::error_code original = std::make_error_code(std::errc::no_such_file_or_directory);
    const error_code code(original);
    // The category's address is folded below 2097143 and multiplied by 1000 to make room for the
    // original value. The largest result here, 2097142 * 1000 + 2 = 2097142002, still fits a
    // 32-bit int. The address can change between runs, so the expected value is computed and not
    // written out.
    const auto folded = static_cast<unsigned>(
        reinterpret_cast<std::uintptr_t>(&original.category()) % 2097143u);
    EXPECT_EQ(code.value(), static_cast<int>(folded * 1000u + ENOENT));
    EXPECT_EQ(code.category().id(), 0xB2AB117A257EDFD2ULL);
    EXPECT_TRUE(code.failed());
    EXPECT_EQ(code.message(), original.message());
    // Text uses the original number, ENOENT, and not the folded one that value() returns.
    EXPECT_EQ(code.to_string(), std::string("std:") + original.category().name() + ":" +
                                    std::to_string(ENOENT));

    // value() also contains the folded address and can be nonzero here, so failure has to come
    // from the wrapped code.
    const error_code foreign_success{std::error_code()};
    EXPECT_FALSE(foreign_success.failed());
}

TEST(ErrorCode, WhatWithAndWithoutLocation) {
    const error_code plain(2, error::get_utf8_category());
    EXPECT_EQ(plain.what(), "Invalid characters were found in a string. [process.v2.utf8:2]");

    const error_code located(2, error::get_utf8_category(), &site);
    EXPECT_EQ(located.what(),
              "Invalid characters were found in a string. [process.v2.utf8:2 at "
              "libs/process/src/pid.cpp:79:9 in function 'all_pids']");

    // The system message differs between platforms, so the expected text is put together from its
    // parts.
    const error_code system_located(5, system_category(), &site);
    EXPECT_EQ(system_located.what(), system_category().message(5) + " [system:5 at " +
                                         site.to_string() + "]");
}

TEST(ErrorCode, AssignAndClear) {
    error_code code;
    code.assign(7, system_category(), &site);
    EXPECT_TRUE(code.failed());
    EXPECT_TRUE(code.has_location());
    // Assigning without a location drops the earlier one, so an old place cannot stick to a new
    // error.
    code.assign(0, error::get_exit_code_category());
    EXPECT_FALSE(code.failed());
    EXPECT_FALSE(code.has_location());
    EXPECT_EQ(code.message(), "exit_success");
    // Clearing also resets the category, from exit_code back to system.
    code.clear();
    EXPECT_EQ(code.to_string(), "system:0");
}

TEST(SourceLocation, Text) {
    struct text_case {
        source_location location;
        const char* text;
    };
    const text_case cases[] = {
        {{"f.cpp", "run", 12, 5}, "f.cpp:12:5 in function 'run'"},
        {{"f.cpp", "run", 12, 0}, "f.cpp:12 in function 'run'"},
        {{"f.cpp", "", 12, 5}, "f.cpp:12:5"},
        {{"f.cpp", "", 12, 0}, "f.cpp:12"},
        {{"f.cpp", "run", 0, 5}, "(unknown source location)"},
        {{}, "(unknown source location)"},
        {{"f.cpp", "run", 4294967295u, 4294967295u}, "f.cpp:4294967295:4294967295 in function 'run'"},
    };
    for (const text_case& c : cases) EXPECT_EQ(c.location.to_string(), c.text);
}

}  // namespace
