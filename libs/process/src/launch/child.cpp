// A started process: waits, ending it, and what becomes of it when the
// child object goes.
#include <cerrno>

#include <kintral/process/v2/command.hpp>

#include "errors/error_site.hpp"
#include "errors/throw_on_error.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2::detail::launch {

// wait_exit serves three operations, and `call` tells which of them the error is recorded under.
// Call this before anything else can overwrite the system's last error.
void record_wait_failure(wait_call call, system::error_code& ec) {
    switch (call) {
    case wait_call::wait: KINTRAL_RECORD_LAST_ERROR(ec, "wait"); break;
    case wait_call::wait_for: KINTRAL_RECORD_LAST_ERROR(ec, "wait_for"); break;
    case wait_call::terminate: KINTRAL_RECORD_LAST_ERROR(ec, "terminate"); break;
    }
}

}  // namespace kintral::process::v2::detail::launch

namespace kintral::process::v2 {

namespace {
#if defined(_WIN32)
// Plain numbers, since this file does not include windows.h itself. The errno pair below plays the
// same two parts on other systems.
constexpr int no_process_error = 6;  // ERROR_INVALID_HANDLE
constexpr int no_group_error = 87;   // ERROR_INVALID_PARAMETER
#else
constexpr int no_process_error = EBADF;
constexpr int no_group_error = EINVAL;
#endif
}  // namespace

pipe_end& pipe_end::operator=(pipe_end&& other) noexcept {
    // Without this test, moving an end onto itself would close the very handle it should keep.
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

pipe_end::~pipe_end() { close(); }

bool pipe_end::is_open() const noexcept { return handle_ != invalid_file(); }

// Ownership passes to the caller, who has to close the handle; this end then counts as not open.
native_file_type pipe_end::release() noexcept { return std::exchange(handle_, invalid_file()); }

std::string pipe_end::read_all() {
    return detail::throw_on_error("read_all", [&](system::error_code& ec) { return read_all(ec); });
}

// Reads until a count of 0 marks the end, which a pipe reports only once every holder of its
// writing end has closed it. After an error the text read so far is still returned, with `ec` set.
std::string pipe_end::read_all(system::error_code& ec) {
    ec.clear();
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t count = read_some(buffer, sizeof buffer, ec);
        if (ec || count == 0) return text;
        text.append(buffer, count);
    }
}

void pipe_end::write_all(std::string_view data) {
    detail::throw_on_error("write_all", [&](system::error_code& ec) {
        write_all(data, ec);
        // throw_on_error hands back the lambda's result, so an operation without one returns a 0
        // that nobody reads.
        return 0;
    });
}

// Each exchange leaves `other` without process, status or job, so its destructor does not release
// them a second time.
child::child(child&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, invalid_native_handle)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)),
      leads_group_(std::exchange(other.leads_group_, false)),
      job_(std::exchange(other.job_, nullptr)) {}

child& child::operator=(child&& other) noexcept {
    // Taking the state into a local first makes self-assignment work: the child is emptied, then
    // swapped back whole.
    child taken(std::move(other));
    std::swap(id_, taken.id_);
    std::swap(handle_, taken.handle_);
    std::swap(stdin_, taken.stdin_);
    std::swap(stdout_, taken.stdout_);
    std::swap(stderr_, taken.stderr_);
    std::swap(status_, taken.status_);
    std::swap(leads_group_, taken.leads_group_);
    std::swap(job_, taken.job_);
    return *this;  // `taken` releases what this child held
}

child::~child() {
    stdin_.close();
    stdout_.close();
    stderr_.close();
    // Letting go neither ends the process nor waits for it. On Linux the backend closes the pidfd
    // and reaps the child later if it still runs; on Windows it closes the handle.
    if (handle_ != invalid_native_handle) detail::launch::release(handle_, id_);
    if (job_ != nullptr) detail::launch::release_group(job_);
}

int child::wait(system::error_code& ec) {
    ec.clear();
    // The status is remembered because a Linux child can be reaped only once; a second waitid on
    // it would fail.
    if (status_) return *status_;
    if (handle_ == invalid_native_handle) {
        KINTRAL_RECORD_ERROR(ec, no_process_error, "wait");
        return -1;
    }
    // A child that reads its input to the end would otherwise never finish, and this wait has no
    // limit.
    stdin_.close();
    const std::optional<int> code = detail::launch::wait_exit(handle_, std::nullopt, detail::launch::wait_call::wait, ec);
    // Look at `ec` to recognise a failure: on Windows an exit code of 0xFFFFFFFF also comes back
    // as -1.
    if (ec || !code) return -1;
    status_ = code;
    return *code;
}

int child::wait() {
    return detail::throw_on_error("wait", [&](system::error_code& ec) { return wait(ec); });
}

std::optional<int> child::wait_for(std::chrono::milliseconds timeout, system::error_code& ec) {
    ec.clear();
    // Unlike wait(), this leaves stdin open, so a child waiting for the end of its input runs on
    // until the caller closes the pipe.
    if (status_) return status_;
    if (handle_ == invalid_native_handle) {
        KINTRAL_RECORD_ERROR(ec, no_process_error, "wait_for");
        return std::nullopt;
    }
    // A negative timeout becomes 0, a single look. An empty result with `ec` clear means the child
    // still runs; a later call can wait again.
    const std::optional<int> code = detail::launch::wait_exit(
        handle_, std::max(timeout, std::chrono::milliseconds(0)), detail::launch::wait_call::wait_for, ec);
    if (!ec && code) status_ = code;
    return code;
}

std::optional<int> child::wait_for(std::chrono::milliseconds timeout) {
    return detail::throw_on_error("wait_for", [&](system::error_code& ec) { return wait_for(timeout, ec); });
}

void child::terminate(system::error_code& ec) {
    ec.clear();
    if (status_) return;
    if (handle_ == invalid_native_handle) {
        KINTRAL_RECORD_ERROR(ec, no_process_error, "terminate");
        return;
    }
    detail::launch::kill(handle_, ec);
    if (ec) return;
    // Ending a process is not immediate, so this waits until it is gone, which also reaps it on
    // Linux and stores the status for later calls.
    const std::optional<int> code = detail::launch::wait_exit(handle_, std::nullopt, detail::launch::wait_call::terminate, ec);
    if (!ec && code) status_ = code;
}

void child::terminate() {
    detail::throw_on_error("terminate", [&](system::error_code& ec) {
        terminate(ec);
        return 0;
    });
}

void child::terminate_group(system::error_code& ec) {
    ec.clear();
    // A child already waited for passes this test, since other members of its group may still be
    // running.
    if (handle_ == invalid_native_handle && !status_) {
        KINTRAL_RECORD_ERROR(ec, no_process_error, "terminate_group");
        return;
    }
    if (!leads_group_) {
        KINTRAL_RECORD_ERROR(ec, no_group_error, "terminate_group");
        return;
    }
    // The group outlives its leader's end while any member runs: ended
    // whether or not the child has been waited for.
    detail::launch::kill_group(id_, job_, ec);
    if (ec) return;
    // Collects the leader's status, or returns at once if it is already known.
    wait(ec);
}

void child::terminate_group() {
    detail::throw_on_error("terminate_group", [&](system::error_code& ec) {
        terminate_group(ec);
        return 0;
    });
}

}  // namespace kintral::process::v2
