/*
 * Starts the helper with posix_spawn, opens a pidfd for it, and later kills and reaps it. The
 * constructor waits until /proc shows the new program's arguments before it opens the pidfd that
 * handle() gives out and wait_for_exit polls. The child is reaped in end(), so one that exits
 * earlier keeps its pid until then. The running_ flag lets end() act once, whether a test or the
 * destructor calls it first.
 */
#include "child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace kintral::test {

namespace {

std::string helper_path() {
    char self[PATH_MAX];
    // readlink writes no terminating null, so the path is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw std::runtime_error("cannot locate the test program");
    std::string path(self, static_cast<std::size_t>(length));
    // "/b/tests/run" has its last slash at 8, so 9 characters are kept and the result is
    // "/b/tests/kintral_test_child".
    return path.substr(0, path.rfind('/') + 1) + "kintral_test_child";
}

// posix_spawn returns once the child has begun its exec, before the new
// program's arguments are in place: wait until /proc shows them.
void wait_until_program_runs(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int tries = 0; tries < 10000; ++tries) {
        std::ifstream cmdline(path);
        // A file that cannot be opened means the process is gone; an empty one reads as end of
        // file and is tried again.
        if (!cmdline || cmdline.peek() != std::ifstream::traits_type::eof()) return;
        ::usleep(1000);
    }
}

}  // namespace

child_process::child_process(const std::vector<std::string>& arguments, child_options options) {
    std::string program = helper_path();
    std::vector<char*> argv{program.data()};
    // posix_spawn wants mutable strings. The copies are complete before their addresses are taken,
    // and outlive the call.
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!options.working_directory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
    pid_ = static_cast<process::v2::pid_type>(pid);
    running_ = true;
    wait_until_program_runs(pid);
    handle_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (handle_ < 0) {
        // No destructor runs for an object whose constructor throws, so the child is ended here.
        end();
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    }
}

child_process::~child_process() { end(); }

bool child_process::wait_for_exit(std::chrono::milliseconds timeout) const {
    // A pidfd turns readable when its process ends, and polling does not reap it. A timeout (0) or
    // an error (-1) gives false.
    pollfd readable{handle_, POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
}

void child_process::end() {
    if (!running_) return;
    running_ = false;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    // A signal may interrupt the wait, which then starts again.
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

scoped_handle::~scoped_handle() {
    if (handle_ >= 0) ::close(handle_);
}

process::v2::native_handle_type bad_handle() { return -1; }

bool running_under_wine() { return false; }

std::string helper_program_path() { return helper_path(); }

std::string scratch_file(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kintral-" + std::to_string(::getpid()) + "-" + name)).string();
}

void set_last_error(int value) { errno = value; }

std::string raw_system_message(int value) { return std::strerror(value); }

}  // namespace kintral::test
