// Inside exception dispatch the capture library may allocate only from the
// process heap: a thread started after the library was loaded must get
// through its first throw with exactly the C runtime allocations that it
// makes without the library. Counted by redirecting every loaded module's
// imports of the C runtime's allocation functions.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <typeinfo>

extern "C" void* __cxa_allocate_exception(std::size_t bytes) noexcept;

namespace {

std::atomic<DWORD> watched_thread{0};
std::atomic<int> allocations{0};

using malloc_type = void* (*)(std::size_t);
using calloc_type = void* (*)(std::size_t, std::size_t);
using realloc_type = void* (*)(void*, std::size_t);
malloc_type runtime_malloc = nullptr;
calloc_type runtime_calloc = nullptr;
realloc_type runtime_realloc = nullptr;

void count_if_watched() {
    if (GetCurrentThreadId() == watched_thread.load()) ++allocations;
}
void* counting_malloc(std::size_t bytes) {
    count_if_watched();
    return runtime_malloc(bytes);
}
void* counting_calloc(std::size_t count, std::size_t bytes) {
    count_if_watched();
    return runtime_calloc(count, bytes);
}
void* counting_realloc(void* block, std::size_t bytes) {
    count_if_watched();
    return runtime_realloc(block, bytes);
}

template <class Function>
void* address_of(Function function) {
    void* address = nullptr;
    std::memcpy(&address, &function, sizeof address);
    return address;
}

void* replacement_for(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return address_of(counting_malloc);
    if (std::strcmp(name, "calloc") == 0) return address_of(counting_calloc);
    if (std::strcmp(name, "realloc") == 0) return address_of(counting_realloc);
    return nullptr;
}

// Points the module's imports of msvcrt's allocation functions at the counters.
void redirect_imports(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), "msvcrt.dll") != 0) continue;
        if (descriptor->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* replacement = replacement_for(reinterpret_cast<const char*>(by_name->Name));
            if (replacement == nullptr) continue;
            DWORD old_protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old_protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protection, &old_protection);
        }
    }
}

void redirect_every_module() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        redirect_imports(entry.hModule);
    }
    CloseHandle(snapshot);
}

using cxa_throw_type = void (*)(void*, std::type_info*, void (*)(void*));

// A throw of 42 through the given __cxa_throw: on x86 the capture library
// sees only throws that reach its own, which this program, linked without
// it, does not call by itself.
[[noreturn]] void throw_through(cxa_throw_type thrower) {
    void* object = __cxa_allocate_exception(sizeof(int));
    *static_cast<int*>(object) = 42;
    thrower(object, const_cast<std::type_info*>(&typeid(int)), nullptr);
    __builtin_unreachable();
}

// The C runtime allocations of a new thread's first throw and catch; a
// plain throw without `thrower`.
int first_throw_allocations(cxa_throw_type thrower = nullptr) {
    int counted = -1;
    std::thread([&] {
        allocations = 0;
        watched_thread = GetCurrentThreadId();
        try {
            if (thrower != nullptr) throw_through(thrower);
            throw 42;
        } catch (int) {
        }
        watched_thread = 0;
        counted = allocations.load();
    }).join();
    return counted;
}

TEST(CaptureThreadAllocations, NewThreadsFirstThrowAllocatesAsWithoutTheLibrary) {
    const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    ASSERT_NE(runtime, nullptr);
    runtime_malloc = reinterpret_cast<malloc_type>(reinterpret_cast<void*>(GetProcAddress(runtime, "malloc")));
    runtime_calloc = reinterpret_cast<calloc_type>(reinterpret_cast<void*>(GetProcAddress(runtime, "calloc")));
    runtime_realloc = reinterpret_cast<realloc_type>(reinterpret_cast<void*>(GetProcAddress(runtime, "realloc")));
    ASSERT_TRUE(runtime_malloc && runtime_calloc && runtime_realloc);
    redirect_every_module();

#if defined(__i386__)
    const auto runtime_throw = reinterpret_cast<cxa_throw_type>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"libstdc++-6.dll"), "__cxa_throw")));
    ASSERT_NE(runtime_throw, nullptr);
#else
    const cxa_throw_type runtime_throw = nullptr;
#endif
    first_throw_allocations(runtime_throw);  // the process's own first-time work
    const int without_library = first_throw_allocations(runtime_throw);
    ASSERT_GT(without_library, 0) << "the counters see no allocation at all";

    for (const wchar_t* library : {L"kintral_stacktrace_from_exception.dll", L"kintral_stacktrace_from_exception-d.dll"}) {
        const HMODULE capture = LoadLibraryW(library);
        ASSERT_NE(capture, nullptr) << GetLastError();
        redirect_every_module();
#if defined(__i386__)
        const auto hook = reinterpret_cast<cxa_throw_type>(reinterpret_cast<void*>(GetProcAddress(capture, "__cxa_throw")));
        ASSERT_NE(hook, nullptr);
#else
        const cxa_throw_type hook = nullptr;
#endif
        first_throw_allocations(hook);  // a thread's first throw after the load, for once-only work
        EXPECT_EQ(first_throw_allocations(hook), without_library);
    }
}

}  // namespace
