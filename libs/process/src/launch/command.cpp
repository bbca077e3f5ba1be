// The platform-neutral part of launching: what a command holds, and the
// runs built on spawn (output, status) and on a child's waits.
#include <algorithm>

#include <kintral/process/v2/command.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/throw_on_error.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2 {

namespace {

// Each narrow text of a command goes through here with the same flag, passed by reference. The
// builder calls report no error themselves and can go on being chained.
native_string convert(std::string_view text, bool& unconvertible) { return detail::launch::to_native(text, unconvertible); }

}  // namespace

// Members are initialised in the order of their declaration. unconvertible_ must be declared
// before program_, or an initialiser of its own would run after this conversion and overwrite the
// flag.
command::command(std::string_view program) : program_(convert(program, unconvertible_)) {}

command& command::arg(std::string_view argument) {
    arguments_.push_back(convert(argument, unconvertible_));
    return *this;
}

command& command::args(std::initializer_list<std::string_view> arguments) {
    for (std::string_view argument : arguments) arg(argument);
    return *this;
}

command& command::env(std::string_view name, std::string_view value) {
    // Changes are appended in call order, not merged: setting one name twice leaves two entries.
    environment_.push_back({convert(name, unconvertible_), convert(value, unconvertible_)});
    return *this;
}

command& command::env_remove(std::string_view name) {
    // No value means removal, which keeps it apart from a variable set to an empty string.
    environment_.push_back({convert(name, unconvertible_), std::nullopt});
    return *this;
}

command& command::env_clear() {
    // Earlier changes are dropped and later ones kept: env("A", "1"), env_clear(), env("B", "2")
    // leaves only the entry for B, with the cleared flag set.
    environment_.clear();
    environment_cleared_ = true;
    return *this;
}

command& command::current_dir(std::string_view directory) {
    directory_ = convert(directory, unconvertible_);
    return *this;
}

#if defined(_WIN32)
// UTF-16 as it is, unpaired surrogates included.
command::command(std::wstring_view program) : program_(program) {}

command& command::arg(std::wstring_view argument) {
    // Stored without conversion, so the wide overloads leave unconvertible_ as it was.
    arguments_.emplace_back(argument);
    return *this;
}

command& command::env(std::wstring_view name, std::wstring_view value) {
    environment_.push_back({std::wstring(name), std::wstring(value)});
    return *this;
}

command& command::env_remove(std::wstring_view name) {
    environment_.push_back({std::wstring(name), std::nullopt});
    return *this;
}

command& command::current_dir(std::wstring_view directory) {
    directory_ = std::wstring(directory);
    return *this;
}
#endif

command& command::stdin_from(stdio source) {
    stdin_ = std::move(source);
    return *this;
}

command& command::stdout_to(stdio target) {
    stdout_ = std::move(target);
    return *this;
}

command& command::stderr_to(stdio target) {
    stderr_ = std::move(target);
    return *this;
}

child command::spawn(system::error_code& ec) {
    ec.clear();
    return detail::launch::spawn(*this, ec);
}

child command::spawn() {
    return detail::throw_on_error("spawn", [&](system::error_code& ec) { return spawn(ec); });
}

v2::output command::output(system::error_code& ec) {
    // The streams are redirected on a copy, so the caller's command keeps its own settings and can
    // be run again.
    command run = *this;
    // With null input the child sees the end of its input at once instead of waiting on the
    // caller's.
    run.stdin_from(stdio::null()).stdout_to(stdio::pipe()).stderr_to(stdio::pipe());
    v2::output result;
    child started = run.spawn(ec);
    if (ec) return result;
    // Both pipes are read together and before the wait. A child blocks on a full pipe, so reading
    // one stream to its end first, or waiting first, could leave both sides waiting for each
    // other.
    detail::launch::read_both(started.stdout_pipe(), started.stderr_pipe(), result.out, result.err, ec);
    if (ec) {
        system::error_code ignored;  // the read's failure is the one to report
        // The child must not run on with nobody reading its output. What was read before the
        // failure is still returned.
        started.terminate(ignored);
        return result;
    }
    result.status = started.wait(ec);
    return result;
}

v2::output command::output() {
    return detail::throw_on_error("output", [&](system::error_code& ec) { return output(ec); });
}

v2::output command::output_for(std::chrono::milliseconds timeout, system::error_code& ec) {
    // Taken before the spawn, so the time to start the process counts towards the timeout; a
    // negative timeout counts as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    command run = *this;
    run.stdin_from(stdio::null()).stdout_to(stdio::pipe()).stderr_to(stdio::pipe());
    v2::output result;
    child started = run.spawn(ec);
    if (ec) return result;
    // False when the deadline came before both streams had ended; result.out and result.err then
    // hold what had arrived.
    const bool ended = detail::launch::read_both(started.stdout_pipe(), started.stderr_pipe(), result.out,
                                                 result.err, ec, deadline);
    if (ec) {
        system::error_code ignored;  // the read's failure is the one to report
        started.terminate(ignored);
        return result;
    }
    if (!ended) {
        // The streams are given up: a grandchild may hold them for ever.
        result.timed_out = true;
        started.stdout_pipe().close();
        started.stderr_pipe().close();
        // For a group leader the whole group is ended. Otherwise only the child is, and processes
        // it started may run on.
        if (started.leads_group()) {
            started.terminate_group(ec);
        } else {
            started.terminate(ec);
        }
        if (ec) return result;
    }
    // After a timeout the status is already stored by the termination above, so this returns at
    // once with the exit code of the ended child.
    result.status = started.wait(ec);
    return result;
}

v2::output command::output_for(std::chrono::milliseconds timeout) {
    return detail::throw_on_error("output_for", [&](system::error_code& ec) { return output_for(timeout, ec); });
}

// Uses the streams as the command sets them. -1 also stands for a failed start or wait, so `ec`
// has to be checked.
int command::status(system::error_code& ec) {
    child started = spawn(ec);
    if (ec) return -1;
    return started.wait(ec);
}

int command::status() {
    return detail::throw_on_error("status", [&](system::error_code& ec) { return status(ec); });
}

}  // namespace kintral::process::v2
