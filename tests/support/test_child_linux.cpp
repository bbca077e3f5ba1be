// Linux jobs of the test helper:
//   try-terminate PID   drops to the unprivileged user 65534, then tries to
//                       terminate PID; exits 0 when that is refused with
//                       EPERM at the terminate_ site, 1 otherwise.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <kintral/process/v2/process_handle.hpp>

#include "test_child.hpp"

namespace kintral::test {

namespace {

int try_terminate(process::v2::pid_type pid) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return child_skip_status;
    namespace detail = process::v2::detail;
    const process::v2::native_handle_type handle = detail::open_process_(pid);
    system::error_code ec;
    process::v2::native_exit_code_type exit_code = 0;
    detail::terminate_(handle, ec, exit_code);
    ::close(handle);
    const bool refused = ec.value() == EPERM &&
                         std::strcmp(ec.location().function_name(), "terminate_") == 0;
    return refused ? 0 : 1;
}

}  // namespace

void announce_started() {}

int run_platform_job(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "try-terminate") == 0) {
        return try_terminate(static_cast<process::v2::pid_type>(std::strtoul(argv[2], nullptr, 10)));
    }
    return child_usage_status;
}

}  // namespace kintral::test
