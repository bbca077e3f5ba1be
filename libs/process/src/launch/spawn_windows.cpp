// Starting a process on Windows: CreateProcessW with the command line of our
// escaping, EXTENDED_STARTUPINFO_PRESENT and an attribute list that lets the
// child inherit its three standard handles and nothing else, and the
// environment as a UTF-16 block. A batch file runs under cmd.exe, with a
// command line written for cmd.exe's rules.
#include <windows.h>

#include <algorithm>
#include <mutex>

#include <kintral/process/v2/command_line.hpp>
#include <kintral/process/v2/process_environment.hpp>
#include <kintral/process/v2/windows/default_launcher.hpp>

#include "errors/error_site.hpp"
#include "utf/utf_transcode.hpp"
#include "batch_line.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

constexpr DWORD bad_text = ERROR_NO_UNICODE_TRANSLATION;

// Handles held until the process ends, when the system closes them: the
// jobs of children that end with this process.
void keep_until_exit(HANDLE handle) {
    static std::mutex lock;
    static auto* const kept = new std::vector<HANDLE>;  // never released: the process's end closes them
    const std::lock_guard<std::mutex> held(lock);
    kept->push_back(handle);
}

struct handle_owner {
    HANDLE handle = nullptr;
    handle_owner() = default;
    explicit handle_owner(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    handle_owner(handle_owner&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    handle_owner& operator=(handle_owner&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    handle_owner(const handle_owner&) = delete;
    handle_owner& operator=(const handle_owner&) = delete;
    ~handle_owner() {
        if (handle != nullptr) CloseHandle(handle);
    }
    HANDLE release() { return std::exchange(handle, nullptr); }
};

// Our own launches, one at a time: each makes inheritable handles for its
// child, which another launch of ours must not pass on.
std::mutex& launch_lock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

// An inheritable copy of `source` for the child; 0 or the error.
DWORD inheritable_copy(HANDLE source, handle_owner& copy) {
    HANDLE made = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &made, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return GetLastError();
    }
    copy = handle_owner(made);
    return 0;
}

// The child's handle for one stream (none when the parent has none to give),
// and the parent's end of a pipe.
DWORD open_stream(const stdio& choice, int slot, handle_owner& child_end, pipe_end& parent_end) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    switch (choice.what()) {
    case stdio::kind::inherit: {
        const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE own = GetStdHandle(which[slot]);
        if (own == nullptr || own == INVALID_HANDLE_VALUE) return 0;
        // A handle that cannot be copied (a console of another kind, say) is not passed.
        inheritable_copy(own, child_end);
        return 0;
    }
    case stdio::kind::handle:
        // -1 (what a closed descriptor or a failed GetStdHandle gives) and -2
        // are the pseudo handles of this process and thread: copied, they
        // would give the child full access to its parent.
        if (choice.native_handle() == nullptr || choice.native_handle() == INVALID_HANDLE_VALUE ||
            choice.native_handle() == GetCurrentThread()) {
            return ERROR_INVALID_HANDLE;
        }
        return inheritable_copy(choice.native_handle(), child_end);
    case stdio::kind::null:
        child_end = handle_owner(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inheritable, OPEN_EXISTING, 0, nullptr));
        return child_end.handle != nullptr ? 0 : GetLastError();
    case stdio::kind::file: {
        bool unconvertible = false;
        const std::wstring path = to_native(choice.path(), unconvertible);
        if (unconvertible) return bad_text;
        child_end = handle_owner(CreateFileW(path.c_str(), slot == 0 ? GENERIC_READ : GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                             slot == 0 ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        return child_end.handle != nullptr ? 0 : GetLastError();
    }
    case stdio::kind::pipe: {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, nullptr, slot == 0 ? 0 : 1 << 20)) return GetLastError();
        handle_owner reader(read_end);
        handle_owner writer(write_end);
        const DWORD error = inheritable_copy(slot == 0 ? reader.handle : writer.handle, child_end);
        if (error != 0) return error;
        parent_end = pipe_end(slot == 0 ? writer.release() : reader.release());
        return 0;
    }
    }
    return ERROR_INVALID_PARAMETER;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring_view name_of(std::wstring_view entry) {
    // "=C:=C:\dir" entries name drives: the name runs to the second '='.
    return entry.substr(0, entry.find(L'=', 1));
}

std::vector<std::wstring> parent_environment() {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
    return entries;
}

// 0, or the error that refuses a change (a name empty, holding '=' after
// its first character, or a NUL; a value holding a NUL).
DWORD child_environment(const command& c, std::vector<std::wstring>& entries) {
    for (const command::environment_change& change : c.environment_changes()) {
        const std::wstring& name = change.name;
        if (name.empty() || name.find(L'=', 1) != std::wstring::npos || name.find(L'\0') != std::wstring::npos ||
            (change.value && change.value->find(L'\0') != std::wstring::npos)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    if (!c.environment_cleared()) entries = parent_environment();
    for (const command::environment_change& change : c.environment_changes()) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& entry) { return same_name(name_of(entry), change.name); }),
                      entries.end());
        if (change.value) entries.push_back(change.name + L"=" + *change.value);
    }
    // The system keeps its block sorted by name, ignoring case.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
               CSTR_LESS_THAN;
    });
    return 0;
}

bool has_directory_part(std::wstring_view program) {
    return program.find_first_of(L"\\/:") != std::wstring_view::npos;
}

// The program's full path: as given when it names a directory, else found
// in the parent's PATH ("name.exe" when it has no extension).
DWORD resolve_program(const std::wstring& program, std::wstring& resolved) {
    if (has_directory_part(program)) {
        resolved = program;
        return 0;
    }
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    if (!path.empty()) path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(path.empty() ? nullptr : path.c_str(), program.c_str(), L".exe",
                                         static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (length == 0) return ERROR_FILE_NOT_FOUND;
        if (length < found.size()) {
            found.resize(length);
            resolved = found;
            return 0;
        }
        found.resize(length);
    }
}

std::wstring cmd_path() {
    std::wstring directory(MAX_PATH, L'\0');
    directory.resize(GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size())));
    return directory + L"\\cmd.exe";
}

// The longest command line CreateProcess takes, and the longest that
// cmd.exe runs (longer ones it cuts, or crashes on): a line beyond either is
// refused rather than run cut.
constexpr std::size_t longest_command_line = 32766;
constexpr std::size_t longest_batch_line = 8191;

// The command line, or 0 with the error that refuses it.
DWORD command_line_of(const command& c, const std::wstring& resolved, std::wstring& application, std::wstring& line) {
    if (is_batch_file(resolved)) {
        application = cmd_path();
        line = batch_command_line(application, resolved, c.arguments());
        if (line.empty()) return ERROR_BAD_ARGUMENTS;
        return line.size() > longest_batch_line ? ERROR_FILENAME_EXCED_RANGE : 0;
    }
    application = resolved;
    std::vector<std::u16string_view> elements;
    elements.emplace_back(reinterpret_cast<const char16_t*>(c.program().data()), c.program().size());
    for (const std::wstring& argument : c.arguments()) {
        elements.emplace_back(reinterpret_cast<const char16_t*>(argument.data()), argument.size());
    }
    system::error_code ec;
    const std::u16string joined = command_line::join_escaped(elements.data(), elements.size(), ec);
    if (ec) return ERROR_INVALID_PARAMETER;
    if (joined.size() > longest_command_line) return ERROR_FILENAME_EXCED_RANGE;
    line.assign(joined.begin(), joined.end());
    return 0;
}

}  // namespace

// The library's converter replaces what is not UTF-8; a launch must not
// pass on a changed argument, so text that does not come back the same is
// marked as not convertible.
native_string to_native(std::string_view text, bool& unconvertible) {
    if (text.empty()) return {};
    std::wstring wide(utf::utf8_to_utf16(text.data(), text.size(), nullptr, 0).count, L'\0');
    auto* units = reinterpret_cast<char16_t*>(wide.data());
    wide.resize(utf::utf8_to_utf16(text.data(), text.size(), units, wide.size()).count);
    std::string back(utf::utf16_to_utf8(units, wide.size(), nullptr, 0).count, '\0');
    back.resize(utf::utf16_to_utf8(units, wide.size(), back.data(), back.size()).count);
    if (back != text) unconvertible = true;
    return wide;
}

child spawn(const command& c, system::error_code& ec) {
    if (c.holds_unconvertible_text()) {
        KINTRAL_RECORD_ERROR(ec, bad_text, "spawn");
        return child();
    }
    if (c.program().empty() || c.program().find(L'\0') != std::wstring::npos) {
        KINTRAL_RECORD_ERROR(ec, c.program().empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER, "spawn");
        return child();
    }
    std::wstring resolved;
    std::wstring application;
    std::wstring line;
    std::vector<std::wstring> entries;
    DWORD error = resolve_program(c.program(), resolved);
    if (error == 0) error = command_line_of(c, resolved, application, line);
    const bool own_environment = c.environment_cleared() || !c.environment_changes().empty();
    if (error == 0 && own_environment) error = child_environment(c, entries);
    if (error != 0) {
        KINTRAL_RECORD_ERROR(ec, error, "spawn");
        return child();
    }
    if (c.directory()) {
        const DWORD attributes = GetFileAttributesW(c.directory()->c_str());
        if (c.directory()->empty() || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            KINTRAL_RECORD_ERROR(ec, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY,
                                 "current_dir");
            return child();
        }
    }

    const std::lock_guard<std::mutex> one_launch(launch_lock());
    const stdio* choices[3] = {&c.stdin_source(), &c.stdout_target(), &c.stderr_target()};
    handle_owner child_ends[3];
    pipe_end parent_ends[3];
    for (int slot = 0; slot < 3; ++slot) {
        if (const DWORD failed = open_stream(*choices[slot], slot, child_ends[slot], parent_ends[slot])) {
            KINTRAL_RECORD_ERROR(ec, failed, "stdio");
            return child();
        }
    }

    windows::default_launcher launcher;
    for (const handle_owner& end : child_ends) {
        if (end.handle != nullptr) launcher.handle_list.push_back(end.handle);
    }
    STARTUPINFOW& startup = launcher.extended_startup_info.StartupInfo;
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = child_ends[0].handle;
    startup.hStdOutput = child_ends[1].handle;
    startup.hStdError = child_ends[2].handle;
    if (!launcher.handle_list.empty()) {
        launcher.set_handle_list(ec);
        if (ec) return child();
        launcher.launch_flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    process_environment environment;
    wchar_t empty_block[2] = {L'\0', L'\0'};
    if (own_environment) {
        environment.entries = std::move(entries);
        environment.build_block();
        environment.do_setup(launcher);
        if (environment.wide_block.empty()) {  // no entries at all: an empty block, not the parent's
            launcher.environment_block = empty_block;
            launcher.launch_flags |= CREATE_UNICODE_ENVIRONMENT;
        }
    }

    // A job of its own, which the child is in before it runs a single
    // instruction: created suspended, assigned, then let go.
    const bool in_job = c.starts_new_process_group() || c.ends_with_parent();
    handle_owner job;
    if (in_job) {
        job.handle = CreateJobObjectW(nullptr, nullptr);  // no inheritable handle to it
        if (job.handle == nullptr) {
            KINTRAL_RECORD_LAST_ERROR(ec, "spawn");
            return child();
        }
        if (c.ends_with_parent()) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
                KINTRAL_RECORD_LAST_ERROR(ec, "spawn");
                return child();
            }
        }
        launcher.launch_flags |= CREATE_SUSPENDED;
        if (c.starts_new_process_group()) launcher.launch_flags |= CREATE_NEW_PROCESS_GROUP;
    }

    PROCESS_INFORMATION created{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !launcher.handle_list.empty(),
                        launcher.launch_flags, launcher.environment_block,
                        c.directory() ? c.directory()->c_str() : nullptr, &startup, &created)) {
        KINTRAL_RECORD_LAST_ERROR(ec, "spawn");
        return child();
    }
    if (in_job && (!AssignProcessToJobObject(job.handle, created.hProcess) || ResumeThread(created.hThread) == DWORD(-1))) {
        KINTRAL_RECORD_LAST_ERROR(ec, "spawn");
        TerminateProcess(created.hProcess, 1);
        CloseHandle(created.hThread);
        CloseHandle(created.hProcess);
        return child();
    }
    CloseHandle(created.hThread);
    child started(created.dwProcessId, created.hProcess, std::move(parent_ends[0]), std::move(parent_ends[1]),
                  std::move(parent_ends[2]));
    if (in_job) {
        HANDLE for_child = job.handle;
        if (c.ends_with_parent()) {
            // The job's last handle closes when this process ends, however it
            // ends, and the job's processes with it: the first handle is kept
            // until then, the child object holds a second.
            keep_until_exit(job.handle);
            if (!DuplicateHandle(GetCurrentProcess(), job.handle, GetCurrentProcess(), &for_child, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                for_child = nullptr;
            }
        }
        job.handle = nullptr;  // the child or the kept list has it now
        started.adopt_group(c.starts_new_process_group() && for_child != nullptr, for_child);
    }
    return started;
}

}  // namespace kintral::process::v2::detail::launch
