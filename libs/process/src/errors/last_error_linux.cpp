#include <cerrno>

#include <kintral/process/v2/error.hpp>

namespace kintral::process::v2::detail {

system::error_code get_last_error() {
    const int last_error = errno;
    return system::error_code(last_error, system::system_category());
}

}  // namespace kintral::process::v2::detail
