/*
 * Calls the tool's entry point, tool::run, inside the test process with string streams for output
 * and errors, then checks the exit status and both texts. Many tests start a helper child_process,
 * pass its pid as a decimal string and compare the answer with what the test already knows of that
 * child. Text is compared whole where it is fully predictable, and searched where other processes
 * or entries may appear beside the expected one; larger JSON answers are parsed. Some tests change
 * state of the whole process, namely environment variables a child should inherit and the
 * between_info_reads hook, and undo the change before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <kintral/process/v2/environment.hpp>
#include <kintral/process/v2/pid.hpp>

#include "child_process.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "test_values.hpp"

namespace {

namespace tool = kintral::proc_tool;
namespace v2 = kintral::process::v2;

// What one call of the tool left behind. The wrapper below fills it by position from a braced
// list, so the order of the fields matters.
struct outcome {
    int status;
    std::string out;
    std::string err;
};

// Shares its name with the function it wraps: an unqualified run in the tests is this one, and
// tool::run is the code under test. The arguments leave out the program's own name, so an empty
// vector stands for a call without any words.
outcome run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = tool::run(arguments, out, err);
    return {status, out.str(), err.str()};
}

// The --json option must work before and after the command. For pid 812 the plain answer is "812"
// and a newline, the JSON one {"pid":812} and a newline.
TEST(Cli, SelfInBothForms) {
    const std::string pid = std::to_string(v2::current_pid());
    EXPECT_EQ(run({"self"}).out, pid + "\n");
    EXPECT_EQ(run({"--json", "self"}).out, "{\"pid\":" + pid + "}\n");
    EXPECT_EQ(run({"self", "--json"}).out, "{\"pid\":" + pid + "}\n");
}

TEST(Cli, ParentAndChildrenOfARealChild) {
    kintral::test::child_process child;
    const std::string me = std::to_string(v2::current_pid());
    const std::string kid = std::to_string(child.pid());

    EXPECT_EQ(run({"parent", kid}).out, me + "\n");
    EXPECT_EQ(run({"--json", "parent", kid}).out, "{\"pid\":" + kid + ",\"parent\":" + me + "}\n");

    // The test process may have children besides this one, so the plain list is searched rather
    // than compared whole.
    const outcome children = run({"children", me});
    EXPECT_EQ(children.status, tool::exit_ok);
    // The newline in the search text keeps a longer pid that merely begins with the child's from
    // matching: "123\n" is not found in "1234\n".
    EXPECT_NE(children.out.find(kid + "\n"), std::string::npos);
    // The helper has no children of its own, and the answer must then be an empty array with
    // status left to the plain case above, not a missing member.
    const outcome none = run({"--json", "children", kid});
    EXPECT_EQ(none.out, "{\"pid\":" + kid + ",\"children\":[]}\n");

    const outcome pids = run({"--json", "pids"});
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not scan the rest. The same idiom is used throughout these tests.
    EXPECT_EQ(pids.out.rfind("{\"pids\":[", 0), 0u);
    EXPECT_NE(pids.out.find(kid), std::string::npos);
}

TEST(Cli, BadCommandLinesAreUsageErrors) {
    // Covers a missing or unknown command, an unknown option, too few or too many words, and ids
    // that are not plain digits in range. 4294967296 is 2^32, one more than 32 bits hold;
    // 12345678901234567890 would still fit in 64 bits, so a parser that reads a wide number must
    // also check the narrower range. Both signs are refused, "+5" as well as "-5".
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--verbose", "self"},
        {"self", "1"},
        {"parent"},
        {"parent", "1", "2"},
        {"parent", "abc"},
        {"parent", "-5"},
        {"parent", "+5"},
        {"parent", "4294967296"},
        {"children", "12345678901234567890"},
        {"children", ""},
        {"symbolize", "a", "b"},
        {"--json", "symbolize", "a"},
    };
    for (const auto& arguments : cases) {
        const outcome result = run(arguments);
        EXPECT_EQ(result.status, tool::exit_usage) << testing::PrintToString(arguments);
        // A usage error must leave the output stream empty, so that a script reading it never
        // takes the help text for an answer.
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(result.err.rfind("kintral-proc: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
}

TEST(Cli, SymbolizeOfAFileThatCannotBeReadFails) {
    // The command line itself is well formed, so the status is exit_failed and not exit_usage.
    const outcome result = run({"symbolize", "/nonexistent/report.txt"});
    EXPECT_EQ(result.status, tool::exit_failed);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("cannot read '/nonexistent/report.txt'"), std::string::npos) << result.err;
}

TEST(Cli, MissingProcessFailsClearly) {
    // 4294967281 is 2^32 - 15: it fits in 32 bits and so passes as an id, and the failure comes
    // from finding no such process. Compare 4294967296 above, which is refused as a usage error.
    const outcome result = run({"parent", "4294967281"});
    EXPECT_EQ(result.status, tool::exit_failed);
    EXPECT_EQ(result.err, "kintral-proc: no process has id 4294967281\n");
    EXPECT_TRUE(result.out.empty());
}

TEST(Cli, TerminateEndsTheProcess) {
    kintral::test::child_process child;
    const std::string kid = std::to_string(child.pid());
    const outcome result = run({"--json", "terminate", kid});
    EXPECT_EQ(result.status, tool::exit_ok) << result.err;
    EXPECT_EQ(result.out, "{\"pid\":" + kid + ",\"done\":\"terminate\"}\n");
    // The tool's "done" says only that the request succeeded; this wait shows that the process
    // really ended. The 20 seconds are a limit for slow machines.
    EXPECT_TRUE(child.wait_for_exit(std::chrono::seconds(20)));
}

TEST(Cli, SuspendAndResumeSucceedOnARunningProcess) {
    kintral::test::child_process child;
    const std::string kid = std::to_string(child.pid());
    EXPECT_EQ(run({"suspend", kid}).out, "suspend " + kid + ": done\n");
    EXPECT_EQ(run({"resume", kid}).out, "resume " + kid + ": done\n");
    // A wait of zero length asks whether the child has exited by now. False means it outlived both
    // the suspend and the resume.
    EXPECT_FALSE(child.wait_for_exit(std::chrono::milliseconds(0)));
}

// Every command says the same of an id without a process, and none acts on
// 0 (which Windows would read as every process on the console).
TEST(Cli, ActionsOnNoProcessSayThereIsNone) {
    for (const char* command : {"suspend", "resume", "terminate", "interrupt", "request-exit"}) {
        for (const char* pid : {"4294967281", "0"}) {
            const outcome result = run({command, pid});
            EXPECT_EQ(result.status, tool::exit_failed) << command;
            EXPECT_EQ(result.err, std::string("kintral-proc: no process has id ") + pid + "\n") << command;
            EXPECT_TRUE(result.out.empty());
        }
    }
}

TEST(Cli, HelpAndVersionAnywhere) {
    // Help wins over whatever else the line holds: "parent" without its PID would be a usage error
    // alone, yet with --help the status is exit_ok and the error stream stays empty.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"pids", "--help"}, {"--json", "--help", "parent"}}) {
        const outcome result = run(arguments);
        EXPECT_EQ(result.status, tool::exit_ok);
        // A piece of the command list, taken as the sign that the full help was printed.
        EXPECT_NE(result.out.find("children PID"), std::string::npos);
        EXPECT_TRUE(result.err.empty());
    }
    const outcome version = run({"--version"});
    EXPECT_EQ(version.status, tool::exit_ok);
    EXPECT_EQ(version.out.rfind("kintral-proc ", 0), 0u);
}

// One rule for every id: the same id gives the same verdict in every command.
TEST(Cli, IdsAreReadAndRefusedAlike) {
    const std::string me = std::to_string(v2::current_pid());
    const std::string parent = std::to_string(v2::parent_pid(v2::current_pid()));
    EXPECT_EQ(run({"parent", "00000000000" + me}).out, parent + "\n");  // leading zeros, any number
    EXPECT_EQ(run({"parent", "0" + me}).out, parent + "\n");
    EXPECT_EQ(run({"--", "parent", me}).out, parent + "\n");

    for (const char* command : {"parent", "children"}) {
        // 4294967295 is the largest 32-bit value, so it must be read as an id and then found to
        // have no process, just like unused_pid. The boundary to a usage error lies one above it.
        for (const std::string& id : {std::string("4294967295"), std::to_string(kintral::test::unused_pid)}) {
            const outcome result = run({command, id});
            EXPECT_EQ(result.status, tool::exit_failed) << command << ' ' << id;
            EXPECT_EQ(result.err, "kintral-proc: no process has id " + id + "\n");
            EXPECT_TRUE(result.out.empty());
        }
        // "--" may stand before the command or after it, and "-1" must get the same verdict in all
        // three forms: a bad id, not an unknown option. The first element spells out its type so
        // that the list's element type can be deduced.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{command, "-1"}, {"--", command, "-1"}, {command, "--", "-1"}}) {
            const outcome result = run(arguments);
            EXPECT_EQ(result.status, tool::exit_usage) << testing::PrintToString(arguments);
            // Only the beginning is compared, because usage text follows the message.
            EXPECT_EQ(result.err.rfind("kintral-proc: '-1' is not a process id", 0), 0u) << result.err;
        }
    }
}

TEST(Cli, EscapeBuildsTheCommandLine) {
    EXPECT_EQ(run({"escape", "a b", "x\"y", "", "C:\\dir\\"}).out, "\"a b\" x\\\"y \"\" C:\\dir\\\n");
    // "--" ends the tool's options, so "-n" is taken as the program name. The two UTF-8 bytes of
    // the accented letter pass through unchanged.
    EXPECT_EQ(run({"escape", "--", "-n", "\xc3\xa9 t"}).out, "-n \"\xc3\xa9 t\"\n");
    // Two layers of escaping. The argument a"b c first becomes "a\"b c" on the command line; JSON
    // then puts a backslash before each quote and backslash of that, which gives \"a\\\"b c\".
    EXPECT_EQ(run({"--json", "escape", "p", "a\"b c"}).out, "{\"command_line\":\"p \\\"a\\\\\\\"b c\\\"\"}\n");
    // The program name is read without escapes: "C:\my dir\" as it is, a quote not at all.
    EXPECT_EQ(run({"escape", "C:\\my dir\\", "x"}).out, "\"C:\\my dir\\\" x\n");
    const outcome quoted = run({"escape", "a\"b", "x"});
    EXPECT_EQ(quoted.status, tool::exit_usage);  // a command line no line can give back
    EXPECT_TRUE(quoted.out.empty());
    EXPECT_NE(quoted.err.find("cannot hold a quote"), std::string::npos) << quoted.err;
    EXPECT_EQ(run({"escape"}).status, tool::exit_usage);
    // After PROGRAM every word is an argument, the tool's options included.
    EXPECT_EQ(run({"escape", "xargs", "-0", "echo"}).out, "xargs -0 echo\n");
    EXPECT_EQ(run({"escape", "prog", "--json", "x"}).out, "prog --json x\n");
    EXPECT_EQ(run({"escape", "prog", "--help"}).out, "prog --help\n");
    // Bytes that are not UTF-8 would come back changed: refused, named.
    const outcome bytes = run({"escape", "p", "ok", "\xff"});
    // The count starts after the program name: p is the program, ok is argument 1 and the bad byte
    // is argument 2. The status is exit_failed, as the command line has the right form and only
    // its content cannot be given back.
    EXPECT_EQ(bytes.status, tool::exit_failed);
    EXPECT_TRUE(bytes.out.empty());
    EXPECT_NE(bytes.err.find("argument 2"), std::string::npos) << bytes.err;
    // -0 means something for env alone.
    EXPECT_EQ(run({"-0", "self"}).status, tool::exit_usage);
    EXPECT_EQ(run({"tree", "-0"}).status, tool::exit_usage);
}

// Fails every write, as a full disk does.
class failing_buffer : public std::streambuf {
protected:
    // Called for single characters, since the buffer has no put area. Returning eof tells the
    // stream that the write failed; errno carries the reason that the tool's message must show.
    int_type overflow(int_type) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
    // Called for whole strings. Zero characters taken is less than was asked for, which the stream
    // also treats as failure.
    std::streamsize xsputn(const char*, std::streamsize) override {
        errno = ENOSPC;
        return 0;
    }
};

TEST(Cli, FailedOutputIsAFailure) {
    for (const char* command : {"self", "pids"}) {
        // A new buffer and stream for each command, because a stream that has failed stays failed.
        // The buffer comes first, as the stream keeps a pointer to it.
        failing_buffer buffer;
        std::ostream out(&buffer);
        std::ostringstream err;
        EXPECT_EQ(tool::run({command}, out, err), tool::exit_failed) << command;
        // The expected reason comes from strerror too, so the test does not depend on the
        // platform's wording. It also requires that errno is not overwritten between the failed
        // write and the message.
        EXPECT_EQ(err.str(), "kintral-proc: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
    }
}

}  // namespace

namespace {

// parse throws on text that is not JSON, the empty output of a failed command included, so such a
// failure ends the test here instead of giving an empty value.
nlohmann::json json_of(const outcome& result) { return nlohmann::json::parse(result.out); }

TEST(Cli, InfoShowsWhatAProcessRuns) {
    // The space in "two words" shows that arguments are kept apart: joined and split again, they
    // would come out as three instead of two.
    kintral::test::child_process child({"sleep", "two words"});
    const std::string kid = std::to_string(child.pid());
    const outcome plain = run({"info", kid});
    EXPECT_EQ(plain.status, tool::exit_ok) << plain.err;
    EXPECT_NE(plain.out.find("\nargs:\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\n  sleep\n  two words\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("parent: " + std::to_string(v2::current_pid()) + "\n"), std::string::npos);

    const nlohmann::json info = json_of(run({"--json", "info", kid}));
    EXPECT_EQ(info["pid"], child.pid());
    // The program itself counts as the first entry, so two arguments make three and "two words"
    // stands at index 2.
    EXPECT_EQ(info["args"].size(), 3u);
    EXPECT_EQ(info["args"][2], "two words");
    EXPECT_NE(info["exe"].get<std::string>().find("kintral_test_child"), std::string::npos);
    EXPECT_TRUE(info["cwd"].is_string());
    EXPECT_EQ(info["parent"], v2::current_pid());
    EXPECT_TRUE(info["children"].empty());
}

TEST(Cli, EnvListsTheEntries) {
    kintral::system::error_code ec;
    // The child gets its environment when it starts, so the variable must be set before the child
    // is created. It can be removed right after, which keeps it out of children started by later
    // tests without changing this one's.
    kintral::process::v2::environment::detail::set("KINTRAL_CLI_MARK", "marked value", ec);
    kintral::test::child_process child;
    kintral::process::v2::environment::detail::unset("KINTRAL_CLI_MARK", ec);
    const std::string kid = std::to_string(child.pid());
    EXPECT_NE(run({"env", kid}).out.find("KINTRAL_CLI_MARK=marked value\n"), std::string::npos);
    const nlohmann::json env = json_of(run({"env", "--json", kid}));
    const auto& entries = env["env"];
    EXPECT_NE(std::find(entries.begin(), entries.end(), "KINTRAL_CLI_MARK=marked value"), entries.end());
}

TEST(Cli, TreeShowsChildrenBelowTheirParent) {
    kintral::test::child_process child;
    const std::string me = std::to_string(v2::current_pid());
    const std::string kid = std::to_string(child.pid());
    const outcome plain = run({"tree", me});
    EXPECT_EQ(plain.status, tool::exit_ok);
    // The requested root must open the output without indentation; its children then stand two
    // spaces deeper on lines of their own.
    EXPECT_EQ(plain.out.rfind(me + " ", 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find("\n  " + kid + " kintral_test_child"), std::string::npos) << plain.out;

    const nlohmann::json tree = json_of(run({"--json", "tree", me}));
    // One pid was asked for, so there is one root. ASSERT stops the test here, because the next
    // line reads element 0.
    ASSERT_EQ(tree["tree"].size(), 1u);
    const auto& children = tree["tree"][0]["children"];
    EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                            [&](const nlohmann::json& node) { return node["pid"] == child.pid(); }));

    // The whole tree holds this process somewhere below a root.
    EXPECT_NE(run({"tree"}).out.find(" " + kid + " kintral_test_child"), std::string::npos);
}

#if !defined(_WIN32)
// The kernel hands out the next pid after the one in ns_last_pid (root only).
bool steer_next_pid(v2::pid_type pid) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    // One less than the wanted pid, since the kernel continues after the number written: for 500
    // this writes 499.
    last << pid - 1;
    // Pushes the text to the kernel now. Without it the write would wait for the destructor, and a
    // refusal would come too late for the result below.
    last.flush();
    // Also false when the file could not be opened, as writes to a stream in a failed state do
    // nothing.
    return static_cast<bool>(last);
}
#endif

// The process ends between two parts of info and (where the test may steer
// pids) another takes its id: info must not show parts of both as one
// answer, and fails.
TEST(Cli, InfoOfAProcessThatEndsMidReadFails) {
    auto first = std::make_unique<kintral::test::child_process>(std::vector<std::string>{"sleep", "first"});
    const v2::pid_type pid = first->pid();
    std::unique_ptr<kintral::test::child_process> second;
    bool reused = false;
    // The hook lets the test act at the one moment that matters, after info has read some parts
    // and before it reads the rest. It captures by reference so that the replacement child
    // outlives the hook and still holds the id while info goes on reading.
    tool::between_info_reads = [&] {
        first->end();
#if !defined(_WIN32)
        if (steer_next_pid(pid)) {
            second = std::make_unique<kintral::test::child_process>(std::vector<std::string>{"sleep", "second"});
            // Steering is no guarantee: another process may start in between and take the number,
            // so the pid is compared.
            reused = second->pid() == pid;
        }
#endif
    };
    const outcome result = run({"info", std::to_string(pid)});
    // The hook refers to local variables of this test, so it must be gone before they are; a later
    // info would otherwise call into a dead scope.
    tool::between_info_reads = nullptr;
    EXPECT_EQ(result.status, tool::exit_failed) << result.out;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find("ended while it was read"), std::string::npos) << result.err;
    // The checks above hold with and without reuse, so a machine that does not allow steering
    // still tests the simpler case of a process that is merely gone. The note records which of the
    // two ran.
    if (!reused) std::cout << "[ note ] the id was not reused (needs root and a quiet machine)\n";
}

TEST(Cli, EnvEndsEntriesWithNulOnRequest) {
    kintral::system::error_code ec;
    // A line break inside the value makes the usual one-entry-per-line output ambiguous, which is
    // what the NUL option is for.
    kintral::process::v2::environment::detail::set("KINTRAL_CLI_LINES", "one\ntwo", ec);
    kintral::test::child_process child;
    kintral::process::v2::environment::detail::unset("KINTRAL_CLI_LINES", ec);
    const std::string kid = std::to_string(child.pid());
    for (const char* option : {"-0", "--null"}) {
        const outcome result = run({"env", option, kid});
        EXPECT_EQ(result.status, tool::exit_ok) << result.err;
        EXPECT_NE(result.out.find(std::string("\0KINTRAL_CLI_LINES=one\ntwo\0", 25)), std::string::npos) << option;
        // "one" has three characters, so the value's own break lies 3 past its start. Were any
        // earlier entry ended by a newline, the first break in the output would come sooner.
        EXPECT_EQ(result.out.find('\n'), result.out.find("one\ntwo") + 3) << "no line break but the value's";
    }
    EXPECT_NE(run({"env", kid}).out.find("\nKINTRAL_CLI_LINES=one\ntwo\n"), std::string::npos);
}

#if !defined(_WIN32)
// A process without a command line shows its kernel name in brackets, as ps.
TEST(Cli, TreeNamesKernelThreadsInBrackets) {
    std::ifstream stat("/proc/2/stat");
    std::string line;
    // In a container pid 2 may be missing or an ordinary process, so the name is checked before
    // the test relies on it.
    if (!std::getline(stat, line) || line.find("(kthreadd)") == std::string::npos) {
        GTEST_SKIP() << "kthreadd is not visible in this pid namespace";
    }
    const outcome result = run({"tree", "2"});
    EXPECT_EQ(result.status, tool::exit_ok);
    // Only the beginning is compared, since other kernel threads follow as children of kthreadd.
    EXPECT_EQ(result.out.rfind("2 [kthreadd]\n", 0), 0u) << result.out;
}
#endif

TEST(Cli, InspectionOfNoProcessFails) {
    const std::string id = std::to_string(kintral::test::unused_pid);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"info", id}, {"env", id}, {"tree", id}}) {
        const outcome result = run(command);
        EXPECT_EQ(result.status, tool::exit_failed) << command[0];
        // No half answer either: a heading or a bare root printed before the lookup failed would
        // show up here.
        EXPECT_TRUE(result.out.empty()) << command[0];
        EXPECT_EQ(result.err.rfind("kintral-proc: ", 0), 0u) << result.err;
    }
    EXPECT_EQ(run({"info", id}).err, "kintral-proc: no process has id " + id + "\n");
}

}  // namespace

namespace {

// run's statuses on every platform, with the helper program as the child
// (its output goes to the test's own streams).
TEST(Cli, RunExitsWithTheProgramsStatusOrItsOwn) {
    const std::string helper = kintral::test::helper_program_path();
    const std::string not_a_program = kintral::test::scratch_file("not-a-program.txt");
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // case uses it. It exists but is neither a program nor a directory, and serves for both 126
    // cases.
    std::ofstream(not_a_program) << "text\n";
    // Each row is a full command line and the status it must give. The program's own status passes
    // through (3, 0, 7); 124 means the time ran out, 125 that the tool refused its options, 126
    // that the program or directory was found but could not be used, 127 that no such program was
    // found.
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"run", "--", helper, "exit", "3"}, 3},
        {{"run", helper, "exit", "0"}, 0},
        {{"run", "--timeout", "0.2", helper, "sleep"}, 124},
        {{"run", "--timeout", "30", helper, "exit", "7"}, 7},
        {{"run", not_a_program}, 126},
        {{"run", "--cwd", not_a_program, helper, "exit", "0"}, 126},
        {{"run", "kintral-no-such-program"}, 127},
        {{"run", "--no-such-option", helper}, 125},
        {{"run", "--timeout", "0", helper, "exit", "5"}, 5},  // 0: no timeout, as GNU timeout reads it
        {{"run", "--timeout", "1s", helper, "exit", "6"}, 6},
        {{"run", "--timeout", "-1", helper}, 125},
        {{"run", "--unset", "A=B", helper}, 125},
        {{"run", "--env", "NOEQUALS", helper}, 125},
        {{"run"}, 125},
    };
    for (const auto& c : cases) {
        const outcome o = run(c.arguments);
        EXPECT_EQ(o.status, c.status) << c.arguments.back() << ": " << o.err;
        EXPECT_EQ(o.out, "");
        // From 125 up, the statuses in this table are the tool's own failures, and those must come
        // with a message. The helper's statuses are kept below that so the two cannot be confused.
        if (c.status >= 125) {
            EXPECT_FALSE(o.err.empty());
        }
    }
    std::remove(not_a_program.c_str());
}

// The words of one ps line: PID PPID USER S START(1 or 2 words) TIME RSS THR NAME COMMAND...
std::vector<std::string> words_of(const std::string& line) {
    // Splits at any run of blanks, so column padding disappears. As START may be one word or two,
    // only the words before it have a fixed index; what follows has to be searched for in the
    // line.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(Cli, PsShowsEveryProcessInItsColumns) {
    const kintral::test::child_process child;
    const outcome result = run({"ps"});
    ASSERT_EQ(result.status, tool::exit_ok) << result.err;
    std::istringstream lines(result.out);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(words_of(header), (std::vector<std::string>{"PID", "PPID", "USER", "S", "START", "TIME", "RSS", "THR",
                                                          "NAME", "COMMAND"}));
    bool child_seen = false;
    bool first = true;
    unsigned long last_pid = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = words_of(line);
        // Ten columns give at least ten words. ASSERT is needed because the words are read by
        // index below.
        ASSERT_GE(words.size(), 10u) << line;
        const unsigned long pid = std::stoul(words[0]);
        // The first row has nothing to be compared with. The starting value of last_pid could not
        // stand in for that: a list that begins with pid 0, as on Windows, would fail 0 > 0.
        if (!first) {
            EXPECT_GT(pid, last_pid) << "sorted by pid";
        }
        first = false;
        last_pid = pid;
        EXPECT_EQ(words[3].size(), 1u) << line;  // the state letter
        if (pid == child.pid()) {
            child_seen = true;
            EXPECT_EQ(std::stoul(words[1]), static_cast<unsigned long>(v2::current_pid())) << line;
            EXPECT_NE(line.find("kintral_test_child"), std::string::npos) << line;
        }
    }
    // Without this, an empty listing would pass, since the loop would have checked nothing.
    EXPECT_TRUE(child_seen);
}

TEST(Cli, PsSortsByEachKeyAndSpeaksJson) {
    // Gives the value a row is sorted by as one comparable type. cpu has no member of its own and
    // is the sum of user and system time; "name" is compared as text below and does not come
    // through here.
    const auto field_of = [](const nlohmann::json& row, const std::string& key) -> double {
        if (key == "cpu") return row["user_time"].get<double>() + row["system_time"].get<double>();
        if (key == "rss") return static_cast<double>(row["resident_bytes"].get<std::uint64_t>());
        if (key == "start") return row["start_time"].get<double>();
        return static_cast<double>(row["pid"].get<std::uint64_t>());
    };
    for (const std::string key : {"pid", "cpu", "rss", "start", "name"}) {
        SCOPED_TRACE(key);
        const outcome result = run({"--json", "ps", "--sort=" + key});
        ASSERT_EQ(result.status, tool::exit_ok) << result.err;
        const nlohmann::json table = nlohmann::json::parse(result.out);
        ASSERT_TRUE(table.is_array());
        // With fewer than two rows the order check below would compare nothing and pass.
        ASSERT_GT(table.size(), 1u);
        for (const char* member : {"pid", "parent", "name", "state", "start_time", "user_time", "system_time",
                                   "resident_bytes", "virtual_bytes", "threads", "priority", "user", "command"}) {
            EXPECT_TRUE(table[0].contains(member)) << member;
        }
        // Comparing each row with the one before it is enough to prove the whole order. Equal
        // neighbours are allowed, as several processes may share a name or a start time.
        for (std::size_t i = 1; i < table.size(); ++i) {
            if (key == "name") {
                EXPECT_LE(table[i - 1]["name"].get<std::string>(), table[i]["name"].get<std::string>());
            } else if (key == "cpu" || key == "rss") {  // largest first
                // The slack covers rounding in the sums: 0.1 + 0.2 gives slightly more than 0.3,
                // so a row with 0.3 + 0 placed before it would seem out of order without it.
                EXPECT_GE(field_of(table[i - 1], key) + 1e-9, field_of(table[i], key));  // sums of decimals
            } else {
                EXPECT_LE(field_of(table[i - 1], key), field_of(table[i], key));
            }
        }
    }
    EXPECT_EQ(run({"ps", "--sort=size"}).status, tool::exit_usage);
    EXPECT_EQ(run({"tree", "--sort=pid"}).status, tool::exit_usage);
}

TEST(Cli, PsOfAPidListShowsThoseAndFailsForAnUnknownOne) {
    const kintral::test::child_process child;
    const std::string own = std::to_string(v2::current_pid());
    const std::string kid = std::to_string(child.pid());
    // One unknown id makes the status a failure but does not hold back the rows of the others,
    // unlike info, which prints nothing when it fails.
    const outcome result = run({"ps", kid, "4294967281", own});
    EXPECT_EQ(result.status, tool::exit_failed);
    EXPECT_NE(result.err.find("no process has id 4294967281"), std::string::npos) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> pids;
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) pids.push_back(words_of(line).at(0));
    std::vector<std::string> expected{own, kid};
    // The rows come sorted by pid, not in the order asked for. The comparison must be numeric: as
    // text, "1000" would come before "999".
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); });
    EXPECT_EQ(pids, expected);
}

}  // namespace
