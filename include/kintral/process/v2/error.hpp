// Error helpers of the process library and its own two categories.
#pragma once

#include <string>

#include <kintral/process/v2/export.hpp>
#include <kintral/system/error_code.hpp>
#include <kintral/system/exception.hpp>

namespace kintral::process::v2 {

namespace error {

namespace detail {

inline constexpr std::uint64_t utf8_category_id = 0xDAED;
inline constexpr std::uint64_t exit_code_category_id = 0xDAEE;

// Outcomes of the UTF-8 conversions.
class utf8_category final : public system::error_category {
public:
    constexpr utf8_category() noexcept : error_category(utf8_category_id) {}
    using error_category::message;
    const char* name() const noexcept override { return "process.v2.utf8"; }
    std::string message(int value) const override {
        switch (value) {
        case 1: return "A supplied buffer size was not large enough";
        case 2: return "Invalid characters were found in a string.";
        default: return "process.v2.utf8 error";
        }
    }
};

// Process exit codes as Windows reports them.
class exit_code_category final : public system::error_category {
public:
    constexpr exit_code_category() noexcept : error_category(exit_code_category_id) {}
    using error_category::message;
    const char* name() const noexcept override { return "process.v2.exit_code"; }
    std::string message(int value) const override {
        switch (value) {
        case 0: return "exit_success";
        case 1: return "exit_failure";
        case 259: return "still-active";
        default: return "exited with other error";
        }
    }
};

}  // namespace detail

KINTRAL_PROCESS_DECL const system::error_category& get_utf8_category();
KINTRAL_PROCESS_DECL const system::error_category& get_exit_code_category();

}  // namespace error

namespace detail {

// The calling thread's last system error (GetLastError, errno), no location.
KINTRAL_PROCESS_DECL system::error_code get_last_error();

[[noreturn]] KINTRAL_PROCESS_DECL void do_throw_error(const system::error_code& code);
[[noreturn]] KINTRAL_PROCESS_DECL void do_throw_error(const system::error_code& code,
                                                      const char* prefix);

}  // namespace detail

}  // namespace kintral::process::v2
