// The executable's path: the main module's for the calling process, the
// image name for any other, canonicalised.
#include <windows.h>

#include <string>

#include <kintral/process/v2/ext/exe.hpp>
#include <kintral/process/v2/ext/proc_info.hpp>

#include "../error_site.hpp"
#include "canonical_path.hpp"
#include "by_pid_windows.hpp"

namespace kintral::process::v2::ext {

namespace {

using detail::ext::canonicalise;
using detail::ext::empty_path;

constexpr DWORD first_try = MAX_PATH;  // 260
constexpr DWORD longest_path = 32767;  // the platform's longest path, in characters

// The main module's path, grown until it fits: the platform cuts a path that
// does not fit the buffer and returns the buffer's size. Empty on failure.
std::wstring module_path() {
    std::wstring path(first_try, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= longest_path) return path.substr(0, length);
        path.resize(std::min<std::size_t>(path.size() * 4, longest_path));
    }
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
    std::wstring path(first_try, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(handle, 0, path.data(), &size)) break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= longest_path) {
            KINTRAL_RECORD_LAST_ERROR(ec, "exe");
            return empty_path();
        }
        path.resize(std::min<std::size_t>(path.size() * 4, longest_path));
    }
    path.resize(std::wcslen(path.c_str()));
    return canonicalise(path.c_str(), ec);
}

}  // namespace kintral::process::v2::ext
