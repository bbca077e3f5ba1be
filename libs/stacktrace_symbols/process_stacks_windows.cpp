// Stacks of another process on Windows: every thread suspended, each
// thread's context taken and walked with StackWalk64 in a DbgHelp session
// on the target, every thread resumed on every path; names looked up in
// that session after the threads run again.
#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>

#include <mutex>
#include <string>
#include <vector>

#include <kintral/stacktrace/process_stacks.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/error_site.hpp"
#include "symbols_backend.hpp"
#include "symbols_dbghelp_windows.hpp"

namespace kintral::stacktrace {

namespace {

// Owns one kernel handle and closes it once. Assignment is deleted, so an owner keeps its handle
// until it is destroyed or moved from.
struct handle_owner {
    HANDLE handle = nullptr;
    handle_owner() = default;
    // CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE, OpenProcess and OpenThread with
    // null; folding both into null leaves callers one test.
    explicit handle_owner(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    // The source must be emptied, or both owners would close the same handle when a
    // suspended_thread moves into the vector or the vector grows.
    handle_owner(handle_owner&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    handle_owner(const handle_owner&) = delete;
    handle_owner& operator=(const handle_owner&) = delete;
    handle_owner& operator=(handle_owner&&) = delete;
    ~handle_owner() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

// GetThreadDescription, where this Windows has it (10, 1607 and later).
std::string description_of(HANDLE thread) {
    using get_description = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up once and kept; where the export is absent the pointer stays null and threads get
    // an empty name.
    static const auto get = reinterpret_cast<get_description>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) return {};
    PWSTR text = nullptr;
    if (FAILED(get(thread, &text)) || text == nullptr) return {};
    std::string name = detail::symbols::utf8_of(text);
    // GetThreadDescription allocates the string, and its caller has to release it with LocalFree.
    LocalFree(text);
    return name;
}

struct suspended_thread {
    DWORD id;
    handle_owner thread;
    // Set only when SuspendThread succeeds and left set after the resume, since the naming pass
    // uses it to tell which threads were held.
    bool suspended = false;
    // Innermost frame first; empty when the thread gave no context or no frame.
    std::vector<DWORD64> pcs;
};

// Every thread let go, whatever happened.
struct resume_all {
    // A reference, so the destructor sees the flags as they stand then: if something throws
    // halfway, exactly the threads held so far are resumed.
    std::vector<suspended_thread>& threads;
    ~resume_all() {
        for (suspended_thread& t : threads) {
            if (t.suspended) ResumeThread(t.thread.handle);
        }
    }
};

// Fills t.pcs from a thread that is already suspended, and needs the DbgHelp session started on
// the same process handle, because the table and module callbacks look there. On failure it just
// returns with pcs empty, which the caller reports.
void walk(HANDLE process, suspended_thread& t) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(t.thread.handle, &context)) return;
    STACKFRAME64 frame{};
#if defined(_M_X64) || defined(__x86_64__)
    const DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = context.Rip;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrStack.Offset = context.Rsp;
#else
    const DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = context.Eip;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrStack.Offset = context.Esp;
#endif
    frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;
    // StackWalk64 updates both frame and context at each step; context is a local copy and is
    // never written back to the thread. The size test comes first, so at most 1024 frames are
    // kept, even if a damaged stack loops.
    while (t.pcs.size() < 1024 && StackWalk64(machine, process, t.thread.handle, &frame, &context, nullptr,
                                              SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
        if (frame.AddrPC.Offset == 0) break;
        t.pcs.push_back(frame.AddrPC.Offset);
    }
}

// The frame at `pc`: its module and offset, then the function and line
// that the symbolizer's own lookup gives.
void append_named(HANDLE process, DWORD64 pc, bool innermost, std::vector<frame>& out) {
    frame base;
    base.address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pc));
    base.offset = static_cast<std::uintptr_t>(pc);
    // A call may be the last instruction of its function, so its return address can already lie in
    // the next one. With a module at 0x400000 and pc 0x401005, the lookup uses 0x401004 while the
    // recorded offset stays 0x1005.
    const DWORD64 lookup = innermost ? pc : pc - 1;  // a return address follows its call
    IMAGEHLP_MODULEW64 module{};
    module.SizeOfStruct = sizeof module;
    if (SymGetModuleInfoW64(process, lookup, &module)) {
        base.module = detail::symbols::utf8_of(module.ImageName);
        base.offset = static_cast<std::uintptr_t>(pc - module.BaseOfImage);
    }
    detail::symbols::append_plain_frame(process, lookup, base, out);
}

// A DbgHelp session on the target, ended on every path.
struct symbol_session {
    HANDLE process;
    bool started;
    ~symbol_session() {
        if (started) SymCleanup(process);
    }
};

}  // namespace

// Failures before the walk return an empty vector with ec set. Later ones may return stacks
// together with ec, when some thread gave no frames.
std::vector<thread_stack> stacks_of_process(std::uint64_t pid_value, system::error_code& ec) {
    ec.clear();
    const auto pid = static_cast<DWORD>(pid_value);
    // The range test uses the full value: 0x100000004 would otherwise be cut to 4 and name another
    // process.
    if (pid_value > 0xFFFFFFFFu || pid == 0) {
        KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "stacks_of_process");
        return {};
    }
    // Suspending every thread of the own process would stop this one too, before it could resume
    // the rest.
    if (pid == GetCurrentProcessId()) {
        KINTRAL_RECORD_ERROR(ec, ERROR_NOT_SUPPORTED, "stacks_of_process");
        return {};
    }
    handle_owner process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (process.handle == nullptr) {
        KINTRAL_RECORD_ERROR(ec, GetLastError(), "stacks_of_process");
        return {};
    }
    BOOL target_wow64 = FALSE;
    BOOL own_wow64 = FALSE;
    IsWow64Process(process.handle, &target_wow64);
    IsWow64Process(GetCurrentProcess(), &own_wow64);
    // Two 32-bit processes on 64-bit Windows compare equal and pass; a 64-bit target of a 32-bit
    // caller is refused as well.
    if (target_wow64 != own_wow64) {  // a 32-bit target of a 64-bit caller: its contexts are another layout
        KINTRAL_RECORD_ERROR(ec, ERROR_NOT_SUPPORTED, "stacks_of_process");
        return {};
    }
    std::vector<suspended_thread> threads;
    {
        handle_owner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if (snapshot.handle == nullptr) {
            KINTRAL_RECORD_ERROR(ec, GetLastError(), "stacks_of_process");
            return {};
        }
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.handle, &entry); more; more = Thread32Next(snapshot.handle, &entry)) {
            // The thread snapshot covers the whole system whatever pid it is given, so other
            // processes' threads are dropped here.
            if (entry.th32OwnerProcessID != pid) continue;
            handle_owner thread(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION,
                                           FALSE, entry.th32ThreadID));
            if (thread.handle == nullptr) continue;  // ended meanwhile, or not ours to open
            threads.push_back({entry.th32ThreadID, std::move(thread), false, {}});
        }
    }
    // DbgHelp serves one caller at a time, this library's symbolize included.
    const std::lock_guard<std::mutex> serial(detail::symbols::serial_lock());
    // TRUE loads the target's module list, which both the walk and the names need. Declared after
    // the process handle and the lock, the session is cleaned up before either is released.
    const symbol_session session{process.handle, SymInitializeW(process.handle, nullptr, TRUE) != FALSE};
    if (!session.started) {
        KINTRAL_RECORD_ERROR(ec, GetLastError(), "stacks_of_process");
        return {};
    }
    {
        resume_all guard{threads};
        // All are held before any is walked, so the stacks belong to one moment. Suspension is
        // counted: a thread already at 1 goes to 2 and returns to 1, still suspended.
        for (suspended_thread& t : threads) t.suspended = SuspendThread(t.thread.handle) != DWORD(-1);
        for (suspended_thread& t : threads) {
            if (t.suspended) walk(process.handle, t);
        }
    }
    std::vector<thread_stack> stacks;
    for (suspended_thread& t : threads) {
        if (!t.suspended) continue;  // ended before it could be held
        thread_stack stack;
        stack.thread_id = t.id;
        stack.name = description_of(t.thread.handle);
        for (std::size_t i = 0; i < t.pcs.size(); ++i) append_named(process.handle, t.pcs[i], i == 0, stack.frames);
        // The thread stays in the result without frames, and ec marks the result as partial.
        if (t.pcs.empty() && !ec) KINTRAL_RECORD_ERROR(ec, ERROR_PARTIAL_COPY, "stacks_of_process");
        stacks.push_back(std::move(stack));
    }
    // Reached when no thread could be opened or none could be suspended.
    if (stacks.empty() && !ec) KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "stacks_of_process");
    return stacks;
}

}  // namespace kintral::stacktrace
