#include <windows.h>

#include <kintral/process/v2/error.hpp>

namespace kintral::process::v2::detail {

system::error_code get_last_error() {
    const DWORD last_error = GetLastError();
    return system::error_code(static_cast<int>(last_error), system::system_category());
}

}  // namespace kintral::process::v2::detail
