// Crash reports on Windows. The crashed thread copies the exception's
// CONTEXT and hands it to a reporting thread started at install, which
// walks the stack from the copy (RtlVirtualUnwind on x86-64, the frame
// pointer chain on x86) and writes the raw frames with plain WriteFile
// calls; a second waiting thread finds the names (DbgHelp, through the
// symbols library), within the deadline. The crashed thread waits for the
// report, with a bound, then lets the process end with the exception code.
// A stack overflow is taken where it is first raised, by a vectored
// handler: under 64-bit Wine the unhandled-exception filter is never
// reached for it.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include <kintral/stacktrace/crash.hpp>
#include <kintral/system/system_error.hpp>

#include "crash_names.hpp"
#include "crash_text.hpp"
#include "errors/error_site.hpp"

namespace kintral::stacktrace {

namespace {

constexpr DWORD stack_overflow = 0xC00000FD;
constexpr DWORD mingw_uncaught_throw = 0x20474343;  // GCC's runtime, before it calls terminate
constexpr unsigned max_frames = 256;

// ---- output ----------------------------------------------------------------

struct report_sink {
    HANDLE report_file = INVALID_HANDLE_VALUE;
    bool to_stderr = true;

    void write(std::string_view text) const noexcept {
        if (to_stderr) write_all(GetStdHandle(STD_ERROR_HANDLE), text);
        if (report_file != INVALID_HANDLE_VALUE) write_all(report_file, text);
    }
    static void write_all(HANDLE handle, std::string_view text) noexcept {
        while (!text.empty() && handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
            text.remove_prefix(written);
        }
    }
};

// ---- what the crashed thread hands over --------------------------------------

enum class report_kind { exception, terminate };

struct crash_request {
    report_kind kind = report_kind::exception;
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    DWORD thread = 0;
    std::string header;  // terminate: the report's first line, made by the terminating thread
    const void* frames[max_frames] = {};
    unsigned frame_count = 0;  // terminate: frames already known (the throw's)
    bool first_is_fault = false;
};

struct installed_handlers {
    report_sink sink;
    long deadline_ms = 3000;
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
    void* vectored = nullptr;
    std::terminate_handler previous_terminate = nullptr;
    void (*previous_abort)(int) = SIG_DFL;
    HANDLE report_ready = nullptr;  // the reporter waits on it
    HANDLE report_done = nullptr;   // the crashed thread waits on it
    HANDLE names_ready = nullptr;
    HANDLE names_done = nullptr;
    bool active = false;
};
installed_handlers installed;
std::mutex install_lock;
crash_request request;     // one report at a time
std::string names_text;    // what the names thread found
std::atomic<DWORD> reporter{0};

// ---- the walk, from a copied CONTEXT -----------------------------------------

bool readable(std::uintptr_t address, std::size_t size) noexcept {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
    const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    return address + size <= end;
}

#if !(defined(_M_X64) || defined(__x86_64__))
// A function that keeps no frame of its own (GCC leaves one out of leaf
// functions) faults with its return address still at the stack pointer,
// which the frame pointer chain does not hold: taken when the word there
// follows a direct call into the function that holds the faulting pc.
std::uintptr_t leaf_caller(const CONTEXT& context) noexcept {
    if (!readable(context.Esp, 4)) return 0;
    const std::uintptr_t candidate = *reinterpret_cast<const std::uint32_t*>(context.Esp);
    if (candidate < 5 || !readable(candidate - 5, 5)) return 0;
    const auto* call = reinterpret_cast<const unsigned char*>(candidate - 5);
    if (call[0] != 0xE8) return 0;
    std::int32_t displacement;
    std::memcpy(&displacement, call + 1, sizeof displacement);
    const std::uintptr_t target = candidate + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    const std::uintptr_t pc = context.Eip;
    if (target > pc || pc - target > 4096) return 0;
    // The chain's first return address is the caller's own: nothing left out.
    if (readable(context.Ebp + 4, 4) && *reinterpret_cast<const std::uint32_t*>(context.Ebp + 4) == candidate) return 0;
    return candidate;
}
#endif

unsigned walk_from(CONTEXT context, const void** out, unsigned capacity) noexcept {
    unsigned count = 0;
#if defined(_M_X64) || defined(__x86_64__)
    while (count < capacity && context.Rip != 0) {
        out[count++] = reinterpret_cast<const void*>(context.Rip);
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function == nullptr) {  // a leaf: its return address is at the stack pointer
            if (!readable(context.Rsp, 8)) break;
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            const DWORD64 before = context.Rsp;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                             &establisher, nullptr);
            if (context.Rsp <= before) break;  // no progress: a broken frame
        }
    }
#else
    out[count++] = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(context.Eip));
    if (const std::uintptr_t caller = leaf_caller(context); caller != 0 && count < capacity) {
        out[count++] = reinterpret_cast<const void*>(caller);
    }
    std::uintptr_t frame = context.Ebp;
    while (count < capacity && readable(frame, 8)) {
        const auto* record = reinterpret_cast<const std::uintptr_t*>(frame);
        if (record[1] == 0) break;
        out[count++] = reinterpret_cast<const void*>(record[1]);
        if (record[0] <= frame) break;
        frame = record[0];
    }
#endif
    return count;
}

// The module holding `address`: the image its memory belongs to.
bool module_of(std::uintptr_t address, char* path, std::size_t path_size, std::uintptr_t& base) noexcept {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
    if (region.Type != MEM_IMAGE || region.AllocationBase == nullptr) return false;
    wchar_t wide[MAX_PATH];
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), wide, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return false;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), path,
                                          static_cast<int>(path_size - 1), nullptr, nullptr);
    if (bytes <= 0) return false;
    path[bytes] = '\0';
    base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    return true;
}

void write_raw_frames(const crash_request& r) noexcept {
    static crash::line_buffer line;
    static char path[4 * MAX_PATH];
    for (unsigned i = 0; i < r.frame_count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(r.frames[i]);
        const bool fault = r.first_is_fault && i == 0;
        crash::raw_frame raw;
        raw.address = address;
        raw.fault = fault;
        std::uintptr_t base = 0;
        if (module_of(fault ? address : address - 1, path, sizeof path, base)) {
            raw.module = path;
            raw.offset = address - base;
        }
        line.clear();
        crash::raw_frame_line(line, i, raw);
        installed.sink.write(line.view());
    }
}

DWORD WINAPI names_thread(void*) {
    for (;;) {
        WaitForSingleObject(installed.names_ready, INFINITE);
        try {
            names_text = crash::named_frames(request.frames, request.frame_count, request.first_is_fault);
        } catch (...) {
            names_text.clear();
        }
        SetEvent(installed.names_done);
    }
}

void write_named_frames(const crash_request& r) noexcept {
    static crash::line_buffer line;
    if (installed.deadline_ms <= 0 || r.frame_count == 0) {
        installed.sink.write("kintral: no names asked for; the raw frames stand\n");
        return;
    }
    SetEvent(installed.names_ready);
    if (WaitForSingleObject(installed.names_done, static_cast<DWORD>(installed.deadline_ms)) == WAIT_OBJECT_0 &&
        !names_text.empty()) {
        installed.sink.write("kintral: the same frames with names:\n");
        installed.sink.write(names_text);
        return;
    }
    line.clear();
    line.text("kintral: no names within ").decimal(static_cast<std::uint64_t>(installed.deadline_ms))
        .text(" ms; the raw frames stand\n");
    installed.sink.write(line.view());
}

void make_report(crash_request& r) noexcept {
    static crash::line_buffer line;
    line.clear();
    if (r.kind == report_kind::exception) {
        crash::exception_header(line, r.record.ExceptionCode,
                                reinterpret_cast<std::uintptr_t>(r.record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
                                                                         r.record.NumberParameters >= 2
                                                                     ? reinterpret_cast<void*>(r.record.ExceptionInformation[1])
                                                                     : r.record.ExceptionAddress),
                                r.thread);
        installed.sink.write(line.view());
        r.frame_count = walk_from(r.context, r.frames, max_frames);
        r.first_is_fault = true;
    } else {
        installed.sink.write(r.header);
        if (r.frame_count == 0) r.frame_count = walk_from(r.context, r.frames, max_frames);
    }
    write_raw_frames(r);
    if (r.frame_count == max_frames) installed.sink.write("kintral: (outer frames not shown)\n");
    write_named_frames(r);
}

DWORD WINAPI reporting_thread(void*) {
    for (;;) {
        WaitForSingleObject(installed.report_ready, INFINITE);
        make_report(request);
        SetEvent(installed.report_done);
    }
}

// The crashed thread: hands the request over and waits for the report,
// for the deadline and a few seconds more at most.
void report_and_wait() noexcept {
    SetEvent(installed.report_ready);
    WaitForSingleObject(installed.report_done, static_cast<DWORD>(installed.deadline_ms + 5000));
}

// True for the thread that may report; false (and the process ends) for a
// second crash while one is being reported.
bool claim_report() noexcept {
    const DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    if (reporter.compare_exchange_strong(expected, self)) return true;
    if (expected != self) Sleep(static_cast<DWORD>(installed.deadline_ms + 10000));  // the other report ends the process
    return false;
}

void report_exception(const EXCEPTION_POINTERS* pointers) noexcept {
    request.kind = report_kind::exception;
    request.record = *pointers->ExceptionRecord;
    request.context = *pointers->ContextRecord;
    request.thread = GetCurrentThreadId();
    report_and_wait();
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (code == mingw_uncaught_throw) {  // terminate will report it
        return installed.previous_filter != nullptr ? installed.previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
    }
    if (claim_report()) report_exception(pointers);
    // The filter installed before (the C runtime's, which raises the
    // signal its handlers ask for) has its say; what none takes ends the
    // process with the exception code as its exit code, without starting
    // a debugger that would keep it waiting.
    if (installed.previous_filter != nullptr) {
        if (const LONG verdict = installed.previous_filter(pointers); verdict != EXCEPTION_CONTINUE_SEARCH) return verdict;
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

LONG CALLBACK on_first_chance(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode != stack_overflow) return EXCEPTION_CONTINUE_SEARCH;
    // Little stack is left here: the report is made by the reporting thread.
    if (claim_report()) report_exception(pointers);
    TerminateProcess(GetCurrentProcess(), stack_overflow);
    return EXCEPTION_CONTINUE_SEARCH;
}

// ---- abort() and std::terminate ----------------------------------------------

void report_here(report_kind kind, std::string header) noexcept {
    request.kind = kind;
    request.header = std::move(header);
    request.thread = GetCurrentThreadId();
    RtlCaptureContext(&request.context);
    report_and_wait();
}

void on_abort(int) {
    if (claim_report()) {
        request.frame_count = 0;
        request.first_is_fault = false;
        crash::line_buffer line;
        line.text("kintral: abort() called, thread ").decimal(GetCurrentThreadId()).text("\n");
        report_here(report_kind::terminate, std::string(line.view()));
    }
    // The runtime's abort goes on: exit code 3.
}

// The capture library's trace of the exception being handled, where it is loaded.
const void* const* throw_trace() noexcept {
    for (const wchar_t* name : {L"kintral_stacktrace_from_exception.dll", L"kintral_stacktrace_from_exception-d.dll"}) {
        HMODULE library = GetModuleHandleW(name);
        if (library == nullptr) continue;
        FARPROC entry = GetProcAddress(library, "kintral_stacktrace_impl_current_exception_stacktrace");
        if (entry == nullptr) continue;
        auto* current = reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(entry));
        return static_cast<const void* const*>(current());
    }
    return nullptr;
}

[[noreturn]] void on_terminate() noexcept {
    if (claim_report()) {
        std::string line;
        try {
            line = crash::terminate_line();
        } catch (...) {  // no memory for the line: its plain form
            line = "kintral: terminate called\n";
        }
        request.frame_count = 0;
        request.first_is_fault = false;
        if (const void* const* trace = throw_trace()) {
            while (request.frame_count < max_frames && trace[request.frame_count] != nullptr) {
                request.frames[request.frame_count] = trace[request.frame_count];
                ++request.frame_count;
            }
        }
        report_here(report_kind::terminate, std::move(line));
        const std::terminate_handler previous = installed.previous_terminate;
        if (previous != nullptr && previous != on_terminate) {
            std::set_terminate(previous);
            previous();
        }
    }
    std::abort();  // this thread is the reporter: no second report
}

[[noreturn]] void throw_error(DWORD error, const kintral::source_location* site) {
    throw system::system_error(system::error_code(static_cast<int>(error), system::system_category(), site));
}

HANDLE open_report_file(const std::string& file) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, file.data(), static_cast<int>(file.size()), nullptr, 0);
    if (length <= 0) throw_error(GetLastError(), KINTRAL_ERROR_SITE("install_crash_handler"));
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, file.data(), static_cast<int>(file.size()), wide.data(), length);
    HANDLE handle = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_error(GetLastError(), KINTRAL_ERROR_SITE("install_crash_handler"));
    return handle;
}

void start_threads() {
    for (HANDLE* event : {&installed.report_ready, &installed.report_done, &installed.names_ready, &installed.names_done}) {
        if (*event == nullptr) *event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (*event == nullptr) throw_error(GetLastError(), KINTRAL_ERROR_SITE("install_crash_handler"));
    }
    for (LPTHREAD_START_ROUTINE routine : {reporting_thread, names_thread}) {
        HANDLE thread = CreateThread(nullptr, 1 << 20, routine, nullptr, 0, nullptr);
        if (thread == nullptr) throw_error(GetLastError(), KINTRAL_ERROR_SITE("install_crash_handler"));
        CloseHandle(thread);  // they wait for the life of the process
    }
}

}  // namespace

void prepare_thread_for_crash_reports() {
    // The vectored handler and the reporting thread serve every thread; the
    // stack that a thread keeps for its overflow is enough to hand over.
}

void install_crash_handler(const crash_handler_options& options) {
    const std::lock_guard<std::mutex> lock(install_lock);
    HANDLE report_file = options.report_file.empty() ? INVALID_HANDLE_VALUE : open_report_file(options.report_file);
    if (installed.report_ready == nullptr) start_threads();
    if (installed.sink.report_file != INVALID_HANDLE_VALUE) CloseHandle(installed.sink.report_file);
    installed.sink = {report_file, options.to_stderr};
    installed.deadline_ms = static_cast<long>(options.name_deadline.count());
    if (installed.active) return;
    installed.vectored = AddVectoredExceptionHandler(1, on_first_chance);
    if (installed.vectored == nullptr) throw_error(ERROR_NOT_ENOUGH_MEMORY, KINTRAL_ERROR_SITE("install_crash_handler"));
    installed.previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    installed.previous_terminate = std::set_terminate(on_terminate);
    installed.previous_abort = std::signal(SIGABRT, on_abort);
    installed.active = true;
}

void remove_crash_handler() noexcept {
    const std::lock_guard<std::mutex> lock(install_lock);
    if (!installed.active) return;
    RemoveVectoredExceptionHandler(installed.vectored);
    SetUnhandledExceptionFilter(installed.previous_filter);
    std::set_terminate(installed.previous_terminate);
    std::signal(SIGABRT, installed.previous_abort == SIG_ERR ? SIG_DFL : installed.previous_abort);
    if (installed.sink.report_file != INVALID_HANDLE_VALUE) CloseHandle(installed.sink.report_file);
    installed.sink = {};
    installed.active = false;
}

}  // namespace kintral::stacktrace
