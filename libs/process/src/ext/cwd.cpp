// The current directory read from the process's memory, canonicalised
// against the calling process's current directory.
#include <windows.h>

#include <string>

#include <kintral/process/v2/ext/cwd.hpp>
#include <kintral/process/v2/ext/proc_info.hpp>

#include "errors/error_site.hpp"
#include "canonical_path.hpp"
#include "by_pid_windows.hpp"

namespace kintral::process::v2::ext {

filesystem::path cwd(pid_type pid, system::error_code& ec) {
    return detail::ext::inspect_by_pid(pid, ec, KINTRAL_ERROR_SITE("cwd"), filesystem::path(),
                                       [&](HANDLE process) { return cwd(process, ec); });
}

// An empty text is a failure, whatever the reader reported: the error then
// carries this accessor's location.
filesystem::path cwd(native_handle_type handle, system::error_code& ec) {
    const std::wstring text = detail::ext::cwd_cmd_from_proc(handle, 1, ec);
    if (text.empty()) {
        KINTRAL_RECORD_LAST_ERROR(ec, "cwd");
        return detail::ext::empty_path();
    }
    return detail::ext::canonicalise(text.c_str(), ec);
}

}  // namespace kintral::process::v2::ext
