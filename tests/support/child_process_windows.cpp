/*
 * Starts the helper suspended, creates the event named after its pid, resumes it and waits until
 * it sets the event or ends. The process handle stays open for handle(), wait_for_exit and end(),
 * while the thread handle is closed once the thread has been resumed. The running_ flag lets end()
 * terminate the child and close the handle once, so handle() must not be used after that.
 */
#include "child_process.hpp"
#include "test_child.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace kintral::test {

namespace {

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the helper's arguments are ASCII
}

std::wstring helper_path() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A path that does not fit is cut and reported with the buffer's full size, so that length
    // counts as a failure too.
    if (length == 0 || length == MAX_PATH) throw std::runtime_error("cannot locate the test program");
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kintral_test_child.exe";
}

}  // namespace

child_process::child_process(const std::vector<std::string>& arguments, child_options options) {
    const std::wstring program = helper_path();
    std::wstring command_line = L"\"" + program + L"\"";
    // Quotes keep an argument with spaces whole: {"exit", "3"} adds "exit" "3" after the quoted
    // program path.
    for (const std::string& argument : arguments) command_line += L" \"" + widen(argument) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    // Started suspended, so that the event it sets once it runs exists first.
    const DWORD flags = CREATE_SUSPENDED | (options.new_process_group ? CREATE_NEW_PROCESS_GROUP : 0);
    const std::wstring directory = widen(options.working_directory);
    // CreateProcessW may write into the command line, so it gets a mutable buffer. A null
    // directory means the parent's own.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &created)) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    }
    handle_ = created.hProcess;
    pid_ = created.dwProcessId;
    running_ = true;
    // Manual reset: the event stays set even if the helper sets it before the wait below begins.
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, started_event_name(pid_).c_str());
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    if (started != nullptr) {
        // The helper's main has run, or the helper ended before it could say so.
        const HANDLE either[] = {started, handle_};
        // The result is not looked at: after 20 seconds the constructor returns all the same.
        WaitForMultipleObjects(2, either, FALSE, 20000);
        CloseHandle(started);
    }
}

child_process::~child_process() { end(); }

bool child_process::wait_for_exit(std::chrono::milliseconds timeout) const {
    return WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void child_process::end() {
    if (!running_) return;
    running_ = false;
    // TerminateProcess only starts the ending, so the wait must follow before the child is surely
    // gone. For a child that has already ended the wait returns at once.
    TerminateProcess(handle_, 1);
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
}

scoped_handle::~scoped_handle() {
    // Both null and INVALID_HANDLE_VALUE stand for no handle here.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

process::v2::native_handle_type bad_handle() { return nullptr; }

std::string helper_program_path() {
    const std::wstring path = helper_path();
    return std::string(path.begin(), path.end());  // build folders have ASCII names
}

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string scratch_file(const std::string& name) {
    char folder[MAX_PATH];
    // The folder comes back with a trailing backslash, so none is added.
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "kintral-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

void set_last_error(int value) { SetLastError(static_cast<DWORD>(value)); }

std::string raw_system_message(int value) {
    wchar_t* wide = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in `wide`, hence the
    // cast; LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 in the text, as no
    // arguments are given.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(value), 0x400, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    if (length == 0) return {};
    std::string text;
    for (DWORD i = 0; i < length; ++i) text += static_cast<char>(wide[i]);  // English ASCII text
    LocalFree(wide);
    return text;
}

}  // namespace kintral::test
