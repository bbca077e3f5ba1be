// stats on Windows: the whole table from one
// NtQuerySystemInformation(SystemProcessInformation), which needs no handle
// to any process (so no AccessDenied); only the owner needs the process's
// token. Windows has no per-process state: a process whose every thread is
// suspended is `stopped`, any other `running`, as psutil says.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kintral/process/v2/ext/stats.hpp>

#include "errors/error_site.hpp"

namespace kintral::process::v2::ext {

namespace {

// SYSTEM_THREAD_INFORMATION and SYSTEM_PROCESS_INFORMATION as Windows lays
// them out (winternl.h hides most of their fields).
struct thread_information {
    // Only thread_state and wait_reason are read, by stats_of; the other fields keep those two at
    // the offsets Windows uses.
    LARGE_INTEGER kernel_time;
    LARGE_INTEGER user_time;
    LARGE_INTEGER create_time;
    ULONG wait_time;
    PVOID start_address;
    CLIENT_ID client_id;
    LONG priority;
    LONG base_priority;
    ULONG context_switches;
    ULONG thread_state;
    ULONG wait_reason;
};

// Bytes from the start of this entry to the start of the next, 0 in the last one. It spans the
// threads that follow the fixed part, so entries differ in length and cannot be indexed as an
// array.
struct process_information {
    ULONG next_entry_offset;
    ULONG number_of_threads;
    LARGE_INTEGER working_set_private_size;
    ULONG hard_fault_count;
    ULONG number_of_threads_high_watermark;
    ULONGLONG cycle_time;
    LARGE_INTEGER create_time;
    LARGE_INTEGER user_time;
    LARGE_INTEGER kernel_time;
    UNICODE_STRING image_name;
    LONG base_priority;
    HANDLE unique_process_id;
    HANDLE inherited_from_unique_process_id;
    ULONG handle_count;
    ULONG session_id;
    ULONG_PTR unique_process_key;
    SIZE_T peak_virtual_size;
    SIZE_T virtual_size;
    ULONG page_fault_count;
    SIZE_T peak_working_set_size;
    SIZE_T working_set_size;
    SIZE_T quota_peak_paged_pool_usage;
    SIZE_T quota_paged_pool_usage;
    SIZE_T quota_peak_non_paged_pool_usage;
    SIZE_T quota_non_paged_pool_usage;
    SIZE_T pagefile_usage;
    SIZE_T peak_pagefile_usage;
    SIZE_T private_page_count;
    LARGE_INTEGER io_counters[6];
    // thread_information threads[number_of_threads] follows
};
// stats_of finds the threads at `&entry + 1`, so one missing or misplaced field here would shift
// every thread it reads. The two sizes are those of 64-bit and 32-bit builds.
static_assert(sizeof(process_information) == (sizeof(void*) == 8 ? 256 : 184));
static_assert(sizeof(thread_information) == (sizeof(void*) == 8 ? 80 : 64));

constexpr ULONG system_process_information = 5;
constexpr NTSTATUS info_length_mismatch = static_cast<NTSTATUS>(0xC0000004);
// The two fives belong to different enumerations, thread state and wait reason. They are tested
// together because the reason describes a thread only while it waits.
constexpr ULONG thread_waiting = 5;
constexpr ULONG wait_reason_suspended = 5;

// The whole table, or the error of the query. Grown while the table grows
// faster than it is read.
DWORD query_table(std::vector<unsigned char>& table) {
    ULONG size = 256 * 1024;
    // Bounded, so that a table which keeps outgrowing the buffer ends in ERROR_INSUFFICIENT_BUFFER
    // instead of an endless loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The vector keeps its full size after a successful query, so its size is not the length
        // of the data. walk_table relies on the zero next_entry_offset to find the end.
        table.resize(size);
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(system_process_information),
                                                         table.data(), size, &needed);
        if (status == info_length_mismatch) {
            // The extra 64 KiB leaves room for processes that start between two queries. With size
            // 262144 and needed 600000, the next size is max(524288, 665536) = 665536; if `needed`
            // stayed 0, doubling still makes progress.
            size = std::max(size * 2, needed + 64 * 1024);
            continue;
        }
        // Translated to a Win32 code, so that callers handle one kind of error, with 0 for
        // success.
        if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
        return 0;
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

// `length` counts wchar_t units, not bytes, and the text needs no terminator. The first conversion
// measures and the second fills: a single U+00E9 has length 1 and gives 2 bytes. A failed
// conversion gives an empty string.
std::string utf8_of(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::chrono::nanoseconds from_100ns(LONGLONG count) { return std::chrono::nanoseconds(count * 100); }

// FILETIME's epoch is 1601; system_clock's 1970.
std::chrono::system_clock::time_point from_filetime(LONGLONG count) {
    // Counted in units of 100 ns, like `count`: 116444736010000000 leaves 10000000, which is one
    // second after 1970 began. The subtraction comes before the multiplication by 100, since a
    // present-day count times 100 does not fit in 64 bits.
    constexpr LONGLONG epoch_difference = 116444736000000000LL;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(from_100ns(count - epoch_difference)));
}

// "DOMAIN\name" of the token's user, looked up once per account; empty
// where the token cannot be opened.
std::string owner_of(DWORD pid) {
    // The limited right is enough to open the token and is granted for more processes than the
    // full query right. A refusal gives an empty owner, not an error, so the other figures are
    // still reported.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    HANDLE token = nullptr;
    const BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    CloseHandle(process);
    if (!opened) return {};
    // GetTokenInformation writes the TOKEN_USER and, behind it, the SID it points to. With room
    // for the largest SID, one call is enough. `sid` points into this buffer and is valid only
    // until the function returns.
    alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!got) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    // A SID is binary and may hold zero bytes, so the key is built with an explicit length.
    const std::string key(static_cast<const char*>(sid), GetLengthSid(sid));
    static std::mutex lock;
    static auto* const names = new std::map<std::string, std::string>;  // by the SID's bytes
    // Held during the lookup as well: two threads cannot look up the same account twice, but a
    // slow lookup makes the others wait.
    const std::lock_guard<std::mutex> held(lock);
    if (const auto known = names->find(key); known != names->end()) return known->second;
    wchar_t name[256];
    wchar_t domain[256];
    // In: the capacity in characters. Out, on success: the length without the terminator, which is
    // what utf8_of expects.
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    std::string account;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        account = utf8_of(domain, static_cast<int>(domain_size)) + "\\" + utf8_of(name, static_cast<int>(name_size));
    }
    // A failed lookup is stored too, as an empty name, and is not tried again while this program
    // runs.
    names->emplace(key, account);
    return account;
}

// Works from the table's memory alone, which must still be alive: the threads lie behind the
// entry. `user` is left empty for find_stats and all_stats to fill.
process_stats stats_of(const process_information& entry) {
    process_stats stats;
    stats.pid = static_cast<pid_type>(reinterpret_cast<ULONG_PTR>(entry.unique_process_id));
    // Windows keeps the creator's id after the creator has ended, so this id may name no process,
    // or a later one.
    stats.parent = static_cast<pid_type>(reinterpret_cast<ULONG_PTR>(entry.inherited_from_unique_process_id));
    // Length is in bytes: "cmd.exe" has 14, hence 7 characters.
    stats.name = utf8_of(entry.image_name.Buffer, entry.image_name.Length / 2);
    if (stats.pid == 0 && stats.name.empty()) stats.name = "System Idle Process";  // as Task Manager names it
    const auto* threads = reinterpret_cast<const thread_information*>(&entry + 1);
    // An entry without threads starts as false and is therefore reported as running.
    bool all_suspended = entry.number_of_threads > 0;
    for (ULONG i = 0; i < entry.number_of_threads; ++i) {
        all_suspended = all_suspended && threads[i].thread_state == thread_waiting &&
                        threads[i].wait_reason == wait_reason_suspended;
    }
    stats.state = all_suspended ? process_state::stopped : process_state::running;
    stats.start_time = from_filetime(entry.create_time.QuadPart);
    stats.user_time = from_100ns(entry.user_time.QuadPart);
    stats.system_time = from_100ns(entry.kernel_time.QuadPart);
    stats.resident_bytes = entry.working_set_size;
    // The committed memory, not the reserved address space that virtual_size holds.
    stats.virtual_bytes = entry.pagefile_usage;
    stats.threads = entry.number_of_threads;
    stats.priority = entry.base_priority;
    return stats;
}

// Calls `visit` for each entry of the table until it returns true.
template <class Visit>
DWORD walk_table(Visit visit) {
    // The table dies with this call, so `visit` must copy what it wants to keep. The result is 0
    // both when `visit` stopped the walk and when the table ran out; a caller that searches has to
    // note for itself whether it found anything.
    std::vector<unsigned char> table;
    if (const DWORD error = query_table(table)) return error;
    for (std::size_t at = 0; at + sizeof(process_information) <= table.size();) {
        const auto& entry = *reinterpret_cast<const process_information*>(table.data() + at);
        if (visit(entry)) break;
        if (entry.next_entry_offset == 0) break;
        at += entry.next_entry_offset;
    }
    return 0;
}

// The entry of `pid` (and, where `created` is not 0, of that creation time).
DWORD find_stats(DWORD pid, LONGLONG created, process_stats& found) {
    bool present = false;
    const DWORD error = walk_table([&](const process_information& entry) {
        if (reinterpret_cast<ULONG_PTR>(entry.unique_process_id) != pid) return false;
        // Stops with `present` still false, so the caller gets the same error as for an id that is
        // not in the table.
        if (created != 0 && entry.create_time.QuadPart != created) return true;  // another process took the id
        found = stats_of(entry);
        present = true;
        return true;
    });
    if (error != 0) return error;
    if (!present) return ERROR_INVALID_PARAMETER;  // what opening an id without a process gives
    // Done after the walk, for the one process found, because it opens handles and may look up an
    // account.
    found.user = owner_of(pid);
    return 0;
}

}  // namespace

process_stats stats(pid_type pid, system::error_code& ec) {
    process_stats answer;
    // A creation time of 0 accepts whichever process holds the id now.
    if (const DWORD error = find_stats(pid, 0, answer)) {
        KINTRAL_RECORD_ERROR(ec, error, "stats");
        return {};
    }
    return answer;
}

process_stats stats(native_handle_type handle, system::error_code& ec) {
    const DWORD pid = GetProcessId(handle);
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD error = 0;
    // GetLastError is read straight after the call that failed; a pid of 0 skips GetProcessTimes,
    // which would overwrite the error. GetProcessTimes wants all four pointers, though only the
    // creation time is used.
    if (pid == 0 || !GetProcessTimes(handle, &created, &exited, &kernel, &user)) error = GetLastError();
    process_stats answer;
    if (error == 0) {
        // Joins the halves, low one first: high 1 and low 2 give 4294967298. The unit is that of
        // create_time in the table, so find_stats can compare the two exactly.
        const LONGLONG creation = static_cast<LONGLONG>(ULARGE_INTEGER{{created.dwLowDateTime, created.dwHighDateTime}}.QuadPart);
        error = find_stats(pid, creation, answer);
    }
    if (error != 0) {
        KINTRAL_RECORD_ERROR(ec, error, "stats");
        return {};
    }
    return answer;
}

std::vector<process_stats> all_stats(system::error_code& ec) {
    std::vector<process_stats> table;
    const DWORD error = walk_table([&](const process_information& entry) {
        table.push_back(stats_of(entry));
        // False keeps the walk going to the last entry.
        return false;
    });
    if (error != 0) {
        KINTRAL_RECORD_ERROR(ec, error, "all_stats");
        return {};
    }
    // A process that has ended since the query, or that refuses to be opened, stays in the list
    // with an empty user.
    for (process_stats& one : table) one.user = owner_of(one.pid);
    std::sort(table.begin(), table.end(), [](const process_stats& a, const process_stats& b) { return a.pid < b.pid; });
    return table;
}

}  // namespace kintral::process::v2::ext
