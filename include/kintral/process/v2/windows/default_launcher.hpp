// What a Windows launch passes to process creation, as far as this library
// prepares it: escaped arguments, an attribute list that restricts handle
// inheritance to `handle_list`, and (through process_environment::do_setup)
// a UTF-16 environment block. Creating the process is the caller's work.
//
//   windows::default_launcher launcher;
//   launcher.handle_list = {pipe_end};
//   kintral::system::error_code ec;
//   launcher.set_handle_list(ec);   // the child inherits pipe_end and nothing else
//   CreateProcessW(..., TRUE, launcher.launch_flags | EXTENDED_STARTUPINFO_PRESENT,
//                  launcher.environment_block, ..., &launcher.extended_startup_info.StartupInfo, ...);
//
// Escaping follows the C runtime's splitting rules (those of
// CommandLineToArgvW). cmd.exe splits a batch file's command line by other
// rules, so no escaping makes untrusted arguments safe for a batch file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <kintral/process/v2/export.hpp>
#include <kintral/string_view.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::process::v2::windows {

// Deletes an attribute list made by get_thread_attribute_list, then frees
// its memory from the process heap.
struct attribute_list_deleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        DeleteProcThreadAttributeList(list);
        HeapFree(GetProcessHeap(), 0, list);
    }
};

struct default_launcher {
    // Handles the child is to inherit (inheritable handles, CreateProcessW
    // with bInheritHandles TRUE); no others are inherited once set_handle_list ran.
    std::vector<HANDLE> handle_list;
    DWORD launch_flags = 0;             // process-creation flags
    void* environment_block = nullptr;  // for the child, or null for the parent's
    STARTUPINFOEXW extended_startup_info = empty_startup_info();
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, attribute_list_deleter> attribute_list_owner;

    static STARTUPINFOEXW empty_startup_info() noexcept {
        STARTUPINFOEXW info{};
        info.StartupInfo.cb = sizeof info;
        return info;
    }

    // The characters escape_argv_string writes for `argument`.
    KINTRAL_PROCESS_DECL static std::size_t escaped_argv_length(basic_string_view<wchar_t> argument);
    // Writes `argument` escaped (no terminating NUL); 0, with nothing
    // written, when `capacity` is below its escaped length.
    KINTRAL_PROCESS_DECL static std::size_t escape_argv_string(wchar_t* out, std::size_t capacity,
                                                               basic_string_view<wchar_t> argument);

    // The launcher's attribute list, made on first use with room for one
    // attribute; null on failure (reported in `ec`).
    KINTRAL_PROCESS_DECL LPPROC_THREAD_ATTRIBUTE_LIST get_thread_attribute_list(system::error_code& ec);
    // Restricts inheritance to `handle_list` (adjacent repeats collapsed).
    // Does nothing more when `ec` already holds a failure.
    KINTRAL_PROCESS_DECL void set_handle_list(system::error_code& ec);
};

}  // namespace kintral::process::v2::windows
