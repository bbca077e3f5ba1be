// The program that the launching tests start on Windows: each job shows the
// tests what the child was given (text as UTF-8).
//   args ARG...        each argument as "<length>:<bytes>\n" (the C runtime's splitting)
//   env NAME...        "NAME=value" or "NAME unset", a line each
//   cwd                the current directory
//   cat                stdin copied to stdout
//   spew BYTES         BYTES to stdout and to stderr, a chunk to each in turn
//   exit CODE          exits with CODE
//   handle VALUE       "open" when handle VALUE (decimal) is valid here, else "closed"
//   sleep              sleeps until ended
//   grandchild         starts itself to sleep (inheriting stdout), writes that
//                      process's id, then sleeps until ended
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text, std::size_t size) {
    if (size == 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), bytes, nullptr, nullptr);
    return out;
}

void write(HANDLE to, const std::string& text) {
    DWORD written = 0;
    if (!text.empty()) WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count < 2) return 100;
    const std::wstring job = words[1];
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (job == L"args") {
        std::string text;
        for (int i = 2; i < count; ++i) {
            const std::string word = utf8(words[i], wcslen(words[i]));
            text += std::to_string(word.size()) + ":" + word + "\n";
        }
        write(out, text);
        return 0;
    }
    if (job == L"env") {
        std::string text;
        for (int i = 2; i < count; ++i) {
            const DWORD size = GetEnvironmentVariableW(words[i], nullptr, 0);
            const std::string name = utf8(words[i], wcslen(words[i]));
            if (size == 0) {
                text += name + " unset\n";
                continue;
            }
            std::wstring value(size, L'\0');
            value.resize(GetEnvironmentVariableW(words[i], value.data(), size));
            text += name + "=" + utf8(value.data(), value.size()) + "\n";
        }
        write(out, text);
        return 0;
    }
    if (job == L"cwd") {
        wchar_t path[MAX_PATH * 2];
        const DWORD size = GetCurrentDirectoryW(MAX_PATH * 2, path);
        write(out, utf8(path, size) + "\n");
        return 0;
    }
    if (job == L"cat") {
        char buffer[65536];
        DWORD got = 0;
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) write(out, std::string(buffer, got));
        return 0;
    }
    if (job == L"spew" && count == 3) {
        long left = std::wcstol(words[2], nullptr, 10);
        const std::string o(65536, 'o');
        const std::string e(65536, 'e');
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(left < 65536 ? left : 65536);
            write(out, o.substr(0, n));
            write(err, e.substr(0, n));
            left -= static_cast<long>(n);
        }
        return 0;
    }
    if (job == L"exit" && count == 3) return static_cast<int>(std::wcstol(words[2], nullptr, 10));
    if (job == L"handle" && count == 3) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(words[2], nullptr, 10));
        DWORD flags = 0;
        write(out, GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open\n" : "closed\n");
        return 0;
    }
    if (job == L"sleep") {
        Sleep(INFINITE);
    }
    if (job == L"grandchild") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) return 101;
        write(out, std::to_string(started.dwProcessId) + "\n");
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        Sleep(INFINITE);
    }
    return 100;
}
