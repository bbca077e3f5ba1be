#include <unistd.h>

#include "control_handle.hpp"

namespace kintral::proc_tool {

// A pidfd allows every signal that the caller's own rights allow.
control_handle::control_handle(process::v2::pid_type pid)
    : handle_(process::v2::detail::open_process_(pid)) {}

control_handle::~control_handle() { ::close(handle_); }

}  // namespace kintral::proc_tool
