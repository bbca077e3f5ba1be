// A handle through which the tool may suspend, resume and terminate a process.
#pragma once

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::proc_tool {

class control_handle {
public:
    // Why a signal would tell nothing for `pid`: "already ended" for a
    // zombie (it takes the signal without effect), a refusal for a kernel
    // thread (it takes no signal); null where a signal means what it says.
    // Windows: always null.
    static const char* signal_would_not_act(process::v2::pid_type pid);

    // Throws system::system_error when the process cannot be opened.
    explicit control_handle(process::v2::pid_type pid);
    control_handle(const control_handle&) = delete;
    control_handle& operator=(const control_handle&) = delete;
    ~control_handle();

    process::v2::native_handle_type get() const noexcept { return handle_; }

private:
    process::v2::native_handle_type handle_;
};

// A handle through which info reads one process's executable, directory
// and command line, and then tells that the process still runs, so that
// all it shows is of that one process.
class inspect_handle {
public:
    // Throws system::system_error when the process cannot be opened.
    explicit inspect_handle(process::v2::pid_type pid);
    inspect_handle(const inspect_handle&) = delete;
    inspect_handle& operator=(const inspect_handle&) = delete;
    ~inspect_handle();

    process::v2::native_handle_type get() const noexcept { return handle_; }
    // False once the process has ended (a zombie has).
    bool still_running() const noexcept;

private:
    process::v2::native_handle_type handle_;
};

}  // namespace kintral::proc_tool
