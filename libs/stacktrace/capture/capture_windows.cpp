// The throw hook on Windows: a vectored exception handler, first in the
// chain, that sees every exception raised in the process and records the
// C++ throws among them before passing them on.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include <kintral/stacktrace/this_thread_frames.hpp>

#include "capture/capture_backend.hpp"
#include "capture/itanium_abi.hpp"
#include "capture/thread_state_windows.hpp"

namespace kintral::stacktrace::impl {

namespace {

// libgcc's SEH unwinder raises this for every C++ throw of a mingw-w64
// x86-64 program ("GCC" with the customer bit), its one parameter the
// address of the exception's unwind header.
constexpr DWORD gcc_throw_code = 0x20474343;

bool is_gcc_throw(const EXCEPTION_RECORD& record) noexcept {
    return record.ExceptionCode == gcc_throw_code && record.NumberParameters == 1 &&
           record.ExceptionInformation[0] != 0;
}

// True when `size` bytes at `address` lie in committed memory this process
// may read: a record anyone can raise is not trusted to point anywhere.
bool readable(std::uintptr_t address, std::size_t size) noexcept {
    if (address == 0 || address + size < address) return false;
    for (std::uintptr_t at = address; at < address + size;) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return false;
        const DWORD readable_pages = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                     PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State != MEM_COMMIT || (region.Protect & readable_pages) == 0 || (region.Protect & PAGE_GUARD) != 0) {
            return false;
        }
        at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

// The Visual C++ runtime's __current_exception, looked up once and again
// only after a module has been loaded or unloaded (the loader tells), not
// at every throw: a lookup by name costs far more than a throw.
using current_exception_function = void** (*)();

std::atomic<unsigned long> module_changes{1};
std::atomic<unsigned long> looked_up_at{0};
std::atomic<current_exception_function> current_exception_entry{nullptr};

struct dll_notification_data;
using dll_notification_function = VOID(CALLBACK*)(ULONG reason, const dll_notification_data* data, PVOID context);
using register_dll_notification_function = LONG(NTAPI*)(ULONG flags, dll_notification_function callback,
                                                        PVOID context, PVOID* cookie);

VOID CALLBACK count_module_change(ULONG, const dll_notification_data*, PVOID) { module_changes.fetch_add(1); }

// Asks the loader to report loads and unloads; where it cannot, every
// lookup is made anew (the count never settles).
bool watch_module_changes() noexcept {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC entry = ntdll != nullptr ? GetProcAddress(ntdll, "LdrRegisterDllNotification") : nullptr;
    if (entry == nullptr) return false;
    register_dll_notification_function register_notification = nullptr;
    std::memcpy(&register_notification, &entry, sizeof entry);  // its real type
    void* cookie = nullptr;
    return register_notification(0, count_module_change, nullptr, &cookie) >= 0;
}

current_exception_function runtime_current_exception() noexcept {
    static const bool watched = watch_module_changes();
    const unsigned long changes = module_changes.load();
    if (watched && looked_up_at.load() == changes) return current_exception_entry.load();
    current_exception_function found = nullptr;
    for (const wchar_t* name : {L"vcruntime140.dll", L"vcruntime140d.dll"}) {
        const HMODULE runtime = GetModuleHandleW(name);
        const FARPROC entry = runtime != nullptr ? GetProcAddress(runtime, "__current_exception") : nullptr;
        if (entry == nullptr) continue;
        static_assert(sizeof found == sizeof entry);
        std::memcpy(&found, &entry, sizeof entry);  // its real type
        break;
    }
    current_exception_entry.store(found);
    looked_up_at.store(changes);
    return found;
}

// The exception that a Visual C++ runtime in the process is handling, read
// through its __current_exception; none when no such runtime is loaded.
bool runtime_handled_exception(handled_exception& handled) noexcept {
    const current_exception_function current_exception = runtime_current_exception();
    if (current_exception == nullptr) return false;
    const auto* record = static_cast<const EXCEPTION_RECORD*>(*current_exception());
    handled = record != nullptr ? handled_exception{true, record->ExceptionInformation[1]} : nothing_handled;
    return true;
}

// What a throw record tells: the thrown object and the exception being
// handled, according to the runtime that raised it. False for anything else.
bool read_throw(const EXCEPTION_RECORD& record, std::uintptr_t& object, handled_exception& handled) noexcept {
    const throw_record fields{record.ExceptionCode, record.NumberParameters,
                              record.ExceptionInformation[0], record.ExceptionInformation[1]};
    if (is_runtime_throw(fields)) {
        object = fields.object;
        if (!runtime_handled_exception(handled)) handled = nothing_handled;
        return true;
    }
    if (is_gcc_throw(record)) {
        // Anyone may raise this code with any parameter: the header the
        // parameter points into must be there to be read.
        const std::uintptr_t unwind = record.ExceptionInformation[0];
        const std::size_t before = offsetof(itanium::cxa_exception, unwind_header);
        if (unwind < before || !readable(unwind - before, before + sizeof(_Unwind_Exception))) return false;
        object = itanium::thrown_object_of_unwind_header(unwind);
        handled = itanium::caught_exception();
        return object != 0;
    }
    return false;
}

// The hook runs inside other code's failures: the thread's last error is
// theirs and must come out of the hook as it went in.
class last_error_keeper {
public:
    last_error_keeper() noexcept : value_(GetLastError()) {}
    last_error_keeper(const last_error_keeper&) = delete;
    last_error_keeper& operator=(const last_error_keeper&) = delete;
    ~last_error_keeper() { SetLastError(value_); }

private:
    DWORD value_;
};

__attribute__((noinline)) LONG CALLBACK capture_hook(EXCEPTION_POINTERS* pointers) {
    const last_error_keeper keeper;
    thread_capture_state* state = this_thread_state();
    if (state == nullptr || !state->capture_stacktraces_at_throw) return EXCEPTION_CONTINUE_SEARCH;
    std::uintptr_t object = 0;
    handled_exception handled = nothing_handled;
    if (!read_throw(*pointers->ExceptionRecord, object, handled)) return EXCEPTION_CONTINUE_SEARCH;
    if (is_rethrow(object, handled)) return EXCEPTION_CONTINUE_SEARCH;
    record_throw(*state, object, handled, process_heap(), detail::this_thread_frames::collect);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Placed first in the handler chain at load, removed at unload.
class vectored_hook {
public:
    vectored_hook() noexcept
        : states_open_(open_thread_states()), hook_registration_(AddVectoredExceptionHandler(1, capture_hook)) {
        make_this_thread_state();  // the loading thread's state, made during the load
    }
    vectored_hook(const vectored_hook&) = delete;
    vectored_hook& operator=(const vectored_hook&) = delete;
    ~vectored_hook() {
        RemoveVectoredExceptionHandler(hook_registration_);
        if (states_open_) close_thread_states();
    }

private:
    bool states_open_;
    void* hook_registration_;
};

const vectored_hook hook;

void* heap_allocate(void* heap_handle, std::size_t bytes, bool zeroed) noexcept {
    return HeapAlloc(heap_handle, zeroed ? HEAP_ZERO_MEMORY : 0, bytes);
}

void* heap_reallocate_zeroed(void* heap_handle, void* block, std::size_t bytes) noexcept {
    return HeapReAlloc(heap_handle, HEAP_ZERO_MEMORY, block, bytes);
}

void heap_release(void* heap_handle, void* block) noexcept {
    if (block != nullptr) HeapFree(heap_handle, 0, block);
}

}  // namespace

heap process_heap() noexcept {
    return {GetProcessHeap(), heap_allocate, heap_reallocate_zeroed, heap_release};
}

handled_exception exception_being_handled() noexcept {
    handled_exception handled = nothing_handled;
    if (runtime_handled_exception(handled) && handled.present) return handled;
    return itanium::caught_exception();
}

const void* const* handled_exception_trace(const thread_capture_state& state) noexcept {
    return current_trace(state, exception_being_handled());
}

}  // namespace kintral::stacktrace::impl
