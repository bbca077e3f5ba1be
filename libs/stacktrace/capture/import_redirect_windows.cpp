#include "capture/import_redirect_windows.hpp"

#include <cstring>

namespace kintral::stacktrace::impl {

namespace {

template <class T>
const T* at_offset(HMODULE module, DWORD offset) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(module) + offset);
}

// Writes one pointer-sized slot of a module's image in a single store,
// lifting the page's protection for the write and restoring it after.
bool write_slot(void** slot, void* expected, void* value) noexcept {
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
    const bool written = InterlockedCompareExchangePointer(slot, value, expected) == expected;
    DWORD unused = 0;
    VirtualProtect(slot, sizeof *slot, protection, &unused);
    return written;
}

// "jmp dword ptr [target]": x86 code, whose absolute 32-bit operand
// names the target word; the page is made read-only and executable
// once written.
void* make_stub(void* volatile* target) noexcept {
    auto* page = static_cast<unsigned char*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (page == nullptr) return nullptr;
    page[0] = 0xFF;
    page[1] = 0x25;
    const void* address = const_cast<void**>(target);
    std::memcpy(page + 2, &address, 4);
    DWORD unused = 0;
    if (!VirtualProtect(page, 16, PAGE_EXECUTE_READ, &unused)) return nullptr;  // leaked: it is a few bytes
    FlushInstructionCache(GetCurrentProcess(), page, 16);
    return page;
}

}  // namespace

void** import_redirect::find_slot(HMODULE module, const char* function) noexcept {
    if (module == nullptr) return nullptr;
    const auto* dos = at_offset<IMAGE_DOS_HEADER>(module, 0);
    const auto* nt = at_offset<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (const auto* library = at_offset<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) continue;  // no names to match
        const auto* names = at_offset<IMAGE_THUNK_DATA>(module, library->OriginalFirstThunk);
        auto* addresses = const_cast<IMAGE_THUNK_DATA*>(at_offset<IMAGE_THUNK_DATA>(module, library->FirstThunk));
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = at_offset<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
                return reinterpret_cast<void**>(&addresses->u1.Function);
            }
        }
    }
    return nullptr;
}

bool import_redirect::install(HMODULE module, const char* function, const void* hook) noexcept {
    void** slot = find_slot(module, function);
    if (slot == nullptr) return false;
    auto* target = static_cast<void* volatile*>(HeapAlloc(GetProcessHeap(), 0, sizeof(void*)));
    if (target == nullptr) return false;
    *target = const_cast<void*>(hook);
    void* stub = make_stub(target);
    if (stub == nullptr) return false;
    void* original = *slot;
    if (!write_slot(slot, original, stub)) return false;
    slot_ = slot;
    original_ = original;
    target_ = target;
    stub_ = stub;
    return true;
}

void import_redirect::remove() noexcept {
    if (stub_ == nullptr) return;
    // From now on the stub leads to the original, whoever still calls it.
    InterlockedExchangePointer(target_, original_);
    write_slot(slot_, stub_, original_);  // only where the stub is still in place
    stub_ = nullptr;
}

}  // namespace kintral::stacktrace::impl
