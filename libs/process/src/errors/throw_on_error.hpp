// The throwing form of an operation, made from its error-code form.
#pragma once

#include <kintral/process/v2/error.hpp>

namespace kintral::process::v2::detail {

template <class Operation>
auto throw_on_error(const char* prefix, Operation&& operation) {
    system::error_code ec;
    auto result = operation(ec);
    if (ec) do_throw_error(ec, prefix);
    return result;
}

}  // namespace kintral::process::v2::detail
