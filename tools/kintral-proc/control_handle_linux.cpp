#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <kintral/process/v2/ext/proc_info.hpp>
#include <kintral/system/system_error.hpp>

#include "control_handle.hpp"
#include "procfs/proc_file_linux.hpp"
#include "procfs/proc_text.hpp"
#include "procfs/unique_fd_linux.hpp"

namespace kintral::proc_tool {

const char* control_handle::signal_would_not_act(process::v2::pid_type pid) {
    constexpr std::uint64_t kernel_thread = 0x00200000;  // PF_KTHREAD
    std::string stat;
    process::v2::detail::stat_fields fields;
    const std::string path = "/proc/" + std::to_string(pid);
    const process::v2::detail::unique_fd directory(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory || process::v2::detail::read_file_at(directory.get(), "stat", stat) != 0 ||
        !process::v2::detail::parse_stat(stat, fields)) {
        return nullptr;  // the action itself says what is wrong
    }
    if (fields.state == 'Z' || fields.state == 'X') return "already ended";
    if ((fields.flags & kernel_thread) != 0) return "a kernel thread, which takes no signal";
    return nullptr;
}

// A pidfd allows every signal that the caller's own rights allow.
control_handle::control_handle(process::v2::pid_type pid)
    : handle_(process::v2::detail::open_process_(pid)) {}

control_handle::~control_handle() { ::close(handle_); }

inspect_handle::inspect_handle(process::v2::pid_type pid) {
    system::error_code ec;
    handle_ = process::v2::detail::ext::open_process_with_debug_privilege(pid, ec);
    if (ec) throw system::system_error(ec, "open_process()");
}

inspect_handle::~inspect_handle() { ::close(handle_); }

// A pidfd becomes readable when its process exits.
bool inspect_handle::still_running() const noexcept {
    pollfd watch{handle_, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 0;
}

}  // namespace kintral::proc_tool
