// A real child process for tests: the helper program kintral_test_child,
// started beside the test program and always ended when the object goes.
#pragma once

#include <string>
#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace kintral::test {

class child_process {
public:
    // Starts the helper with `arguments` (its first argument names its job).
    explicit child_process(const std::vector<std::string>& arguments = {"sleep"});
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    process::v2::pid_type pid() const noexcept { return pid_; }
    // Ends the child and waits until the system has reaped it.
    void end();

private:
    process::v2::pid_type pid_ = 0;
    void* native_ = nullptr;  // process handle on Windows
    bool running_ = false;
};

// Sets the calling thread's last system error (SetLastError, errno).
void set_last_error(int value);

// The system's own, untrimmed message text for `value`.
std::string raw_system_message(int value);

}  // namespace kintral::test
