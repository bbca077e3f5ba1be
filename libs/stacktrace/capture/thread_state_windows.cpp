// Per-thread capture state on Windows, in a TLS slot of the platform's own.
// mingw-w64 emulates thread_local: the first touch on a thread, and the
// registration of its destructor, allocate through the C runtime, which the
// hook must not do inside exception dispatch. So a thread started after the
// load gets its state from the process heap when it starts (the library's
// thread-attach notification) and loses it when it ends; a thread that
// existed before the load makes it on first use, from the process heap too.
#include <windows.h>

#include <cstdint>
#include <new>

#include "capture/capture_backend.hpp"
#include "capture/thread_state_windows.hpp"

namespace kintral::stacktrace::impl {

namespace {

DWORD state_slot = TLS_OUT_OF_INDEXES;

// Left in a thread's slot once its state is released: it records no more.
void* const released_marker = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1));

// Any value a caller stores through the flag of a thread without a state.
bool stateless_flag = true;

thread_capture_state* make_state() noexcept {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(thread_capture_state));
    if (memory == nullptr) return nullptr;
    auto* state = new (memory) thread_capture_state{};
    if (!TlsSetValue(state_slot, state)) {
        HeapFree(GetProcessHeap(), 0, memory);
        return nullptr;
    }
    return state;
}

}  // namespace

bool open_thread_states() noexcept {
    state_slot = TlsAlloc();
    return state_slot != TLS_OUT_OF_INDEXES;
}

void close_thread_states() noexcept {
    if (state_slot == TLS_OUT_OF_INDEXES) return;
    release_this_thread_state();
    TlsFree(state_slot);
    state_slot = TLS_OUT_OF_INDEXES;
}

void make_this_thread_state() noexcept {
    if (state_slot != TLS_OUT_OF_INDEXES && TlsGetValue(state_slot) == nullptr) make_state();
}

void release_this_thread_state() noexcept {
    if (state_slot == TLS_OUT_OF_INDEXES) return;
    void* value = TlsGetValue(state_slot);
    if (value == nullptr || value == released_marker) return;
    auto* state = static_cast<thread_capture_state*>(value);
    const heap process = process_heap();
    destroy_state(*state, process);
    TlsSetValue(state_slot, released_marker);
    HeapFree(process.context, 0, state);
}

thread_capture_state* this_thread_state() noexcept {
    if (state_slot == TLS_OUT_OF_INDEXES) return nullptr;
    void* value = TlsGetValue(state_slot);
    if (value == nullptr) return make_state();  // a thread that existed before the load
    return value == released_marker ? nullptr : static_cast<thread_capture_state*>(value);
}

bool* stateless_capture_flag() noexcept { return &stateless_flag; }

}  // namespace kintral::stacktrace::impl

// Threads that start or end while the library is loaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    namespace impl = kintral::stacktrace::impl;
    if (reason == DLL_THREAD_ATTACH) impl::make_this_thread_state();
    if (reason == DLL_THREAD_DETACH) impl::release_this_thread_state();
    return TRUE;
}
