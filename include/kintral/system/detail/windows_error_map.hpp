// Mapping of Windows error numbers onto portable errno-style conditions.
// Plain data and a lookup, usable and tested on every platform; the generic
// values are this platform's own errno numbers.
#pragma once

#include <cerrno>

namespace kintral::system::detail {

struct windows_errno_pair {
    int windows_error;
    int generic_value;
};

inline constexpr windows_errno_pair windows_errno_table[] = {
    {0, 0},
    {2, ENOENT}, {3, ENOENT}, {53, ENOENT}, {67, ENOENT}, {123, ENOENT},
    {10004, EINTR},
    {25, EIO}, {29, EIO}, {30, EIO}, {110, EIO}, {1011, EIO}, {1012, EIO}, {1013, EIO},
    {10009, EBADF},
    {21, EAGAIN}, {1237, EAGAIN},
    {8, ENOMEM}, {14, ENOMEM},
    {5, EACCES}, {12, EACCES}, {16, EACCES}, {19, EACCES}, {32, EACCES}, {82, EACCES},
    {998, EACCES}, {10013, EACCES},
    {10014, EFAULT},
    {142, EBUSY}, {170, EBUSY}, {2401, EBUSY}, {2404, EBUSY},
    {80, EEXIST}, {183, EEXIST},
    {17, EXDEV},
    {15, ENODEV}, {20, ENODEV}, {55, ENODEV},
    {6, EINVAL}, {87, EINVAL}, {131, EINVAL}, {267, EINVAL}, {4393, EINVAL}, {10022, EINVAL},
    {4, EMFILE}, {10024, EMFILE},
    {39, ENOSPC}, {112, ENOSPC},
    {109, EPIPE},
    {111, ENAMETOOLONG}, {206, ENAMETOOLONG}, {10063, ENAMETOOLONG},
    {33, ENOLCK}, {212, ENOLCK},
    {1, ENOSYS},
    {145, ENOTEMPTY},
    {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL},
    {10047, EAFNOSUPPORT},
    {10037, EALREADY},
    {995, ECANCELED},
    {1236, ECONNABORTED}, {10053, ECONNABORTED},
    {10061, ECONNREFUSED},
    {10054, ECONNRESET},
    {10039, EDESTADDRREQ},
    {10065, EHOSTUNREACH},
    {10036, EINPROGRESS},
    {10056, EISCONN},
    {10040, EMSGSIZE},
    {10050, ENETDOWN},
    {10052, ENETRESET},
    {10051, ENETUNREACH},
    {10055, ENOBUFS},
    {10042, ENOPROTOOPT},
    {10057, ENOTCONN},
    {10038, ENOTSOCK},
    {50, ENOTSUP},
    {10045, EOPNOTSUPP},
    {10043, EPROTONOSUPPORT},
    {10041, EPROTOTYPE},
    {121, ETIMEDOUT}, {258, ETIMEDOUT}, {1460, ETIMEDOUT}, {10060, ETIMEDOUT},
    {10035, EWOULDBLOCK},
};

struct generic_lookup {
    bool found;
    int generic_value;  // when found
    // When not found, the value that the system condition keeps: the
    // Windows error of a Win32-facility HRESULT, else the value itself.
    int system_value;
};

// An HRESULT of the Win32 facility (7) stands for the Windows error in its low
// 16 bits; any other negative value has no generic counterpart.
constexpr int strip_win32_hresult(int value) noexcept {
    if (value < 0 && ((value & 0x1FFF0000) >> 16) == 7) return value & 0xFFFF;
    return value;
}

constexpr generic_lookup windows_error_to_generic(int value) noexcept {
    const int error = strip_win32_hresult(value);
    for (const windows_errno_pair& pair : windows_errno_table) {
        if (pair.windows_error == error) return {true, pair.generic_value, error};
    }
    return {false, 0, error};
}

}  // namespace kintral::system::detail
