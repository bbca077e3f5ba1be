// The throw hooks on x86 Windows. mingw-w64's i686 GCC throws unwind by
// DWARF tables and raise no exception that the vectored handler could see.
// 1. This library defines __cxa_throw, as it does on Linux: a module whose
//    link line names the capture library before the C++ runtime (g++ puts
//    the runtime last) binds its throws here. The hook records with the
//    thrower's own frame first, then continues in the runtime's own
//    __cxa_throw, found in the runtime DLL that this library imports.
// 2. Throws made inside the runtime DLL itself (std::__throw_out_of_range
//    and the like) and in modules linked without us reach the runtime's
//    __cxa_throw directly; it raises them through the unwinder's
//    _Unwind_RaiseException, which it imports. That import is redirected to
//    a second hook while the library is loaded, which records what the
//    first did not (its trace starts in the runtime's __cxa_throw).
// std::rethrow_exception raises a dependent exception: not a new throw, not
// recorded, as `throw;` (which goes through _Unwind_Resume_or_Rethrow).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include <kintral/stacktrace/export.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

#include "capture/capture_backend.hpp"
#include "capture/import_redirect_windows.hpp"
#include "capture/itanium_abi.hpp"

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

using raise_function = _Unwind_Reason_Code (*)(_Unwind_Exception*);

import_redirect& raise_redirect() noexcept {
    static import_redirect redirect;
    return redirect;
}

__attribute__((noinline)) _Unwind_Reason_Code raise_hook(_Unwind_Exception* header) {
    if (thread_capture_state* state = this_thread_state(); state != nullptr) {
        const std::uintptr_t object = header->exception_class == itanium::gnu_class
                                          ? itanium::thrown_object_of_unwind_header(
                                                reinterpret_cast<std::uintptr_t>(header))
                                          : 0;
        if (object != 0 && object == state->hooked_object) {
            state->hooked_object = 0;  // the __cxa_throw hook's own: taken care of
        } else if (object != 0 && state->capture_stacktraces_at_throw) {
            const DWORD last_error = GetLastError();
            const handled_exception handled = exception_being_handled();
            if (!is_rethrow(object, handled)) {
                record_throw(*state, object, handled, process_heap(), detail::this_thread_frames::collect,
                             __builtin_return_address(0));
            }
            SetLastError(last_error);
        }
    }
    const auto original = reinterpret_cast<raise_function>(const_cast<void*>(raise_redirect().original()));
    return original(header);
}

// Placed when the library loads, taken away when it unloads.
class runtime_raise_hook {
public:
    runtime_raise_hook() noexcept {
        HMODULE runtime = nullptr;
        if (runtime_throw != nullptr &&
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(runtime_throw)), &runtime)) {
            raise_redirect().install(runtime, "_Unwind_RaiseException", reinterpret_cast<const void*>(&raise_hook));
        }
    }
    runtime_raise_hook(const runtime_raise_hook&) = delete;
    runtime_raise_hook& operator=(const runtime_raise_hook&) = delete;
    ~runtime_raise_hook() { raise_redirect().remove(); }
};

const runtime_raise_hook raise_hook_placement;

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
    state->hooked_object = object;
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
