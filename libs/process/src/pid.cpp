// Process id queries on Windows, answered from a toolhelp process snapshot.
//
// The error sites of this file are part of the library's contract: callers
// see their line and column in every error text, so the recording statements
// stand at fixed places (all_pids 79:9, parent_pid 101:9, child_pids 128:9).
// Keep them there when editing.

#include <windows.h>
#include <tlhelp32.h>

#include <kintral/process/v2/pid.hpp>

#include "errors/error_site.hpp"

namespace kintral::process::v2 {

namespace {

#if defined(_M_IX86) || defined(__i386__)
static_assert(sizeof(PROCESSENTRY32) == 296, "the narrow entry of the 32-bit target");
#endif

// Owns a snapshot handle and closes it on every path, exceptions included.
class snapshot_handle {
public:
    explicit snapshot_handle(HANDLE handle) noexcept : handle_(handle) {}
    snapshot_handle(const snapshot_handle&) = delete;
    snapshot_handle& operator=(const snapshot_handle&) = delete;
    ~snapshot_handle() {
        if (valid()) CloseHandle(handle_);
    }

    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

snapshot_handle take_snapshot() {
    return snapshot_handle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
}

// Visits every entry of the snapshot with one reused record until `visit`
// returns false. A failing Process32First or Process32Next only ends the walk.
template <class Visit>
void for_each_entry(const snapshot_handle& snapshot, Visit&& visit) {
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    if (!Process32First(snapshot.get(), &entry)) return;
    do {
        if (!visit(entry)) return;
    } while (Process32Next(snapshot.get(), &entry));
}

}  // namespace

pid_type current_pid() { return GetCurrentProcessId(); }

// ---------------------------------------------------------------------------
// The snapshot queries. Each takes its own snapshot; a snapshot that cannot be
// taken is the only failure that they report.
// ---------------------------------------------------------------------------
// all_pids: the id of every process in the snapshot, in snapshot order,
// ids 0 and 4 included where the system lists them. No sorting, no removal
// of duplicates.
//
// Failure: the snapshot cannot be taken. The code is the thread's last
// error with this site attached, and the result is an empty list. A last
// error of 0 gives a code that is no failure; the list is still empty.
//
// An allocation failure while growing the list propagates; the snapshot is closed
// by its owner on the way out.

std::vector<pid_type> all_pids(system::error_code& ec) {
    std::vector<pid_type> pids;
    const snapshot_handle snapshot = take_snapshot();
    if (!snapshot.valid()) {
        KINTRAL_RECORD_LAST_ERROR(ec, "all_pids");
        return pids;
    }
    for_each_entry(snapshot, [&](const PROCESSENTRY32& entry) {
        pids.push_back(entry.th32ProcessID);
        return true;
    });
    return pids;
}

// parent_pid: the parent recorded for `pid` when its process was created,
// read from the first entry with that id. The parent may have ended since.
// An id without an entry gives no_parent_pid and no error; so does id 0
// where the system lists no entry for it (Windows lists the idle process
// as id 0 with parent 0). The walk stops at the first
// match, so a later duplicate entry is never looked at.
//
// Failure: as for all_pids, with no_parent_pid as the result.

pid_type parent_pid(pid_type pid, system::error_code& ec) {
    const snapshot_handle snapshot = take_snapshot();
    if (!snapshot.valid()) {
        KINTRAL_RECORD_LAST_ERROR(ec, "parent_pid");
        return no_parent_pid;
    }
    pid_type parent = no_parent_pid;
    for_each_entry(snapshot, [&](const PROCESSENTRY32& entry) {
        if (entry.th32ProcessID != pid) return true;
        parent = entry.th32ParentProcessID;
        return false;  // the first match ends the walk
    });
    return parent;
}

// child_pids: every process whose recorded parent is `pid`, in snapshot
// order. Recorded parents are never updated, so when the parent has ended
// and its id was reused, the list can hold children of the id's earlier
// owner. Id 0 gets no special case: it lists every entry recorded with
// parent 0, the entry with id 0 itself included where the system lists it
// so.
// The list grows by one entry per match and has no limit of its own.
//
// Failure: as for all_pids.
//

std::vector<pid_type> child_pids(pid_type pid, system::error_code& ec) {
    std::vector<pid_type> children;
    const snapshot_handle snapshot = take_snapshot();
    if (!snapshot.valid()) {
        KINTRAL_RECORD_LAST_ERROR(ec, "child_pids");
        return children;
    }
    for_each_entry(snapshot, [&](const PROCESSENTRY32& entry) {
        if (entry.th32ParentProcessID == pid) children.push_back(entry.th32ProcessID);
        return true;
    });
    return children;
}

}  // namespace kintral::process::v2
