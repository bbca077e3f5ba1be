// Loading kintral_process starts Windows Sockets for the process; unloading
// it cleans them up again. This program does not link the library: it loads
// and unloads it itself.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

namespace {

// A socket made without this program ever calling WSAStartup.
int socket_error() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    closesocket(s);
    return 0;
}

TEST(WinsockLoad, LoadingStartsSocketsAndUnloadingStopsThem) {
    EXPECT_EQ(socket_error(), WSANOTINITIALISED);
    const HMODULE library = LoadLibraryW(L"kintral_process.dll");
    ASSERT_NE(library, nullptr) << GetLastError();
    EXPECT_EQ(socket_error(), 0);
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_EQ(GetModuleHandleW(L"kintral_process.dll"), nullptr);
    EXPECT_EQ(socket_error(), WSANOTINITIALISED);
}

}  // namespace
