// The executable's path: the main module's for the calling process, the
// image name for any other, canonicalised.
#include <windows.h>

#include <cwchar>
#include <string>

#include <kintral/process/v2/ext/exe.hpp>
#include <kintral/process/v2/ext/proc_info.hpp>

#include "errors/error_site.hpp"
#include "canonical_path.hpp"
#include "growing_buffer.hpp"
#include "by_pid_windows.hpp"

namespace kintral::process::v2::ext {

namespace {

using detail::ext::canonicalise;
using detail::ext::empty_path;
using detail::ext::path_query_result;

// The main module's path. The platform cuts a path that does not fit and
// returns the buffer's size; a failure (0) gives an empty path.
std::wstring module_path() {
    std::wstring path;
    detail::ext::read_growing(path, [](wchar_t* buffer, std::size_t capacity) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(capacity));
        if (length == 0) return path_query_result{path_query_result::failed};
        if (length >= capacity) return path_query_result{path_query_result::too_small};
        return path_query_result{path_query_result::fits, length};
    });
    return path.substr(0, std::wcslen(path.c_str()));
}

}  // namespace

filesystem::path exe(pid_type pid, system::error_code& ec) {
    if (pid == GetCurrentProcessId()) {
        // A failure here is the platform's and is not reported: an empty path.
        const std::wstring path = module_path();
        if (path.empty()) return {};
        return canonicalise(path.c_str(), ec);
    }
    return detail::ext::inspect_by_pid(pid, ec, KINTRAL_ERROR_SITE("exe"), empty_path(),
                                       [&](HANDLE process) { return exe(process, ec); });
}

// The image name, grown until it fits: a buffer too small fails with
// ERROR_INSUFFICIENT_BUFFER.
filesystem::path exe(native_handle_type handle, system::error_code& ec) {
    std::wstring path;
    const bool read = detail::ext::read_growing(path, [&](wchar_t* buffer, std::size_t capacity) {
        DWORD size = static_cast<DWORD>(capacity);
        if (QueryFullProcessImageNameW(handle, 0, buffer, &size)) {
            return path_query_result{path_query_result::fits, std::wcslen(buffer)};
        }
        return path_query_result{GetLastError() == ERROR_INSUFFICIENT_BUFFER ? path_query_result::too_small
                                                                             : path_query_result::failed};
    });
    if (!read) {
        // Nothing has run since the query that failed.
        KINTRAL_RECORD_LAST_ERROR(ec, "exe");
        return empty_path();
    }
    return canonicalise(path.c_str(), ec);
}

}  // namespace kintral::process::v2::ext
