#include "cli.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <stdexcept>
#include <string_view>

#include <kintral/process/v2/command_line.hpp>
#include <kintral/process/v2/pid.hpp>
#include <kintral/process/v2/utf8.hpp>
#include <kintral/process/v2/process_handle.hpp>
#include <kintral/system/system_error.hpp>

#include "commands.hpp"
#include "control_handle.hpp"
#include "hint.hpp"

namespace kintral::proc_tool {

namespace {

namespace v2 = kintral::process::v2;
using pid_list = std::vector<v2::pid_type>;

constexpr const char* version_text = KINTRAL_VERSION;

// A macro and not a constant, because adjacent string literals are joined at compile time: both
// texts below start with these lines.
#define KINTRAL_SHORT_USAGE                                 \
    "usage: kintral-proc [--json] [--] COMMAND [PID]\n" \
    "       kintral-proc --help | --version\n"

constexpr const char* short_usage_text =
    KINTRAL_SHORT_USAGE "Try 'kintral-proc --help' for more information.\n";

constexpr const char* usage_text =
    KINTRAL_SHORT_USAGE
    "commands:\n"
    "  self                the id of this process\n"
    "  pids                the ids of all processes\n"
    "  parent PID          the id of the parent of process PID\n"
    "  children PID        the ids of the children of process PID\n"
    "  suspend PID         stop every thread of process PID\n"
    "  resume PID          let a suspended process PID run again\n"
    "  interrupt PID       send process PID the interrupt (Ctrl-C, SIGINT)\n"
    "  request-exit PID    ask process PID to exit (close its windows, SIGTERM)\n"
    "  terminate PID       end process PID at once\n"
    "  info PID            executable, current directory, arguments (one a line),\n"
    "                      parent and children of process PID\n"
    "  env PID             the environment of process PID, one entry a line\n"
    "                      (with -0 or --null, each ended by NUL instead)\n"
    "  tree [PID]          the process tree, indented, from PID or from every root\n"
    "  escape PROGRAM [ARG...]\n"
    "                      the Windows command line that makes exactly this program name\n"
    "                      and these arguments (C runtime rules; the program name may hold\n"
    "                      no quote; not safe for batch files, which cmd.exe splits); after\n"
    "                      PROGRAM every word is an argument, options included; text that\n"
    "                      is not UTF-8 is refused\n"
    "  stack PID           the stack of every thread of process PID, named: a line\n"
    "                      'thread TID \"NAME\":', then its frames. Linux stops every\n"
    "                      thread at once (ptrace: the same user where ptrace_scope\n"
    "                      allows it, or CAP_SYS_PTRACE), Windows suspends them; each is\n"
    "                      let go after the walk. Fails (1) for no such process, a refusal\n"
    "                      (saying what grants access) or threads that could not be walked\n"
    "  symbolize [FILE]    a stack trace or crash report (FILE, or stdin) with its raw\n"
    "                      frames, '#N 0xADDRESS (module+0xoffset)', named from the\n"
    "                      module files on disk; a frame whose build-id differs\n"
    "                      from its file's stays raw, with a note\n"
    "  ps [--sort=KEY] [PID...]\n"
    "                      every process (or those of the PID list), a line each: PID\n"
    "                      PPID USER S START TIME RSS THR NAME COMMAND. S is the state\n"
    "                      as ps shows it, START HH:MM today else Mon DD, TIME user and\n"
    "                      system CPU time as [DD-]HH:MM:SS, RSS in KiB, USER ? where it\n"
    "                      cannot be read, COMMAND [NAME] without a command line; KEY is\n"
    "                      pid (the default), start or name, ascending, or cpu or rss,\n"
    "                      largest first; an unknown PID fails (1) after the others. With\n"
    "                      --json: an array of objects (state as its word, start_time\n"
    "                      in seconds since the epoch, CPU times in seconds, sizes in bytes)\n"
"  run [--env NAME=VALUE]... [--unset NAME]... [--clear-env] [--cwd DIR]\n"
    "      [--timeout DURATION] [--kill-after DURATION] [--] PROGRAM [ARG...]\n"
    "                      run PROGRAM, in a process group of its own (Windows: a job),\n"
    "                      with this tool's streams and exit with its status:\n"
    "                      its exit code, 124 when the timeout ended it (the whole group,\n"
    "                      by SIGKILL; with --kill-after, SIGTERM first and SIGKILL that\n"
    "                      long after if any of the group runs: then 137), 126 when it\n"
    "                      could not be run, 127 when it was not found, 125 when run\n"
    "                      itself failed; a program a signal ended ends the tool by the\n"
    "                      same signal. DURATION: seconds, or a number followed by s, m,\n"
    "                      h or d; 0 for none. A bare PROGRAM is looked for in the PATH\n"
    "                      it is given (--env PATH=...), as env(1) does; ignored signals\n"
    "                      and the signal mask are kept, as env(1) keeps them. SIGINT,\n"
    "                      SIGTERM and SIGHUP sent to run reach the program's group, and\n"
    "                      run exits with the program's status. After PROGRAM every\n"
    "                      word is the program's own\n"
    "options:\n"
    "  --json              results as JSON (errors stay plain text on stderr); text that\n"
    "                      is not UTF-8 has each bad byte replaced by U+FFFD there\n"
    "  -0, --null          env: end each entry with NUL, not a line break\n"
    "  --                  ends the options\n"
    "exit status: 0 done, 1 failed (no such process, a system error, a write error),\n"
    "2 wrong command line\n";

// "-5" is a (bad) operand, not an option.
bool looks_like_number(const std::string& argument) {
    // The size test keeps a lone "-" out. "-5" has only digits after the dash and matches; "-5a"
    // stops the search at index 2 and does not, so it is refused as an unknown option.
    return argument.size() > 1 && argument[0] == '-' &&
           argument.find_first_not_of("0123456789", 1) == std::string::npos;
}

options parse_options(const std::vector<std::string>& arguments) {
    options parsed;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        if (!options_ended && (argument == "-0" || argument == "--null")) {
            parsed.null_ended = true;
        } else if (options_ended || argument.size() < 2 || argument[0] != '-' || looks_like_number(argument)) {
            parsed.words.push_back(argument);
            // After escape's PROGRAM every word is an argument of its own.
            if (parsed.words.size() == 2 && parsed.words[0] == "escape") options_ended = true;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--json") {
            parsed.json = true;
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--version") {
            parsed.version = true;
        } else if (argument.rfind("--sort=", 0) == 0) {
            parsed.sort = argument.substr(7);
        } else {
            throw usage_error("unknown option '" + argument + "'");
        }
    }
    if (parsed.words.empty() && !parsed.help && !parsed.version) throw usage_error("no command given");
    if (parsed.null_ended && !parsed.words.empty() && parsed.words[0] != "env") {
        throw usage_error("'-0' is an option of 'env' alone");
    }
    if (!parsed.sort.empty() && !parsed.words.empty() && parsed.words[0] != "ps") {
        throw usage_error("'--sort' is an option of 'ps' alone");
    }
    return parsed;
}

}  // namespace

// A decimal process id; leading zeros are allowed, as in "007".
v2::pid_type parse_pid_operand(const std::string& text) {
    // Refusing the empty string also keeps text.size() - 1 below from wrapping around. Signs and
    // spaces, which std::stoull would accept, are refused here too.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw usage_error("'" + text + "' is not a process id (a decimal number)");
    }
    // For "007" the first nonzero digit is at index 2, which leaves "7". For "000" the search
    // finds nothing, and the minimum picks the last index, 2, so one "0" remains.
    const std::size_t first_digit = std::min(text.find_first_not_of('0'), text.size() - 1);
    const std::string digits = text.substr(first_digit);
    // The length is tested first, so std::stoull sees at most ten digits and cannot throw for
    // overflow. 4294967295 passes and 4294967296 does not. Leading zeros are already gone and do
    // not count towards the ten.
    if (digits.size() > 10 || std::stoull(digits) > 0xFFFFFFFFu) {
        throw usage_error("'" + text + "' is not a process id (too large)");
    }
    return static_cast<v2::pid_type>(std::stoull(digits));
}

// Counts the words after the command, so words must not be empty. The message knows two cases,
// none and one PID; another count would need its own text.
void expect_operands(const options& parsed, std::size_t count) {
    if (parsed.words.size() - 1 != count) {
        throw usage_error("'" + parsed.words[0] + "' takes " +
                          (count == 0 ? std::string("no operand") : std::string("one PID")));
    }
}

// Through the library's converter, which replaces what is not well formed.
std::string utf8_of(std::u16string_view text, const char* operation) {
    system::error_code ec;
    // Two passes: the first call gives the size for the buffer, the second fills it and returns
    // the length to keep. The error code is looked at once, after both.
    std::string narrow(v2::detail::size_as_utf8(text.data(), text.size(), ec), '\0');
    narrow.resize(v2::detail::convert_to_utf8(text.data(), text.size(), narrow.data(), narrow.size(), ec));
    if (ec) throw system::system_error(ec, operation);
    return narrow;
}

namespace {

void write_list(std::ostream& out, const pid_list& pids) {
    out << '[';
    // The comma goes before each element but the first, so {4, 17} gives [4,17] and an empty list
    // gives [].
    for (std::size_t i = 0; i < pids.size(); ++i) out << (i == 0 ? "" : ",") << pids[i];
    out << ']';
}

void write_lines(std::ostream& out, const pid_list& pids) {
    for (const v2::pid_type pid : pids) out << pid << '\n';
}

void run_self(const options& parsed, std::ostream& out) {
    expect_operands(parsed, 0);
    const v2::pid_type pid = v2::current_pid();
    if (parsed.json) {
        out << "{\"pid\":" << pid << "}\n";
    } else {
        out << pid << '\n';
    }
}

void run_pids(const options& parsed, std::ostream& out) {
    expect_operands(parsed, 0);
    const pid_list pids = v2::all_pids();
    if (parsed.json) {
        out << "{\"pids\":";
        write_list(out, pids);
        out << "}\n";
    } else {
        write_lines(out, pids);
    }
}

void run_parent(const options& parsed, std::ostream& out) {
    expect_operands(parsed, 1);
    const v2::pid_type pid = parse_pid_operand(parsed.words[1]);
    const v2::pid_type parent = v2::parent_pid(pid);
    // The library answers no_parent_pid for an id without a process, so that value is turned into
    // an error and never printed.
    if (parent == v2::no_parent_pid) throw not_found("no process has id " + std::to_string(pid));
    if (parsed.json) {
        out << "{\"pid\":" << pid << ",\"parent\":" << parent << "}\n";
    } else {
        out << parent << '\n';
    }
}

void run_children(const options& parsed, std::ostream& out) {
    expect_operands(parsed, 1);
    const v2::pid_type pid = parse_pid_operand(parsed.words[1]);
    // An id without a process fails as it does for parent (Windows records
    // a parent's id at creation and never updates it: an ended id keeps its
    // old children); a process without children answers with an empty list.
    if (v2::parent_pid(pid) == v2::no_parent_pid) throw not_found("no process has id " + std::to_string(pid));
    const pid_list children = v2::child_pids(pid);
    if (parsed.json) {
        out << "{\"pid\":" << pid << ",\"children\":";
        write_list(out, children);
        out << "}\n";
    } else {
        write_lines(out, children);
    }
}

// One of the commands that act on a process; `act` reports through `ec`.
template <class Act>
void run_action(const options& parsed, std::ostream& out, Act&& act) {
    expect_operands(parsed, 1);
    const std::string& command = parsed.words[0];
    const v2::pid_type pid = parse_pid_operand(parsed.words[1]);
    // One text for an id without a process, whichever command; 0 is none
    // (Windows would read it as every process on the console).
    if (pid == 0 || v2::parent_pid(pid) == v2::no_parent_pid) {
        throw not_found("no process has id " + std::to_string(pid));
    }
    if (const char* refusal = control_handle::signal_would_not_act(pid)) {
        const std::string why(refusal);
        if (why != "already ended") throw not_found(command + " " + std::to_string(pid) + ": " + why);
        // A zombie: nothing to do, and nothing to pretend was done.
        if (parsed.json) {
            out << "{\"pid\":" << pid << ",\"done\":\"already ended\"}\n";
        } else {
            out << command << ' ' << pid << ": already ended\n";
        }
        return;
    }
    system::error_code ec;
    act(pid, ec);
    if (ec) throw system::system_error(ec, command);
    if (parsed.json) {
        out << "{\"pid\":" << pid << ",\"done\":\"" << command << "\"}\n";
    } else {
        out << command << ' ' << pid << ": done\n";
    }
}

void act_through_handle(v2::pid_type pid, system::error_code& ec,
                        void (*operation)(v2::native_handle_type, system::error_code&)) {
    // Kept in a named local so that the handle lives until the operation has returned.
    const control_handle handle(pid);
    operation(handle.get(), ec);
}

// The library's request waits for the target's windows to answer, and a
// window thread that pumps no messages never does: the tool gives up after
// a bound instead of hanging (the waiting thread ends with the tool).
constexpr std::chrono::seconds request_exit_bound{5};

void request_exit_bounded(v2::pid_type pid, system::error_code& ec) {
    auto outcome = std::make_shared<std::promise<system::error_code>>();
    std::future<system::error_code> answered = outcome->get_future();
    std::thread([pid, outcome] {
        system::error_code request_ec;
        v2::detail::request_exit_(pid, request_ec);
        outcome->set_value(request_ec);
    }).detach();
    if (answered.wait_for(request_exit_bound) != std::future_status::ready) {
        throw not_found("request-exit " + std::to_string(pid) + ": its windows did not answer within " +
                        std::to_string(request_exit_bound.count()) + " s (a window thread that handles no messages)");
    }
    ec = answered.get();
}

void suspend(v2::pid_type pid, system::error_code& ec) { act_through_handle(pid, ec, v2::detail::suspend_); }
void resume(v2::pid_type pid, system::error_code& ec) { act_through_handle(pid, ec, v2::detail::resume_); }
// Has its own body because terminate_ takes a third argument, the exit code, and so does not fit
// the function pointer of act_through_handle. The code is dropped.
void terminate(v2::pid_type pid, system::error_code& ec) {
    const control_handle handle(pid);
    v2::native_exit_code_type unused = 0;
    v2::detail::terminate_(handle.get(), ec, unused);
}

// UTF-16 of an argument; text that is not UTF-8 would come back changed,
// and no line would then make exactly these arguments: it is refused.
std::u16string utf16_of(const std::string& text, std::size_t position) {
    system::error_code ec;
    std::u16string wide(v2::detail::size_as_utf16(text.data(), text.size(), ec), u'\0');
    wide.resize(v2::detail::convert_to_utf16(text.data(), text.size(), wide.data(), wide.size(), ec));
    if (ec) throw system::system_error(ec, "escape");
    std::string back;
    if (!wide.empty()) back = utf8_of(wide, "escape");
    if (back != text) {
        throw not_found("escape: " + std::string(position == 0 ? "the program name" : "argument " + std::to_string(position)) +
                        " is not UTF-8 text, which a Windows command line cannot carry unchanged");
    }
    return wide;
}

void run_escape(const options& parsed, std::ostream& out) {
    if (parsed.words.size() < 2) throw usage_error("'escape' takes a PROGRAM and any ARGs");
    std::vector<std::u16string> arguments;
    if (parsed.words[1].find('"') != std::string::npos) {
        throw usage_error("escape: the program name cannot hold a quote: a command line's first element is read "
                          "without escapes, so no line gives it back");
    }
    for (std::size_t i = 1; i < parsed.words.size(); ++i) arguments.push_back(utf16_of(parsed.words[i], i - 1));
    const std::vector<std::u16string_view> views(arguments.begin(), arguments.end());
    const std::string line = utf8_of(v2::command_line::join_escaped(views.data(), views.size()), "escape");
    if (parsed.json) {
        write_json(out, json_object{{"command_line", line}});
    } else {
        out << line << '\n';
    }
}

// The command's exit status, where it has one of its own.
int dispatch(const options& parsed, std::ostream& out, std::ostream& err) {
    const std::string& command = parsed.words[0];
    if (command == "ps") return run_ps(parsed, out, err);
    if (command == "stack") return run_stack(parsed, out, err);
    if (command == "suspend") {
        run_action(parsed, out, suspend);
    } else if (command == "resume") {
        run_action(parsed, out, resume);
    } else if (command == "interrupt") {
        run_action(parsed, out, v2::detail::interrupt_);
    } else if (command == "request-exit") {
        run_action(parsed, out, request_exit_bounded);
    } else if (command == "terminate") {
        run_action(parsed, out, terminate);
    } else if (command == "self") {
        run_self(parsed, out);
    } else if (command == "escape") {
        run_escape(parsed, out);
    } else if (command == "pids") {
        run_pids(parsed, out);
    } else if (command == "parent") {
        run_parent(parsed, out);
    } else if (command == "children") {
        run_children(parsed, out);
    } else if (command == "info") {
        run_info(parsed, out, err);
    } else if (command == "env") {
        run_env(parsed, out);
    } else if (command == "tree") {
        run_tree(parsed, out);
    } else if (command == "symbolize") {
        run_symbolize(parsed, out);
    } else {
        throw usage_error("unknown command '" + command + "'");
    }
    return exit_ok;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // `run` reads the rest of the line itself: its options, then a program's own.
    if (!arguments.empty() && arguments[0] == "run") {
        return run_program(std::vector<std::string>(arguments.begin() + 1, arguments.end()), out, err);
    }
    int status = exit_ok;
    try {
        const options parsed = parse_options(arguments);
        if (parsed.help) {
            out << usage_text;
        } else if (parsed.version) {
            out << "kintral-proc " << version_text << '\n';
        } else {
            status = dispatch(parsed, out, err);
        }
    } catch (const usage_error& e) {
        err << "kintral-proc: " << e.what() << '\n' << short_usage_text;
        return exit_usage;
    } catch (const not_found& e) {
        err << "kintral-proc: " << e.what() << '\n';
        status = exit_failed;
    } catch (const system::system_error& e) {
        err << "kintral-proc: " << e.what() << '\n';
        if (const char* hint = hint_for(e.code())) err << "kintral-proc: " << hint << '\n';
        status = exit_failed;
    }
    // Like the coreutils: output that did not reach its file is a failure.
    // A stream that failed already keeps the errno of its failed write.
    if (out) {
        errno = 0;
        out.flush();
    }
    if (!out) {
        const int error = errno;
        err << "kintral-proc: write error";
        if (error != 0) err << ": " << std::strerror(error);
        err << '\n';
        return exit_failed;
    }
    return status;
}

}  // namespace kintral::proc_tool
