// A real child process for tests: the helper program kintral_test_child,
// started beside the test program and always ended when the object goes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::test {

struct child_options {
    bool new_process_group = false;  // Windows: its own console process group
    std::string working_directory;   // empty: the test's own
};

class child_process {
public:
    // Starts the helper with `arguments` (its first argument names its job).
    explicit child_process(const std::vector<std::string>& arguments = {"sleep"},
                           child_options options = {});
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    process::v2::pid_type pid() const noexcept { return pid_; }
    // A handle with every right (Windows) or a pidfd (Linux), owned by this object.
    process::v2::native_handle_type handle() const noexcept { return handle_; }
    // True once the child has ended within `timeout`; it is not reaped.
    bool wait_for_exit(std::chrono::milliseconds timeout) const;
    // Ends the child and waits until the system has reaped it.
    void end();

private:
    process::v2::pid_type pid_ = 0;
    process::v2::native_handle_type handle_ = process::v2::invalid_native_handle;
    bool running_ = false;
};

// Closes a handle that open_process_ returned when the scope ends.
class scoped_handle {
public:
    explicit scoped_handle(process::v2::native_handle_type handle) noexcept : handle_(handle) {}
    scoped_handle(const scoped_handle&) = delete;
    scoped_handle& operator=(const scoped_handle&) = delete;
    ~scoped_handle();
    process::v2::native_handle_type get() const noexcept { return handle_; }

private:
    process::v2::native_handle_type handle_;
};

// A handle value that names no process and, unlike the all-ones value on
// Windows (the current process's pseudo-handle), is safe to pass anywhere.
process::v2::native_handle_type bad_handle();

// True when the test runs under Wine rather than on Windows itself.
bool running_under_wine();

// The path of the helper program (kintral_test_child) beside the test.
std::string helper_program_path();

// The path of a fresh scratch file for a test (not created).
std::string scratch_file(const std::string& name);

// Sets the calling thread's last system error (SetLastError, errno).
void set_last_error(int value);

// The system's own, untrimmed message text for `value`.
std::string raw_system_message(int value);

}  // namespace kintral::test
