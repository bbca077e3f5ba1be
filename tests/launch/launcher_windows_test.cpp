// Launch preparation on Windows: the attribute list and the handle list,
// tried with a real child that must inherit the listed handle and no other,
// and the environment block's hand-over.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <kintral/process/v2/command_line.hpp>
#include <kintral/process/v2/process_environment.hpp>
#include <kintral/process/v2/windows/default_launcher.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

namespace {

namespace v2 = kintral::process::v2;
using kintral::system::error_code;
using kintral::test::earlier_failure;

// Runs each sample through both the launcher's wide-character functions and the shared UTF-16
// length. The buffer gets exactly the announced length, so a full-size result shows that no room
// for a terminator is needed.
TEST(Launcher, EscapingIsTheSharedRules) {
    for (const wchar_t* argument : {L"", L"a b", L"x\\\"y", L"tail\\ \\\\"}) {
        const std::wstring text = argument;
        // wchar_t is 16 bits on Windows, so copying unit by unit keeps the text the same.
        const std::u16string same(text.begin(), text.end());
        std::wstring out(v2::windows::default_launcher::escaped_argv_length(text), L'#');
        EXPECT_EQ(out.size(), v2::command_line::escaped_argv_length(same));
        EXPECT_EQ(v2::windows::default_launcher::escape_argv_string(out.data(), out.size(), text), out.size());
        // One character too few gives 0, not a cut-off argument, so a caller can tell failure by
        // the returned length.
        EXPECT_EQ(v2::windows::default_launcher::escape_argv_string(out.data(), out.size() - 1, text), 0u);
    }
}

// The first call makes the list and the second returns the same pointer. The startup info and the
// owner must both refer to that one list, or a launch would use different attributes from those
// set.
TEST(Launcher, AttributeListIsMadeOnce) {
    v2::windows::default_launcher launcher;
    error_code ec;
    LPPROC_THREAD_ATTRIBUTE_LIST list = launcher.get_thread_attribute_list(ec);
    ASSERT_NE(list, nullptr) << ec.what();
    EXPECT_EQ(launcher.get_thread_attribute_list(ec), list);
    EXPECT_EQ(launcher.extended_startup_info.lpAttributeList, list);
    EXPECT_EQ(launcher.attribute_list_owner.get(), list);
    EXPECT_FALSE(ec);
}

// Only neighbours are compared: {a, a, b, a} becomes a, b, a in the first three places, and the
// last a survives because b stands between. The fourth place is left over and not checked.
TEST(Launcher, HandleListCollapsesAdjacentRepeats) {
    const HANDLE a = GetCurrentProcess();
    const HANDLE b = GetStdHandle(STD_OUTPUT_HANDLE);
    v2::windows::default_launcher launcher;
    launcher.handle_list = {a, a, b, a};
    error_code ec;
    launcher.set_handle_list(ec);
    ASSERT_EQ(launcher.handle_list.size(), 4u);  // the stored length stays
    EXPECT_EQ(launcher.handle_list[0], a);
    EXPECT_EQ(launcher.handle_list[1], b);
    EXPECT_EQ(launcher.handle_list[2], a);
}

// With ec already failed on entry, set_handle_list still makes the attribute list but leaves both
// ec and the repeated pair as they were.
TEST(Launcher, EarlierFailureStopsBeforeTheUpdate) {
    v2::windows::default_launcher launcher;
    launcher.handle_list = {GetCurrentProcess(), GetCurrentProcess()};
    error_code ec = earlier_failure();
    launcher.set_handle_list(ec);
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_NE(launcher.extended_startup_info.lpAttributeList, nullptr);  // made all the same
    EXPECT_EQ(launcher.handle_list[1], GetCurrentProcess());            // not collapsed: no update
}

// A scratch file opened for writing through an inheritable handle.
class inheritable_file {
public:
    explicit inheritable_file(const std::string& name) : path_(kintral::test::scratch_file(name)) {
        // TRUE makes the handle inheritable. Without it the child could not get it even when
        // listed, and the test of the handle list would prove nothing.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // FILE_SHARE_READ lets contents() open the file while this handle is still open.
        // CREATE_ALWAYS empties a file left by an earlier run, so old bytes cannot count as the
        // child's output.
        handle_ = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~inheritable_file() {
        // Close comes first: the handle was opened without FILE_SHARE_DELETE, so deleting while it
        // is open would fail.
        CloseHandle(handle_);
        DeleteFileA(path_.c_str());
    }
    HANDLE handle() const { return handle_; }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
    HANDLE handle_;
};

std::wstring helper_program() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring program(path, length);
    // Keeps the directory with its separator: C:\t\x.exe gives C:\t\kintral_test_child.exe. With
    // no separator, npos + 1 wraps to 0 and the bare name is left.
    return program.substr(0, program.find_last_of(L"\\/") + 1) + L"kintral_test_child.exe";
}

// Hex digits without a prefix, so handle 0x1a4 becomes "1a4". An inherited handle has the same
// value in the child, which is why passing the number is enough.
std::wstring hex(HANDLE handle) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

// Both files are inheritable and the launch allows inheritance, so only the handle list can keep
// the second one out of the child.
TEST(Launcher, ChildInheritsOnlyTheListedHandle) {
    const inheritable_file listed("kintral-listed.txt");
    const inheritable_file unlisted("kintral-unlisted.txt");
    ASSERT_NE(listed.handle(), INVALID_HANDLE_VALUE);
    ASSERT_NE(unlisted.handle(), INVALID_HANDLE_VALUE);

    v2::windows::default_launcher launcher;
    launcher.handle_list = {listed.handle()};
    error_code ec;
    launcher.set_handle_list(ec);
    ASSERT_FALSE(ec) << ec.what();

    const std::wstring program = helper_program();
    // CreateProcessW may write into the command line, so it needs a modifiable string. The quotes
    // keep a program path with spaces as one argument.
    std::wstring command_line = L"\"" + program + L"\" write-handles " + hex(listed.handle()) + L" " +
                                hex(unlisted.handle());
    PROCESS_INFORMATION created{};
    // Inheritance must be TRUE for a handle list to work, and EXTENDED_STARTUPINFO_PRESENT makes
    // Windows read the attribute list behind the plain STARTUPINFO.
    ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               launcher.launch_flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                               &launcher.extended_startup_info.StartupInfo, &created))
        << GetLastError();
    CloseHandle(created.hThread);
    const kintral::test::scoped_handle child(created.hProcess);
    // The files are read only after the child has ended, so its writes are complete. The limit of
    // 30 seconds turns a hung child into a failure.
    ASSERT_EQ(WaitForSingleObject(created.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exit_code = 1;
    GetExitCodeProcess(created.hProcess, &exit_code);
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(listed.contents(), "x");
    EXPECT_EQ(unlisted.contents(), "");
}

TEST(Launcher, EnvironmentBlockIsHandedOverWhenUsable) {
    v2::process_environment environment;
    environment.entries = {L"A=1", L"B=two"};
    environment.build_block();
    // The explicit 11 is needed because the text holds zeros: 3 + 1 for A=1, 5 + 1 for B=two, and
    // 1 more to end the block.
    EXPECT_EQ(std::wstring(environment.wide_block.begin(), environment.wide_block.end()),
              std::wstring(L"A=1\0B=two\0\0", 11));

    v2::windows::default_launcher launcher;
    launcher.launch_flags = CREATE_NEW_CONSOLE;
    EXPECT_FALSE(environment.do_setup(launcher));
    // The Unicode flag is added to the caller's flags, not put in their place.
    EXPECT_EQ(launcher.launch_flags, static_cast<DWORD>(CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT));
    // The launcher gets a pointer into wide_block, not a copy, so the environment must outlive the
    // launch and stay unchanged until then.
    EXPECT_EQ(launcher.environment_block, environment.wide_block.data());

    v2::windows::default_launcher untouched;
    v2::process_environment empty;
    EXPECT_FALSE(empty.do_setup(untouched));
    // The copy still has a filled block, yet build_error wins: do_setup returns it and hands
    // nothing over.
    v2::process_environment failed = environment;
    failed.build_error = earlier_failure();
    EXPECT_EQ(failed.do_setup(untouched), earlier_failure());
    EXPECT_EQ(untouched.launch_flags, 0u);
    EXPECT_EQ(untouched.environment_block, nullptr);
}

}  // namespace
