// kintral-proc run: starts a program with the tool's own streams and exits
// with its status, as timeout(1) and a shell report theirs.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <kintral/process/v2/command.hpp>
#include <kintral/system/system_error.hpp>

#include "cli.hpp"
#include "commands.hpp"
#include "run_platform.hpp"

namespace kintral::proc_tool {

namespace v2 = kintral::process::v2;

namespace {

constexpr int exit_timed_out = 124;
constexpr int exit_run_failed = 125;  // run's own failure: a wrong command line, a failed wait
constexpr int exit_cannot_run = 126;
constexpr int exit_not_found = 127;
// Signal numbers as Linux gives them (Windows has neither signal; there the
// group is a job, ended at once, and nothing is forwarded).
constexpr int kill_signal = 9;
constexpr int terminate_signal = 15;

struct run_request {
    v2::command program{""};
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> kill_after;  // SIGTERM at the timeout, SIGKILL this long after
    std::string not_in_path;  // a bare name that the program's own PATH does not hold
};

// A duration as GNU timeout reads it: a number, optionally followed by s,
// m, h or d; 0 means no timeout.
std::optional<std::chrono::milliseconds> parse_timeout(const std::string& text) {
    double amount = 0;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, amount);
    double unit = 1;
    if (error == std::errc() && end + 1 == last) {
        switch (*end) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: unit = 0; break;
        }
    }
    const double seconds = amount * unit;
    if (error != std::errc() || (end != last && end + 1 != last) || unit == 0 || !(seconds >= 0) || seconds > 1e9) {
        throw usage_error("'" + text + "' is not a timeout (seconds, or a number followed by s, m, h or d; 0 for none)");
    }
    if (seconds == 0) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

void check_variable_name(const std::string& name, const char* option) {
    if (name.empty() || name.find('=') != std::string::npos) {
        throw usage_error(std::string("'") + option + "' takes a variable's NAME, not '" + name + "'");
    }
}

// The value of option `name` at `i` (as "--name VALUE" or "--name=VALUE"), moving `i` past it.
std::optional<std::string> option_value(const std::vector<std::string>& words, std::size_t& i, const std::string& name) {
    const std::string& word = words[i];
    if (word == name) {
        if (i + 1 == words.size()) throw usage_error("'" + name + "' needs a value");
        // Leaves i on the value, so the caller's loop then steps past it; the value is taken even
        // when it starts with a dash.
        return words[++i];
    }
    if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
    return std::nullopt;
}

run_request parse_run(const std::vector<std::string>& words) {
    run_request request;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool cleared = false;
    std::optional<std::string> directory;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.empty() || word[0] != '-') break;
        if (auto value = option_value(words, i, "--env")) {
            const std::size_t equals = value->find('=');
            if (equals == 0 || equals == std::string::npos) throw usage_error("'--env' takes NAME=VALUE, not '" + *value + "'");
            environment.emplace_back(value->substr(0, equals), value->substr(equals + 1));
        } else if (auto name = option_value(words, i, "--unset")) {
            check_variable_name(*name, "--unset");
            environment.emplace_back(*name, std::nullopt);
        } else if (word == "--clear-env") {
            cleared = true;
            environment.clear();
        } else if (auto dir = option_value(words, i, "--cwd")) {
            directory = *dir;
        } else if (auto seconds = option_value(words, i, "--timeout")) {
            request.timeout = parse_timeout(*seconds);
        } else if (auto after = option_value(words, i, "--kill-after")) {
            request.kill_after = parse_timeout(*after);
        } else {
            throw usage_error("unknown option of 'run': '" + word + "'");
        }
    }
    if (i == words.size()) throw usage_error("'run' needs a PROGRAM");
    // A bare name is looked for in the PATH the program will get, as env(1)
    // looks for it; the library would search the tool's own.
    std::optional<std::string> path = cleared ? std::nullopt : std::optional<std::string>(own_path());
    for (const auto& [name, value] : environment) {
        if (name == "PATH") path = value;
    }
    std::string program = words[i];
    if (path != std::optional<std::string>(own_path())) {
        const std::optional<std::string> found = program_in_path(program, path.value_or("/bin:/usr/bin"));
        if (found) program = *found;
        else request.not_in_path = program;
    }
    request.program = v2::command(program);
    request.program.keep_signal_dispositions();  // as env(1): what the user's shell ignores stays ignored
    request.program.new_process_group();         // ended whole at the timeout, as timeout(1) ends it
    for (++i; i < words.size(); ++i) request.program.arg(words[i]);
    if (cleared) request.program.env_clear();
    for (const auto& [name, value] : environment) {
        if (value) request.program.env(name, *value);
        else request.program.env_remove(name);
    }
    if (directory) request.program.current_dir(*directory);
    return request;
}

// The program itself was not found (not its directory to run in, say).
bool not_found_error(const system::error_code& ec) {
    // Only an error located in spawn counts; the same code raised elsewhere makes run_program
    // return 126 instead of 127.
    if (std::string_view(ec.location().function_name()) != "spawn") return false;
#if defined(_WIN32)
    return ec.value() == 2 || ec.value() == 3;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
#else
    return ec.value() == ENOENT;
#endif
}

// The group was sent SIGTERM at the timeout: what is left of it when the
// grace ends gets SIGKILL. The tool's exit status; `ec` set when a wait or
// the kill failed.
int end_after_grace(v2::child& started, std::chrono::milliseconds grace, system::error_code& ec) {
    const auto grace_end = std::chrono::steady_clock::now() + grace;
    bool leader_reaped = false;
    for (;;) {
        if (!leader_reaped && ended_within(started.native_handle(), std::chrono::milliseconds(0))) {
            started.wait(ec);
            if (ec) return exit_run_failed;
            leader_reaped = true;
        }
        // An unreaped leader still counts as a member of its group.
        if (leader_reaped && !signal_group(started.id(), 0)) return exit_timed_out;
        if (std::chrono::steady_clock::now() >= grace_end) break;
        ended_within(started.native_handle(), std::chrono::milliseconds(10));
        if (leader_reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    started.terminate_group(ec);
    return 128 + kill_signal;
}

}  // namespace

int run_program(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    run_request request;
    try {
        request = parse_run(words);
    } catch (const usage_error& e) {
        err << "kintral-proc: " << e.what() << '\n'
            << "usage: kintral-proc run [--env NAME=VALUE]... [--unset NAME]... [--clear-env] [--cwd DIR]\n"
            << "                        [--timeout DURATION] [--kill-after DURATION] [--] PROGRAM [ARG...]\n";
        return exit_run_failed;
    }
    if (!request.not_in_path.empty()) {
        err << "kintral-proc: run: '" << request.not_in_path << "' is in no directory of the PATH it is given\n";
        return exit_not_found;
    }
    out.flush();  // what the tool wrote comes before what the program writes
    catch_forwarded_signals();
    system::error_code ec;
    v2::child started = request.program.spawn(ec);
    if (ec) {
        err << "kintral-proc: " << system::system_error(ec, "run").what() << '\n';
        return not_found_error(ec) ? exit_not_found : exit_cannot_run;
    }
    const auto failed = [&](const system::error_code& why) {
        err << "kintral-proc: " << system::system_error(why, "run").what() << '\n';
        return exit_run_failed;
    };
    std::optional<std::chrono::milliseconds> left = request.timeout;
    const auto deadline = std::chrono::steady_clock::now() + request.timeout.value_or(std::chrono::milliseconds(0));
    int forwarded = 0;  // the last signal passed on to the program's group
    for (;;) {
        int caught = 0;
        const program_wait how = wait_for_program(started.native_handle(), left, caught);
        if (how == program_wait::ended) break;
        if (how == program_wait::signalled) {
            forwarded = caught;
            signal_group(started.id(), caught);
            if (request.timeout) {
                left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (*left < std::chrono::milliseconds(0)) left = std::chrono::milliseconds(0);
            }
            continue;
        }
        // The timeout: the whole group ends, at once or after a grace.
        if (request.kill_after && signal_group(started.id(), terminate_signal)) {
            const int status = end_after_grace(started, *request.kill_after, ec);
            return ec ? failed(ec) : status;
        }
        started.terminate_group(ec);
        return ec ? failed(ec) : exit_timed_out;
    }
    const int signal = ending_signal(started.native_handle());
    const int status = started.wait(ec);
    if (ec) return failed(ec);
    if (forwarded != 0) {
        // A signal the tool was sent and passed on: nothing of the group
        // stays behind, and the status tells what ended the program.
        signal_group(started.id(), kill_signal);
        return status;
    }
    if (signal != 0) {
        // Ended by a signal: the tool ends by the same one, as timeout(1)
        // and env(1) do, so that its caller sees what happened.
        out.flush();
        err.flush();
        end_by_signal(signal);
    }
    return status;
}

}  // namespace kintral::proc_tool
