// A process to take the stacks of: its main thread ("stacks-main") blocked
// three calls deep in pause, a second ("stacks-reader") two calls deep in a
// read of a pipe nobody writes. "ready" on stdout once both are there.
//   stacks_child [sleep MS]   the main thread sleeps MS ms instead, then writes "woke"
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

#if defined(_WIN32)
HANDLE never_written = nullptr;  // the reading end

bool make_pipe() {
    HANDLE write_end = nullptr;
    return CreatePipe(&never_written, &write_end, nullptr, 0) != FALSE;
}
void block_in_read() {
    char byte;
    DWORD got = 0;
    ReadFile(never_written, &byte, 1, &got, nullptr);
}
void block_for_ever() { Sleep(INFINITE); }
void sleep_ms(long ms) { Sleep(static_cast<DWORD>(ms)); }
void name_this_thread(const wchar_t* name) {
    using set_description = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const auto set = reinterpret_cast<set_description>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr) set(GetCurrentThread(), name);
}
#define THREAD_NAME(text) L##text
#else
int never_written[2];

bool make_pipe() { return pipe(never_written) == 0; }
void block_in_read() {
    char byte;
    (void)!read(never_written[0], &byte, 1);
}
void block_for_ever() {
    for (;;) pause();
}
void sleep_ms(long ms) {
    const timespec pause_for{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause_for, nullptr);
}
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }
#define THREAD_NAME(text) text
#endif

extern "C" __attribute__((noipa)) void g2() { block_in_read(); }
extern "C" __attribute__((noipa)) void g1() {
    g2();
    asm volatile("" ::: "memory");
}

extern "C" __attribute__((noipa)) void f3(long sleep_for_ms) {
    if (sleep_for_ms > 0) {
        sleep_ms(sleep_for_ms);
        std::printf("woke\n");
        std::fflush(stdout);
    }
    block_for_ever();
}
extern "C" __attribute__((noipa)) void f2(long sleep_ms) {
    f3(sleep_ms);
    asm volatile("" ::: "memory");
}
extern "C" __attribute__((noipa)) void f1(long sleep_ms) {
    f2(sleep_ms);
    asm volatile("" ::: "memory");
}

}  // namespace

int main(int argc, char** argv) {
    const long sleep_for = argc > 2 && std::strcmp(argv[1], "sleep") == 0 ? std::atol(argv[2]) : 0;
    if (!make_pipe()) return 1;
    name_this_thread(THREAD_NAME("stacks-main"));
    std::thread reader([] {
        name_this_thread(THREAD_NAME("stacks-reader"));
        g1();
    });
    sleep_ms(50);  // both threads where they block
    std::printf("ready\n");
    std::fflush(stdout);
    f1(sleep_for);
    reader.join();
}
