// The table from one toolhelp snapshot: an entry's parent and program name
// are taken at the same moment.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include <kintral/system/system_error.hpp>

#include "commands.hpp"
#include "process_table.hpp"

namespace kintral::proc_tool {

std::vector<process_entry> read_process_table() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Failure is INVALID_HANDLE_VALUE here, not null, so a null check would miss it.
    if (snapshot == INVALID_HANDLE_VALUE) {
        throw system::system_error(process::v2::detail::get_last_error(), "process table");
    }
    // Closes the snapshot on every way out, including when the name conversion or the growing
    // table throws.
    struct closer {
        HANDLE handle;
        ~closer() { CloseHandle(handle); }
    } const closing{snapshot};
    std::vector<process_entry> table;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The view ends at the terminating NUL, so the unused rest of the fixed array is left out.
        const std::u16string_view name(reinterpret_cast<const char16_t*>(entry.szExeFile));
        table.push_back({entry.th32ProcessID, entry.th32ParentProcessID,
                         program_file_name(utf8_of(name, "process table"))});
    }
    return table;
}

}  // namespace kintral::proc_tool
