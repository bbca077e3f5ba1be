#include <kintral/process/v2/error.hpp>
#include <kintral/system/exception.hpp>

namespace kintral::process::v2::detail {

void do_throw_error(const system::error_code& code) {
    throw wrapexcept<system::system_error>(system::system_error(code));
}

void do_throw_error(const system::error_code& code, const char* prefix) {
    throw wrapexcept<system::system_error>(system::system_error(code, prefix));
}

}  // namespace kintral::process::v2::detail
