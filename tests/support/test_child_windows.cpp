// Windows jobs of the test helper:
//   window     opens a top-level window and runs its message loop; exits 0
//              once the window is closed
//   ctrl-c     accepts Ctrl-C (a new process group ignores it by default),
//              then sleeps; the default handler ends it
//   write-handles H...  writes "x" through each handle value H (hexadecimal)
//              that it may have inherited; failures are ignored
//   false-environment-size SIZE PATH  writes SIZE (hexadecimal) as its own
//              EnvironmentSize, makes the file PATH, then sleeps
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "test_child.hpp"

namespace kintral::test {

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);  // WM_CLOSE: DestroyWindow, result 0
}

int run_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"kintral_test_child";
    if (RegisterClassW(&window_class) == 0) return 3;
    const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"kintral test child",
                                        WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                        window_class.hInstance, nullptr);
    if (window == nullptr) return 4;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

int run_ctrl_c() {
    SetConsoleCtrlHandler(nullptr, FALSE);
    for (;;) Sleep(1000);
}

int run_write_handles(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[i], nullptr, 16));
        DWORD written = 0;
        WriteFile(reinterpret_cast<HANDLE>(value), "x", 1, &written, nullptr);
    }
    return 0;
}

// A plain write to its own process-parameters record, as any process may
// make. EnvironmentSize lies at 0x3F0 (64-bit) or 0x290 (32-bit).
int run_false_environment_size(const char* size_text, const char* path) {
    const auto size = static_cast<SIZE_T>(std::strtoull(size_text, nullptr, 16));
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
        return 6;
    }
    auto* parameters = reinterpret_cast<unsigned char*>(basic.PebBaseAddress->ProcessParameters);
    std::memcpy(parameters + (sizeof(void*) == 8 ? 0x3F0 : 0x290), &size, sizeof size);
    const HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 5;
    CloseHandle(marker);
    for (;;) Sleep(1000);
}

}  // namespace

void announce_started() {
    const std::string name = started_event_name(GetCurrentProcessId());
    if (HANDLE started = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
        SetEvent(started);
        CloseHandle(started);
    }
}

int run_platform_job(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "write-handles") == 0) return run_write_handles(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "window") == 0) return run_window();
    if (argc == 2 && std::strcmp(argv[1], "ctrl-c") == 0) return run_ctrl_c();
    if (argc == 4 && std::strcmp(argv[1], "false-environment-size") == 0) {
        return run_false_environment_size(argv[2], argv[3]);
    }
    return child_usage_status;
}

}  // namespace kintral::test
