// The command line read from the process's memory, split by the platform.
#include <windows.h>

#include <string>

#include <kintral/process/v2/ext/cmd.hpp>
#include <kintral/process/v2/ext/proc_info.hpp>

#include "errors/error_site.hpp"
#include "by_pid_windows.hpp"

namespace kintral::process::v2::ext {

shell cmd(pid_type pid, system::error_code& ec) {
    return detail::ext::inspect_by_pid(pid, ec, KINTRAL_ERROR_SITE("cmd"), shell(),
                                       [&](HANDLE process) { return cmd(process, ec); });
}

// The reader's failure reaches the caller as the reader recorded it. The
// decision rests on this read alone, not on a failure the caller's code
// already held. A text that cannot be split throws, in this form too.
shell cmd(native_handle_type handle, system::error_code& ec) {
    system::error_code own;
    std::wstring text = detail::ext::cwd_cmd_from_proc(handle, 0, own);
    if (own) {
        ec = own;
        return {};
    }
    return shell(std::move(text));
}

}  // namespace kintral::process::v2::ext
