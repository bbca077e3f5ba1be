// How an error site records a failure: a constant location record per site,
// attached to the code that the site stores into the caller's error_code.
#pragma once

#include <source_location>

#include <kintral/process/v2/error.hpp>
#include <kintral/system/source_location.hpp>

// Address of a constant record for the place where the macro stands: the
// line and column of the macro's own invocation.
#define KINTRAL_ERROR_SITE(function_text)                                               \
    ([]() noexcept -> const ::kintral::source_location* {                               \
        static constexpr ::kintral::source_location site_record{                        \
            __FILE__, function_text, std::source_location::current().line(),            \
            std::source_location::current().column()};                                  \
        return &site_record;                                                            \
    }())

// Stores the thread's last system error, tagged with this site, into `ec`.
// Must run right after the failing call, before anything can change it.
#define KINTRAL_RECORD_LAST_ERROR(ec, function_text)                                    \
    ((ec) = ::kintral::system::error_code(::kintral::process::v2::detail::get_last_error(), \
                                          KINTRAL_ERROR_SITE(function_text)))

// Stores a value known at the site, in the system category, tagged with this site.
#define KINTRAL_RECORD_ERROR(ec, value, function_text)                                  \
    ((ec) = ::kintral::system::error_code((value), ::kintral::system::system_category(),   \
                                          KINTRAL_ERROR_SITE(function_text)))

// Stores `value` in `category`, tagged with this site.
#define KINTRAL_RECORD_CODE(ec, value, category, function_text) \
    ((ec) = ::kintral::system::error_code((value), (category), KINTRAL_ERROR_SITE(function_text)))
