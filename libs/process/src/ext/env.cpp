// A copy of another process's environment block, read from its memory.
#include <windows.h>

#include <kintral/process/v2/ext/env.hpp>
#include <kintral/process/v2/ext/proc_info.hpp>

#include "errors/error_site.hpp"
#include "by_pid_windows.hpp"
#include "memory_route.hpp"
#include "process_memory_windows.hpp"

namespace kintral::process::v2::ext {

// Copies another process's environment block into memory that the returned view owns, so the view
// outlives the process handle, which the by-id form closes before it returns.
env_view env(pid_type pid, system::error_code& ec) {
    return detail::ext::inspect_by_pid(pid, ec, KINTRAL_ERROR_SITE("env"), env_view(),
                                       [&](HANDLE process) { return env(process, ec); });
}

env_view env(native_handle_type handle, system::error_code& ec) {
    using detail::ext::route_step;
    detail::ext::process_memory memory{handle};
    detail::ext::environment_copy<wchar_t> copy;
    const auto result = detail::ext::read_environment_on_route(memory, detail::ext::native_layout, copy);
    switch (result.error == 0 ? route_step::text : result.step) {
    case route_step::basic_information:
        KINTRAL_RECORD_ERROR(ec, result.error, "env");
        return {};
    case route_step::peb:
        KINTRAL_RECORD_ERROR(ec, result.error, "env");
        return {};
    case route_step::parameters:
        KINTRAL_RECORD_ERROR(ec, result.error, "env");
        return {};
    case route_step::text:
        if (result.error != 0) {
            KINTRAL_RECORD_ERROR(ec, result.error, "env");
            return {};
        }
        break;
    }
    env_view view;
    view.handle_.reset(copy.block.release());
    return view;
}

}  // namespace kintral::process::v2::ext
