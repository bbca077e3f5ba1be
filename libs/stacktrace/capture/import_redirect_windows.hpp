// Sends one import of a loaded module through a forwarding stub of our own,
// so that every call the module makes to that function reaches a hook
// first. The stub ("jmp [target]") and its target word live outside any
// module and are never freed: a thread may be inside the stub, or another
// hooker may have saved its address, at any time. Removing sends the stub
// on to the original function and puts the import back only when nobody has
// changed it since; the import's page keeps its protection throughout.
#pragma once

#include <windows.h>

namespace kintral::stacktrace::impl {

class import_redirect {
public:
    import_redirect() noexcept = default;
    import_redirect(const import_redirect&) = delete;
    import_redirect& operator=(const import_redirect&) = delete;

    // Redirects `module`'s import of `function` (by name, from any DLL) to
    // `hook`; false when the module has no such import or the stub cannot be
    // made, and nothing changes then.
    bool install(HMODULE module, const char* function, const void* hook) noexcept;
    // Where the import led before: what the hook must call on.
    const void* original() const noexcept { return original_; }
    void remove() noexcept;

    // The import's slot in `module`, or null.
    static void** find_slot(HMODULE module, const char* function) noexcept;

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
    void* volatile* target_ = nullptr;  // what the stub jumps through
    void* stub_ = nullptr;
};

}  // namespace kintral::stacktrace::impl
