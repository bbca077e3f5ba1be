// Closes a process handle that an accessor opened for itself, on every path.
#pragma once

#include <windows.h>

namespace kintral::process::v2::detail::ext {

class handle_guard {
public:
    explicit handle_guard(HANDLE handle) noexcept : handle_(handle) {}
    handle_guard(const handle_guard&) = delete;
    handle_guard& operator=(const handle_guard&) = delete;
    ~handle_guard() { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

}  // namespace kintral::process::v2::detail::ext
