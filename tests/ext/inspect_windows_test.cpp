// The Windows reader beneath the accessors: its failure points and their
// locations, the calling process read through its own memory, and an
// executable path longer than the platform's classic 260 characters.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <kintral/process/v2/ext.hpp>

#include "child_process.hpp"
#include "test_child.hpp"
#include "test_values.hpp"

namespace {

namespace v2 = kintral::process::v2;
namespace ext = kintral::process::v2::ext;
using kintral::system::error_code;

TEST(ReaderWindows, ReadsTheCallingProcessThroughItsMemory) {
    error_code ec = kintral::test::earlier_failure();
    EXPECT_EQ(v2::detail::ext::cwd_cmd_from_proc(GetCurrentProcess(), 0, ec), std::wstring(GetCommandLineW()));
    wchar_t directory[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
    EXPECT_EQ(v2::detail::ext::cwd_cmd_from_proc(GetCurrentProcess(), 1, ec), std::wstring(directory, length));
    EXPECT_EQ(ec, kintral::test::earlier_failure());
}

TEST(ReaderWindows, FailuresCarryTheirSites) {
    struct failure_case {
        const char* name;
        std::wstring text;
        error_code ec;
        int value;
        const char* function;
    };
    error_code selector_ec, handle_ec, open_ec;
    const std::wstring selector_text = v2::detail::ext::cwd_cmd_from_proc(GetCurrentProcess(), 2, selector_ec);
    const std::wstring handle_text = v2::detail::ext::cwd_cmd_from_proc(kintral::test::bad_handle(), 0, handle_ec);
    EXPECT_EQ(v2::detail::ext::open_process_with_debug_privilege(kintral::test::unused_pid, open_ec), nullptr);
    const failure_case cases[] = {
        {"a selector beyond 0 and 1", selector_text, selector_ec, ERROR_INVALID_PARAMETER, "cwd_cmd_from_proc"},
        {"a handle of no process", handle_text, handle_ec, ERROR_INVALID_HANDLE, "cwd_cmd_from_proc"},
        {"an id of no process", L"", open_ec, ERROR_INVALID_PARAMETER, "open_process_with_debug_privilege"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.text.empty()) << c.name;
        EXPECT_EQ(c.ec.value(), c.value) << c.name;
        EXPECT_STREQ(c.ec.location().function_name(), c.function) << c.name;
        EXPECT_NE(std::string(c.ec.location().file_name()).find("ext/proc_info"), std::string::npos) << c.name;
    }
}

TEST(ReaderWindows, AccessorsNameTheirOwnSiteOrTheReaders) {
    const v2::native_handle_type no_process = kintral::test::bad_handle();
    error_code cwd_ec, cmd_ec, env_ec, exe_ec;
    EXPECT_TRUE(ext::cwd(no_process, cwd_ec).empty());
    EXPECT_EQ(ext::cmd(no_process, cmd_ec).argc(), 0);
    EXPECT_EQ(ext::env(no_process, env_ec).handle_, nullptr);
    EXPECT_TRUE(ext::exe(no_process, exe_ec).empty());
    // cwd records at its own site; cmd hands on the reader's code unchanged.
    EXPECT_STREQ(cwd_ec.location().function_name(), "cwd");
    EXPECT_STREQ(cmd_ec.location().function_name(), "cwd_cmd_from_proc");
    EXPECT_STREQ(env_ec.location().function_name(), "env");
    EXPECT_STREQ(exe_ec.location().function_name(), "exe");
    for (const error_code* ec : {&cmd_ec, &env_ec, &exe_ec}) EXPECT_EQ(ec->value(), ERROR_INVALID_HANDLE);
}

// A copy of the helper program under a directory path of about 330 characters.
class LongPathChild : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = std::wstring(L"\\\\?\\") + temp + L"kintral-long-" + std::to_wstring(GetCurrentProcessId());
        std::wstring directory = root_;
        CreateDirectoryW(directory.c_str(), nullptr);
        for (int level = 0; level < 6; ++level) {
            directory += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + level));
            ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
            directories_.push_back(directory);
        }
        program_ = directory + L"\\kintral_test_child.exe";
        const std::string helper = kintral::test::helper_program_path();
        ASSERT_TRUE(CopyFileW(std::wstring(helper.begin(), helper.end()).c_str(), program_.c_str(), FALSE));
        for (const char* runtime : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libgcc_s_dw2-1.dll",
                                    "libwinpthread-1.dll", "kintral_process.dll", "kintral_filesystem.dll"}) {
            const std::string from = helper.substr(0, helper.find_last_of("\\/") + 1) + runtime;
            const std::wstring name(runtime, runtime + std::strlen(runtime));
            CopyFileW(std::wstring(from.begin(), from.end()).c_str(), (directory + L"\\" + name).c_str(), FALSE);
        }
        std::wstring command_line = L"\"" + program_ + L"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process_));
        CloseHandle(process_.hThread);
    }
    void TearDown() override {
        if (process_.hProcess != nullptr) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, INFINITE);
            CloseHandle(process_.hProcess);
        }
        const std::wstring directory = directories_.empty() ? root_ : directories_.back();
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((directory + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) RemoveDirectoryW(it->c_str());
        RemoveDirectoryW(root_.c_str());
    }

    std::wstring root_;
    std::vector<std::wstring> directories_;
    std::wstring program_;
    PROCESS_INFORMATION process_{};
};

TEST_F(LongPathChild, ExeGivesTheWholeLongPath) {
    ASSERT_GT(program_.size(), 300u);
    error_code ec;
    const auto path = ext::exe(static_cast<v2::pid_type>(process_.dwProcessId), ec);
    ASSERT_FALSE(ec) << ec.what();
    const std::wstring expected = program_.substr(4);  // without the \\?\ prefix
    EXPECT_EQ(_wcsicmp(path.c_str(), expected.c_str()), 0) << path.native().size() << " characters";
}

}  // namespace
