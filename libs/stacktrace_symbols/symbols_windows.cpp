// Windows: DbgHelp, in a session of our own (a duplicate of the process
// handle, so that a program's own SymInitialize on GetCurrentProcess() is
// left alone). DbgHelp reads each module's PDB, export table or (Wine's)
// DWARF on first use; modules unloaded since the last call are unloaded
// from the session too. Every DbgHelp call is made under the one lock of
// symbols.cpp, as DbgHelp requires.
#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <map>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "symbols_backend.hpp"
#include "symbols_dbghelp_windows.hpp"
#include "symbols_text.hpp"

namespace kintral::stacktrace::detail::symbols {

namespace {

// The inline-frame calls, where this DbgHelp has them (Windows 8 and later).
using include_inline_trace_fn = DWORD(WINAPI*)(HANDLE, DWORD64);
using query_inline_trace_fn = BOOL(WINAPI*)(HANDLE, DWORD64, DWORD, DWORD64, DWORD64, LPDWORD, LPDWORD);
using from_inline_context_fn = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, PDWORD64, PSYMBOL_INFOW);
using line_from_inline_context_fn = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, DWORD64, PDWORD, PIMAGEHLP_LINEW64);

// Filled by start_session and null until then. The four calls are used together, so a DbgHelp that
// lacks even one makes present() false and resolve falls back to append_plain_frame.
struct inline_calls {
    include_inline_trace_fn include_inline_trace = nullptr;
    query_inline_trace_fn query_inline_trace = nullptr;
    from_inline_context_fn from_inline_context = nullptr;
    line_from_inline_context_fn line_from_inline_context = nullptr;

    bool present() const {
        return include_inline_trace && query_inline_trace && from_inline_context && line_from_inline_context;
    }
};

// Null when the DLL is not loaded or does not export the name. GetModuleHandleW takes no
// reference, so there is nothing to release.
template <class Function>
Function dbghelp_function(const char* name) {
    HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
    if (dbghelp == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dbghelp, name)));
}

// A loaded module told apart from another loaded later at the same base:
// by its image's size and link time stamp, and its path.
struct module_identity {
    HMODULE base = nullptr;
    DWORD size = 0;
    DWORD time_stamp = 0;
    std::wstring path;
    friend bool operator==(const module_identity&, const module_identity&) = default;
};

struct windows_symbolizer {
    HANDLE session = nullptr;  // null until DbgHelp accepted it
    bool tried = false;
    inline_calls inlines;
    std::vector<module_identity> modules_seen;  // by base
};

windows_symbolizer& symbolizer() {
    static windows_symbolizer* const instance = new windows_symbolizer;  // outlives every static destructor
    return *instance;
}

void start_session(windows_symbolizer& s) {
    s.tried = true;
    HANDLE process = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return;
    }
    // These options hold for the whole process, not for one session, so the new flags are added to
    // those already set instead of replacing them.
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    // TRUE makes DbgHelp enter the modules already loaded. On failure the duplicated handle is
    // closed here, since no session exists to own it.
    if (!SymInitializeW(process, nullptr, TRUE)) {
        CloseHandle(process);
        return;
    }
    s.session = process;
    s.inlines.include_inline_trace = dbghelp_function<include_inline_trace_fn>("SymAddrIncludeInlineTrace");
    s.inlines.query_inline_trace = dbghelp_function<query_inline_trace_fn>("SymQueryInlineTrace");
    s.inlines.from_inline_context = dbghelp_function<from_inline_context_fn>("SymFromInlineContextW");
    s.inlines.line_from_inline_context =
        dbghelp_function<line_from_inline_context_fn>("SymGetLineFromInlineContextW");
}

// The image's own headers: its size in memory and its link time stamp.
const IMAGE_NT_HEADERS* image_headers(HMODULE module) {
    const auto* image = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

std::wstring module_path(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::vector<module_identity> loaded_modules() {
    std::vector<HMODULE> modules(256);
    for (;;) {
        DWORD needed = 0;
        const DWORD room = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModules(GetCurrentProcess(), modules.data(), room, &needed)) return {};
        if (needed <= room) {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    std::vector<module_identity> identities;
    for (HMODULE module : modules) {
        const IMAGE_NT_HEADERS* headers = image_headers(module);
        if (headers == nullptr) continue;
        identities.push_back({module, headers->OptionalHeader.SizeOfImage, headers->FileHeader.TimeDateStamp,
                              module_path(module)});
    }
    std::sort(identities.begin(), identities.end(),
              [](const module_identity& a, const module_identity& b) { return a.base < b.base; });
    return identities;
}

std::wstring wide_of(const std::string& text) {
    if (text.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
    return out;
}

// SYMBOL_INFOW with room for a long name after it.
struct symbol_record {
    static constexpr ULONG max_name = 1024;
    alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + max_name * sizeof(wchar_t)];

    // Clears the record and sets the two sizes that DbgHelp reads before it writes. The pointer
    // leads into this object, so the record must outlive its use. MaxNameLen counts characters,
    // not bytes, which is why storage multiplies it by sizeof(wchar_t).
    SYMBOL_INFOW* get() {
        auto* info = reinterpret_cast<SYMBOL_INFOW*>(storage);
        std::fill(std::begin(storage), std::end(storage), 0);
        info->SizeOfStruct = sizeof(SYMBOL_INFOW);
        info->MaxNameLen = max_name;
        return info;
    }
};

std::string name_of(const SYMBOL_INFOW* info) {
    // NameLen may give the full length of a name that was cut to fit, so it is capped at the
    // buffer's size before the characters are read. demangled then changes only "_Z" names, such
    // as those from DWARF.
    return demangled(utf8_of(std::wstring(info->Name, std::min<ULONG>(info->NameLen, symbol_record::max_name)).c_str()));
}

void set_line(frame& f, const IMAGEHLP_LINEW64& line) {
    f.file = utf8_of(line.FileName);
    f.line = static_cast<unsigned>(line.LineNumber);
}

IMAGEHLP_LINEW64 fresh_line() {
    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof line;
    return line;
}

// Each inlined call at `pc`, innermost first, then the function holding them.
bool append_inline_frames(const windows_symbolizer& s, DWORD64 pc, const frame& base, std::vector<frame>& out) {
    // Every return of false comes before anything is appended, so resolve can run
    // append_plain_frame afterwards without doubling frames.
    if (!s.inlines.present()) return false;
    const DWORD count = s.inlines.include_inline_trace(s.session, pc);
    if (count == 0) return false;
    DWORD context = 0;
    DWORD frame_index = 0;
    if (!s.inlines.query_inline_trace(s.session, pc, 0, pc, pc, &context, &frame_index)) return false;
    // Contexts run outward from the one the query returned. With count 2 and context c, c and c +
    // 1 are the inlined calls, and c + 2 is the function that holds them, used for the outer line
    // below.
    for (DWORD i = 0; i < count; ++i) {
        frame f = base;
        f.inlined = true;
        symbol_record symbol;
        SYMBOL_INFOW* info = symbol.get();
        DWORD64 displacement = 0;
        if (s.inlines.from_inline_context(s.session, pc, context + i, &displacement, info)) f.function = name_of(info);
        IMAGEHLP_LINEW64 line = fresh_line();
        DWORD line_displacement = 0;
        if (s.inlines.line_from_inline_context(s.session, pc, context + i, 0, &line_displacement, &line)) {
            set_line(f, line);
        }
        out.push_back(std::move(f));
    }
    // The function they were inlined into, at the outermost call's line.
    frame outer = base;
    symbol_record symbol;
    SYMBOL_INFOW* info = symbol.get();
    DWORD64 displacement = 0;
    // The lookup by plain address takes no account of inlining, so it names the containing
    // function and not the innermost call.
    if (SymFromAddrW(s.session, pc, &displacement, info)) outer.function = name_of(info);
    IMAGEHLP_LINEW64 line = fresh_line();
    DWORD line_displacement = 0;
    if (s.inlines.line_from_inline_context(s.session, pc, context + count, 0, &line_displacement, &line)) {
        set_line(outer, line);
    }
    out.push_back(std::move(outer));
    return true;
}

}  // namespace

std::string utf8_of(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the size include the terminator, so 1 means no text and 0 a failed
    // conversion. For a two-byte character the size is 3, and the last resize leaves 2.
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size) - 1);
    return out;
}

// The function and line at `pc` without inline frames.
void append_plain_frame(HANDLE session, DWORD64 pc, const frame& base, std::vector<frame>& out) {
    frame f = base;
    symbol_record symbol;
    SYMBOL_INFOW* info = symbol.get();
    DWORD64 displacement = 0;
    // Name and line are looked up independently: if one fails, its fields stay empty and the frame
    // is still appended, so the address always yields a frame.
    if (SymFromAddrW(session, pc, &displacement, info)) f.function = name_of(info);
    IMAGEHLP_LINEW64 line = fresh_line();
    DWORD line_displacement = 0;
    if (SymGetLineFromAddrW64(session, pc, &line_displacement, &line)) set_line(f, line);
    out.push_back(std::move(f));
}

bool refresh_modules() {
    windows_symbolizer& s = symbolizer();
    if (!s.tried) start_session(s);
    std::vector<module_identity> now = loaded_modules();
    if (s.session == nullptr || now == s.modules_seen) return false;
    // What the session holds of modules gone (or replaced by another at the
    // same base) is dropped; each new one is loaded by name, since a
    // refresh of the module list does not add it on every DbgHelp (Wine's).
    for (const module_identity& old : s.modules_seen) {
        if (std::find(now.begin(), now.end(), old) == now.end()) {
            SymUnloadModule64(s.session, reinterpret_cast<DWORD64>(old.base));
        }
    }
    for (const module_identity& module : now) {
        if (std::find(s.modules_seen.begin(), s.modules_seen.end(), module) != s.modules_seen.end()) continue;
        SymLoadModuleExW(s.session, nullptr, module.path.c_str(), nullptr, reinterpret_cast<DWORD64>(module.base),
                         module.size, nullptr, 0);
    }
    s.modules_seen = std::move(now);
    return true;
}

void resolve(const void* address, std::vector<frame>& out) {
    frame base;
    base.address = address;
    base.offset = reinterpret_cast<std::uintptr_t>(address);
    // The return address follows the call: the call's own byte is one before.
    const auto* pc_pointer = static_cast<const char*>(address) - 1;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(pc_pointer), &module)) {
        out.push_back(std::move(base));
        return;
    }
    // It maps an address in no module (null, say) to the program: only an
    // address inside the module's image lies in it.
    const IMAGE_NT_HEADERS* headers = image_headers(module);
    const auto image_start = reinterpret_cast<std::uintptr_t>(module);
    const auto pc_value = reinterpret_cast<std::uintptr_t>(pc_pointer);
    if (headers == nullptr || pc_value < image_start || pc_value - image_start >= headers->OptionalHeader.SizeOfImage) {
        out.push_back(std::move(base));
        return;
    }
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
    if (length != 0 && length < std::size(path)) base.module = utf8_of(path);
    base.offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);

    windows_symbolizer& s = symbolizer();
    if (s.session == nullptr) {
        out.push_back(std::move(base));
        return;
    }
    const auto pc = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(pc_pointer));
    if (!append_inline_frames(s, pc, base, out)) append_plain_frame(s.session, pc, base, out);
}

void use_debug_directories(const std::vector<std::string>&) {}

namespace {

// Module files read from disk, not loaded: a DbgHelp session of their own
// (on a handle value that names no process, which DbgHelp takes as a
// session's key), each file loaded at a base of its own.
struct file_session {
    HANDLE key = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x6B696E74));  // no process has it
    bool started = false;
    std::map<std::string, DWORD64> bases;  // 0: could not be read
    DWORD64 next_base = 0x10000000;
};

file_session& files() {
    static auto* const instance = new file_session;  // outlives every static destructor
    return *instance;
}

// The base the file is loaded at in the session, or 0 when it cannot be read.
DWORD64 base_of_file(const std::string& module) {
    file_session& f = files();
    if (!f.started) {
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES);  // the options are the process's
        f.started = SymInitializeW(f.key, nullptr, FALSE) != FALSE;
        if (!f.started) return 0;
    }
    if (const auto known = f.bases.find(module); known != f.bases.end()) return known->second;
    // A report's text names the files: only a regular file is read.
    const std::wstring path = wide_of(module);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    DWORD64 base = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
        base = SymLoadModuleExW(f.key, nullptr, path.c_str(), nullptr, f.next_base, 0, nullptr, 0);
        if (base != 0) f.next_base += 0x10000000;
    }
    f.bases.emplace(module, base);
    return base;
}

}  // namespace

bool resolve_in_file(const std::string& module, std::uintptr_t offset, bool return_address, const frame& base,
                     std::vector<frame>& out) {
    const DWORD64 loaded = base_of_file(module);
    if (loaded == 0) return false;
    const DWORD64 pc = loaded + offset - (return_address ? 1 : 0);
    append_plain_frame(files().key, pc, base, out);
    return true;
}

std::string build_id_of_file(const std::string&) { return {}; }

}  // namespace kintral::stacktrace::detail::symbols
