// Linux jobs of the test helper:
//   try-terminate PID   drops to the unprivileged user 65534, then tries to
//                       terminate PID; exits 0 when that is refused with
//                       EPERM at the terminate_ site, 1 otherwise.
//   exec-loop D         runs exec on itself for ever, each program with the
//                       next digit: 42 arguments and 42 variables of 1,000
//                       copies of it (exec_loop_words below).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

[[noreturn]] void exec_loop(char digit) {
    const char next = static_cast<char>('0' + (digit - '0' + 1) % 10);
    const std::string job = "exec-loop";
    const std::string word(exec_loop_word_size, next);
    std::vector<std::string> variables;
    for (int i = 0; i < exec_loop_words; ++i) {
        std::string& variable = variables.emplace_back(1, 'V');
        variable.append(std::to_string(i)).append(1, '=').append(word);
    }
    std::vector<char*> argv{const_cast<char*>("kintral_test_child"), const_cast<char*>(job.c_str())};
    for (int i = 2; i < exec_loop_words; ++i) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    std::_Exit(child_usage_status);
}

}  // namespace

void announce_started() {}

int run_platform_job(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "try-terminate") == 0) {
        return try_terminate(static_cast<process::v2::pid_type>(std::strtoul(argv[2], nullptr, 10)));
    }
    if (argc >= 2 && std::strcmp(argv[1], "exec-loop") == 0) exec_loop(argc > 2 ? argv[2][0] : '0');
    return child_usage_status;
}

}  // namespace kintral::test
