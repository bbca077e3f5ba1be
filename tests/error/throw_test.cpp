/*
 * Checks what do_throw_error throws: an exception that can be caught under several base types,
 * carries the error code with its location and can be cloned. The clone is taken inside a handler
 * and used after the original is destroyed, either read directly or thrown again through
 * rethrow(). A plain system_error is tested last as the contrast, with the same text format but
 * without the cloning bases.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <kintral/process/v2/error.hpp>
#include <kintral/system/exception.hpp>

namespace {

using kintral::source_location;
using kintral::wrapexcept;
using kintral::exception_detail::clone_base;
using kintral::system::error_code;
using kintral::system::system_category;
using kintral::system::system_error;
using kintral::process::v2::detail::do_throw_error;

constexpr source_location site{"libs/process/src/pid.cpp", "all_pids", 79, 9};

const error_code located_failure() { return error_code(5, system_category(), &site); }

// The Caught handler must come before the catch-all. A base type matches only if it is a public
// and unambiguous base, so inheriting std::exception twice, for example, would end in the
// catch-all and fail.
template <class Caught>
void expect_caught_as(const char* prefix) {
    const error_code code = located_failure();
    try {
        // With a null prefix this call throws, so the next line runs only when there is a prefix.
        if (prefix == nullptr) do_throw_error(code);
        do_throw_error(code, prefix);
    } catch (const Caught&) {
        return;
    } catch (...) {
        ADD_FAILURE() << "caught as another type";
        return;
    }
    ADD_FAILURE() << "nothing thrown";
}

TEST(DoThrowError, CatchableAsEveryDesignedType) {
    for (const char* prefix : {static_cast<const char*>(nullptr), "all_pids"}) {
        expect_caught_as<wrapexcept<system_error>>(prefix);
        expect_caught_as<clone_base>(prefix);
        expect_caught_as<system_error>(prefix);
        expect_caught_as<std::runtime_error>(prefix);
        expect_caught_as<std::exception>(prefix);
        expect_caught_as<kintral::exception>(prefix);
    }
}

TEST(DoThrowError, TextsAndCode) {
    const error_code code = located_failure();
    try {
        do_throw_error(code);
    } catch (const system_error& e) {
        EXPECT_EQ(std::string(e.what()), code.what());
        EXPECT_EQ(e.code(), code);
        // The same address, not just equal text: the exception's code still points to the static
        // record.
        EXPECT_EQ(&e.code().location(), &site);
    }
    try {
        do_throw_error(code, "all_pids");
    } catch (const system_error& e) {
        const std::string expected = "all_pids: " + system_category().message(5) +
                                     " [system:5 at libs/process/src/pid.cpp:79:9 in function "
                                     "'all_pids']";
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

TEST(DoThrowError, ExceptionPartIsEmpty) {
    try {
        do_throw_error(located_failure(), "x");
    } catch (const kintral::exception& e) {
        // -1 and null mark fields that were never set. The place of the error travels in the
        // code's location instead.
        EXPECT_EQ(e.throw_line(), -1);
        EXPECT_EQ(e.throw_column(), -1);
        EXPECT_EQ(e.throw_function(), nullptr);
        EXPECT_EQ(e.throw_file(), nullptr);
    }
}

TEST(Wrapexcept, CloneIsAnIndependentEqualCopy) {
    std::unique_ptr<clone_base> copy;
    std::string original_text;
    error_code original_code;
    try {
        do_throw_error(located_failure(), "cmd");
    } catch (const clone_base& e) {
        // clone() hands over a new object that the caller must delete, hence the unique_ptr.
        copy.reset(e.clone());
        // The casts go sideways from clone_base to system_error, which works only because the
        // thrown object derives from both. The text is copied into a string because the pointer
        // from what() dies with the exception.
        original_text = dynamic_cast<const system_error&>(e).what();
        original_code = dynamic_cast<const system_error&>(e).code();
    }
    // The original is gone now; the copy must stand on its own.
    ASSERT_NE(copy, nullptr);
    const auto& cloned = dynamic_cast<const system_error&>(*copy);
    EXPECT_EQ(std::string(cloned.what()), original_text);
    EXPECT_EQ(cloned.code(), original_code);
    EXPECT_EQ(&cloned.code().location(), &site);
    EXPECT_EQ(dynamic_cast<const kintral::exception&>(*copy).throw_line(), -1);
}

TEST(Wrapexcept, RethrowThrowsACopyOfTheSameType) {
    std::unique_ptr<clone_base> copy;
    try {
        do_throw_error(located_failure(), "env");
    } catch (const clone_base& e) {
        copy.reset(e.clone());
    }
    ASSERT_NE(copy, nullptr);
    try {
        copy->rethrow();
    } catch (const wrapexcept<system_error>& e) {
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("env: ", 0), 0u);
        return;
    }
    ADD_FAILURE() << "rethrow threw nothing catchable as wrapexcept";
}

TEST(SystemError, PlainSystemErrorIsNotCloneable) {
    static_assert(!std::is_base_of_v<clone_base, system_error>);
    static_assert(!std::is_base_of_v<kintral::exception, system_error>);
    static_assert(std::is_base_of_v<std::runtime_error, system_error>);
    const system_error plain(located_failure(), "open_process()");
    EXPECT_EQ(std::string(plain.what()).rfind("open_process(): ", 0), 0u);
    // Without prefix and location only the message and "[system:0]" remain, and a success code is
    // accepted as well.
    const system_error bare(error_code(0, system_category()));
    EXPECT_EQ(std::string(bare.what()), system_category().message(0) + " [system:0]");
}

}  // namespace
