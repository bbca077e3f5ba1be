// What loading kintral_process does to a Windows process by itself: it
// starts Windows Sockets 2.2 once, and cleans it up once when unloaded, as
// its last unload action. It asks for no thread notifications.
#include <winsock2.h>
#include <windows.h>

#include <atomic>

namespace kintral::process::v2::detail {

namespace {

// Instances of the guard that counted themselves in; the first starts
// Windows Sockets, the last to leave cleans it up.
std::atomic<int> winsock_users{0};

class winsock_guard {
public:
    winsock_guard() noexcept {
        if (winsock_users.fetch_add(1) + 1 == 1) {
            WSADATA data;
            WSAStartup(MAKEWORD(2, 2), &data);  // a failed start does not fail the load
        }
    }
    winsock_guard(const winsock_guard&) = delete;
    winsock_guard& operator=(const winsock_guard&) = delete;
    ~winsock_guard() {
        if (winsock_users.fetch_sub(1) - 1 == 0) WSACleanup();
    }
};

// Made before every other static object of the library, so undone after
// every other one: the cleanup is the library's last unload action.
__attribute__((init_priority(101))) const winsock_guard winsock;

}  // namespace

}  // namespace kintral::process::v2::detail

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
