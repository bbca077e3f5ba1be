// The throw hook on x86 Windows. mingw-w64's i686 GCC throws unwind by DWARF
// tables and raise no exception that the vectored handler could see, so this
// library defines __cxa_throw, as it does on Linux: a module whose link
// line names the capture library before the C++ runtime (g++ puts the
// runtime last) binds its throws here. The hook records, then continues in
// the runtime's own __cxa_throw, found in the runtime DLL that this library
// itself imports. Throws of modules linked without the capture library go
// straight to the runtime and are not recorded.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include <kintral/stacktrace/export.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

#include "capture_backend.hpp"
#include "itanium_abi.hpp"

namespace kintral::stacktrace::impl {

namespace {

using cxa_throw_function = void (*)(void*, std::type_info*, void (*)(void*));

// Where a function that this library imports really lies: the address the
// compiler takes is that of the import thunk, "jmp dword ptr [slot]", whose
// slot the loader filled with the function's address.
const void* imported_function(const void* thunk) noexcept {
    const auto* code = static_cast<const unsigned char*>(thunk);
    if (code[0] != 0xFF || code[1] != 0x25) return thunk;
    const void* const* slot = nullptr;
    std::memcpy(&slot, code + 2, sizeof slot);
    return *slot;
}

// The runtime that this library imports __cxa_get_globals from is the one
// whose __cxa_throw every C++ module of the process shares (the shared
// libstdc++ is a requirement of mixing modules at all).
cxa_throw_function find_runtime_throw() noexcept {
    HMODULE runtime = nullptr;
    const auto* inside = static_cast<LPCWSTR>(imported_function(reinterpret_cast<const void*>(&__cxa_get_globals)));
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            inside, &runtime)) {
        runtime = GetModuleHandleW(L"libstdc++-6.dll");
    }
    if (runtime == nullptr) return nullptr;
    const FARPROC entry = GetProcAddress(runtime, "__cxa_throw");
    return reinterpret_cast<cxa_throw_function>(reinterpret_cast<void*>(entry));
}

const cxa_throw_function runtime_throw = find_runtime_throw();

}  // namespace

}  // namespace kintral::stacktrace::impl

// Out of line, like record_throw: the trace is cut at the thrower's frame,
// which the caller hands down.
extern "C" __attribute__((noinline)) void kintral_capture_before_throw(void* thrown, const void* thrower) noexcept {
    namespace impl = kintral::stacktrace::impl;
    impl::thread_capture_state* state = impl::this_thread_state();
    if (state == nullptr || !state->capture_stacktraces_at_throw) return;
    const auto object = reinterpret_cast<std::uintptr_t>(thrown);
    const impl::handled_exception handled = impl::exception_being_handled();
    if (impl::is_rethrow(object, handled)) return;
    impl::record_throw(*state, object, handled, impl::process_heap(),
                       kintral::stacktrace::detail::this_thread_frames::collect, thrower);
}

extern "C" [[noreturn]] KINTRAL_STACKTRACE_CAPTURE_DECL void __cxa_throw(void* thrown, std::type_info* type,
                                                                       void (*destroy)(void*)) {
    {
        // The hook runs inside the thrower's code: its last error stays.
        const DWORD last_error = GetLastError();
        kintral_capture_before_throw(thrown, __builtin_return_address(0));
        SetLastError(last_error);
    }
    if (kintral::stacktrace::impl::runtime_throw == nullptr) std::abort();  // no C++ runtime to throw with
    kintral::stacktrace::impl::runtime_throw(thrown, type, destroy);
    __builtin_unreachable();
}
