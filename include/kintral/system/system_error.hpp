// The exception that carries an error_code.
#pragma once

#include <stdexcept>
#include <string>

#include <kintral/system/error_code.hpp>

namespace kintral::system {

// The what() text is built once, at construction, while code_ keeps its own copy for handlers to
// test.
class system_error : public std::runtime_error {
public:
    explicit system_error(const error_code& code) : std::runtime_error(code.what()), code_(code) {}
    // `prefix` must not be null, since a std::string is built from it; "canonical" gives
    // "canonical: " and then the code's text.
    system_error(const error_code& code, const char* prefix)
        : std::runtime_error(std::string(prefix) + ": " + code.what()), code_(code) {}
    system_error(const error_code& code, const std::string& prefix)
        : system_error(code, prefix.c_str()) {}

    ~system_error() override = default;

    const error_code& code() const noexcept { return code_; }

private:
    error_code code_;
};

}  // namespace kintral::system
