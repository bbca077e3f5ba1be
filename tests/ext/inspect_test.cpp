// Inspecting real processes through the library's exports, on every
// platform: a child started with a known command line, directory and
// environment; the calling process; processes that do not exist; shells
// made from text; environment views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <kintral/process/v2/environment.hpp>
#include <kintral/process/v2/ext.hpp>
#include <kintral/system/system_error.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace v2 = kintral::process::v2;
namespace ext = kintral::process::v2::ext;
using kintral::system::error_code;
using kintral::test::earlier_failure;

#if defined(_WIN32)
// Windows opens a process by its id, so an unused id shows up as a rejected parameter. The tests
// below compare against this constant on both platforms.
constexpr int no_such_process = ERROR_INVALID_PARAMETER;  // what opening an unused id gives
#define NATIVE(text) L##text
#else
constexpr int no_such_process = ESRCH;
#define NATIVE(text) text
#endif

using native_string = v2::shell::string_type;

// Converts character by character, without decoding. That is right for the ASCII texts used here;
// on Windows a multi-byte UTF-8 character would become several wrong wide characters.
native_string native(const std::string& text) { return native_string(text.begin(), text.end()); }

// Resolves links and relative parts, so that two spellings of one place compare equal, for
// instance when the temporary directory is reached through a link. The path must exist at the time
// of the call, because std::filesystem::canonical throws otherwise.
kintral::filesystem::path canonical_of(const std::filesystem::path& path) {
    return kintral::filesystem::path(std::filesystem::canonical(path));
}

// Copies every word into a string of its own, so the result does not depend on the shell's
// lifetime.
std::vector<native_string> arguments_of(const v2::shell& line) { return {line.begin(), line.end()}; }

// Walks the view with its own iterators and copies each entry, so these tests exercise the
// iteration as well as the contents.
std::vector<native_string> entries_of(const ext::env_view& view) {
    std::vector<native_string> entries;
    for (auto entry : view) entries.emplace_back(entry);
    return entries;
}

bool holds(const std::vector<native_string>& entries, const native_string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// A child of the helper program with a directory and a variable of its own.
class InspectChild : public ::testing::Test {
protected:
    // The variable is set in this process, the child is started and inherits it, and then it is
    // unset again. The order matters: a child started before the set would lack the mark.
    void SetUp() override {
        // The process id in the directory name and in the mark keeps test programs that run at the
        // same time apart.
        directory_ = std::filesystem::temp_directory_path() /
                     ("kintral-inspect-" + std::to_string(v2::current_pid()));
        std::filesystem::create_directories(directory_);
        marker_ = "kintral-" + std::to_string(v2::current_pid());
        error_code ec;
        v2::environment::detail::set("KINTRAL_INSPECT_MARK", marker_.c_str(), ec);  // inherited
        ASSERT_FALSE(ec);
        // "two words" holds a space on purpose: it must come back as one argument. With the
        // program itself in front, these three arguments make the four that the tests expect.
        child_ = std::make_unique<kintral::test::child_process>(
            std::vector<std::string>{"sleep", "two words", "x"}, kintral::test::child_options{.new_process_group = false, .working_directory = directory_.string()});
        v2::environment::detail::unset("KINTRAL_INSPECT_MARK", ec);
    }
    void TearDown() override {
        // The child is released before its directory is deleted, since Windows does not remove a
        // directory that a running process has as its current one. The pointer is null if SetUp
        // stopped early, and reset accepts that.
        child_.reset();
        std::error_code ignored;
        // This overload reports through the error code, so a failed clean-up neither throws nor
        // fails the test.
        std::filesystem::remove_all(directory_, ignored);
    }

    std::filesystem::path directory_;
    // The value of the variable that the child inherits; AnswersByIdAndByHandle looks for the
    // whole NAME=value entry.
    std::string marker_;
    std::unique_ptr<kintral::test::child_process> child_;
};

TEST_F(InspectChild, AnswersByIdAndByHandle) {
    const native_string mark = native("KINTRAL_INSPECT_MARK=" + marker_);
    for (const bool by_handle : {false, true}) {
        SCOPED_TRACE(by_handle ? "by handle" : "by id");
        // Starts from an error that is already set. A successful call must leave it alone, neither
        // clearing nor replacing it, which the last check of the loop confirms.
        error_code ec = earlier_failure();
        const v2::shell line = by_handle ? ext::cmd(child_->handle(), ec) : ext::cmd(child_->pid(), ec);
        const auto arguments = arguments_of(line);
        // Stops the test here on a wrong count, because the lines below index up to arguments[3].
        ASSERT_EQ(arguments.size(), 4u);
        EXPECT_EQ(canonical_of(arguments[0]), canonical_of(kintral::test::helper_program_path()));
        EXPECT_EQ(arguments[1], NATIVE("sleep"));
        EXPECT_EQ(arguments[2], NATIVE("two words"));
        EXPECT_EQ(arguments[3], NATIVE("x"));
        // args() is the unsplit text. The two words must still stand next to each other in it,
        // whatever quoting surrounds them.
        EXPECT_NE(native_string(line.args()).find(NATIVE("two words")), native_string::npos);

        const auto directory = by_handle ? ext::cwd(child_->handle(), ec) : ext::cwd(child_->pid(), ec);
        // Only the expected side is made canonical, so cwd has to return a canonical path by
        // itself. The same holds for exe below.
        EXPECT_EQ(directory, canonical_of(directory_));
        const auto program = by_handle ? ext::exe(child_->handle(), ec) : ext::exe(child_->pid(), ec);
        EXPECT_EQ(program, canonical_of(kintral::test::helper_program_path()));
        const auto view = by_handle ? ext::env(child_->handle(), ec) : ext::env(child_->pid(), ec);
        // Looks for one entry instead of comparing the whole block, since the child also inherits
        // the rest of this process's environment.
        EXPECT_TRUE(holds(entries_of(view), mark));
        // Every call succeeded: the failure the caller held is still there.
        EXPECT_EQ(ec, earlier_failure());
    }
}

// The overloads without an error code throw on failure. Ids and handles alternate here, so both
// kinds of argument are used.
TEST_F(InspectChild, ThrowingFormsGiveTheSameAnswers) {
    EXPECT_EQ(ext::cmd(child_->pid()).argc(), 4);
    EXPECT_EQ(ext::cwd(child_->handle()), canonical_of(directory_));
    EXPECT_EQ(ext::exe(child_->pid()), canonical_of(kintral::test::helper_program_path()));
    EXPECT_FALSE(ext::env(child_->handle()).empty());
}

TEST_F(InspectChild, AnEndedProcessIsAFailureNotAnEmptyAnswer) {
    // A handle of our own: the child's goes when it is ended.
    error_code ec;
    // Must be opened while the child still runs, because afterwards its id may no longer lead to
    // it. scoped_handle then keeps this handle for the three reads that follow.
    const kintral::test::scoped_handle held(
        kintral::process::v2::detail::ext::open_process_with_debug_privilege(child_->pid(), ec));
    ASSERT_FALSE(ec);
    child_->end();
    error_code cmd_ec, env_ec, cwd_ec;
    EXPECT_EQ(ext::cmd(held.get(), cmd_ec).argc(), 0);
    EXPECT_TRUE(cmd_ec.failed());
    // A null handle_ marks a failed read. An environment that was read but has no entries also
    // reports empty(), so empty() alone could not tell the two apart.
    EXPECT_EQ(ext::env(held.get(), env_ec).handle_, nullptr);
    EXPECT_TRUE(env_ec.failed());
    EXPECT_TRUE(ext::cwd(held.get(), cwd_ec).empty());
    EXPECT_TRUE(cwd_ec.failed());
}

TEST(Inspect, TheCallingProcessReadsItself) {
    const v2::pid_type self = v2::current_pid();
    error_code ec;
    EXPECT_EQ(ext::cwd(self, ec), canonical_of(std::filesystem::current_path()));
    const v2::shell line = ext::cmd(self, ec);
    ASSERT_GE(line.argc(), 1);
    const auto program = ext::exe(self, ec);
    // argv[0] is resolved against the current directory, so the test program has to be started by
    // a path that is valid from there.
    EXPECT_EQ(canonical_of(line.argv()[0]), program);
    EXPECT_FALSE(ext::env(self, ec).empty());
    // One error code serves all the calls and is checked once at the end. That is enough because a
    // success does not clear an error left by an earlier call.
    EXPECT_FALSE(ec);
}

TEST(Inspect, AnUnusedIdFailsInEveryAccessor) {
    const v2::pid_type pid = kintral::test::unused_pid;
    error_code cmd_ec, cwd_ec, exe_ec, env_ec;
    EXPECT_EQ(ext::cmd(pid, cmd_ec).argc(), 0);
    EXPECT_TRUE(ext::cwd(pid, cwd_ec).empty());
    EXPECT_TRUE(ext::exe(pid, exe_ec).empty());
    EXPECT_EQ(ext::env(pid, env_ec).handle_, nullptr);
    // Each accessor has its own error code, so one failure cannot stand in for another. The
    // location is asserted because it is read just after the loop.
    for (const error_code* ec : {&cmd_ec, &cwd_ec, &exe_ec, &env_ec}) {
        EXPECT_EQ(ec->value(), no_such_process);
        EXPECT_EQ(ec->category(), kintral::system::system_category());
        ASSERT_TRUE(ec->has_location());
    }
    EXPECT_STREQ(cmd_ec.location().function_name(), "cmd");
    EXPECT_STREQ(env_ec.location().function_name(), "env");
    try {
        // Without an error code the same failure is thrown. If nothing is thrown, FAIL ends the
        // test.
        ext::cmd(pid);
        FAIL() << "cmd of an unused id returned";
    } catch (const kintral::system::system_error& error) {
        EXPECT_EQ(error.code().value(), no_such_process);
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the accessor's name.
        EXPECT_EQ(std::string(error.what()).rfind("cmd: ", 0), 0u) << error.what();
    }
}

TEST(Shell, SplitsACallersText) {
    const v2::shell line(NATIVE("prog \"two words\" x"));
    EXPECT_EQ(arguments_of(line), (std::vector<native_string>{NATIVE("prog"), NATIVE("two words"), NATIVE("x")}));
    // Splitting does not alter the source: the words lose their quotes, while args() still has
    // them.
    EXPECT_EQ(native_string(line.args()), NATIVE("prog \"two words\" x"));
}

TEST(Shell, MovingKeepsTheTextAndTheSplit) {
    v2::shell first(NATIVE("a b"));  // short: the text lives inside the string object
    // Moving a short string copies its characters into the new object, so a pointer into the old
    // one would be left behind. A long string hands over its heap buffer and would hide such a
    // mistake.
    v2::shell second(std::move(first));
    EXPECT_EQ(native_string(second.args()), NATIVE("a b"));
    EXPECT_EQ(second.argc(), 2);
    EXPECT_EQ(native_string(first.args()), NATIVE(""));
    EXPECT_EQ(first.argc(), 0);
    // Moves back into the emptied object, so assignment to a moved-from shell is covered too.
    first = std::move(second);
    EXPECT_EQ(native_string(first.args()), NATIVE("a b"));
    EXPECT_EQ(arguments_of(first), (std::vector<native_string>{NATIVE("a"), NATIVE("b")}));
}

// No command line can carry a NUL: a text holding one is refused, not
// split up to the NUL (which would drop the unclosed quote after it).
TEST(Shell, TextHoldingANulIsRefused) {
    // The explicit count is needed, since construction from the pointer alone would stop at the
    // first NUL. The 14 is made of 13 written characters and the literal's terminator.
    const native_string text(NATIVE("ls\0 'unclosed"), 14);
    ASSERT_EQ(text.size(), 14u);
    try {
        v2::shell line(text);
        FAIL() << "split a text with a NUL inside into " << line.argc() << " words";
    } catch (const kintral::system::system_error& error) {
#if defined(_WIN32)
        EXPECT_EQ(error.code().value(), ERROR_INVALID_PARAMETER);
#else
        EXPECT_EQ(error.code().value(), EINVAL);
#endif
        EXPECT_STREQ(error.code().location().function_name(), "parse_");
    }
}

TEST(Shell, TheEmptyShellHasNoArguments) {
    const v2::shell empty;
    EXPECT_EQ(native_string(empty.args()), NATIVE(""));
    EXPECT_EQ(empty.argc(), 0);
    // With no words, begin and end must agree, so a loop over an empty shell does not run at all.
    EXPECT_EQ(empty.begin(), empty.end());
    // The very category whose codes the library's get_last_error produces.
    EXPECT_EQ(&v2::get_shell_category(), &v2::detail::get_last_error().category());
}

#if defined(_WIN32)
// CommandLineToArgvW behaves this way: for an empty string it gives the path of the running
// program instead of no words. A default-constructed shell, by contrast, has none.
TEST(Shell, AnEmptyTextSplitsIntoTheProgramsPath) {
    const v2::shell line(L"");
    ASSERT_EQ(line.argc(), 1);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_STREQ(line.argv()[0], self);
}
#else
TEST(Shell, UnclosedQuotesAreRefused) {
    try {
        v2::shell line("prog 'unclosed");
        FAIL() << "split an unclosed quote";
    } catch (const kintral::system::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
        EXPECT_STREQ(error.code().location().function_name(), "parse_");
        // The message starts with "shell::parse: ", while the recorded location names the function
        // parse_, so the two are checked separately.
        EXPECT_EQ(std::string(error.what()).rfind("shell::parse: ", 0), 0u);
    }
}

// The variable, the backquotes and the star come through as plain characters: the text is split
// into words but never run through a shell.
TEST(Shell, NothingIsExpanded) {
    const v2::shell line("echo $HOME `id` *");
    EXPECT_EQ(arguments_of(line), (std::vector<native_string>{"echo", "$HOME", "`id`", "*"}));
}
#endif

TEST(EnvView, EmptyViewsWalkNothing) {
    const ext::env_view null_view;
    EXPECT_EQ(null_view.begin(), null_view.end());
    EXPECT_TRUE(null_view.empty());
    ext::env_view no_entries;
    // The empty braces set both characters to NUL, so the block ends at once. Unlike null_view,
    // this view has a non-null handle_.
    no_entries.handle_.reset(new ext::env_view::char_type[2]{});
    EXPECT_EQ(no_entries.begin(), no_entries.end());
    EXPECT_TRUE(no_entries.empty());
}

TEST(EnvView, WalksEntriesInBlockOrder) {
    // An entry may begin with "=", as Windows writes its per-drive directories, so neither the
    // first "=" nor an empty name may end the walk.
    static constexpr v2::shell::char_type text[] = NATIVE("A=1\0B=two words\0=C:=C:\\\0");
    // std::size counts the literal's terminator: 4 + 12 + 8 characters for the three entries with
    // their NULs, and 1 more to close the block, 25 in all.
    const native_string block(text, std::size(text));  // the literal's own NUL ends the block
    ext::env_view view;
    view.handle_.reset(new ext::env_view::char_type[block.size()]);
    std::copy(block.begin(), block.end(), view.handle_.get());
    EXPECT_EQ(entries_of(view), (std::vector<native_string>{NATIVE("A=1"), NATIVE("B=two words"), NATIVE("=C:=C:\\")}));
}

}  // namespace
