// Launch preparation on Windows: argument escaping (the platform-neutral
// rules), the attribute list that restricts handle inheritance, and the
// environment block.
//
// Callers see the line and column of three error sites in error texts, so
// those statements stand at fixed places: the size query of the attribute
// list at 104:7, its initialisation at 114:7, and the update of the handle
// list at 136:7. This file is indented by two spaces to keep them there.
//
// Argument escaping
// -----------------
// The child's standard splitting (space and tab separate arguments outside
// quotes, a quote toggles quoting, 2n backslashes before a quote give n and
// a toggling quote, 2n + 1 give n and a literal quote, other backslashes are
// literal) gives back exactly the argument escaped by these rules:
//   1. an argument with a space or a tab is enclosed in quotes;
//   2. an empty argument is written as two quotes;
//   3. n backslashes directly before a quote become 2n + 1, then the quote;
//   4. n backslashes that end an enclosed argument become 2n, then the
//      closing quote;
//   5. everything else is copied unchanged.
// The rules are plain code shared with every platform (argv_escape.hpp).
// They are the C runtime's. cmd.exe splits a batch file's command line by
// rules of its own, so they do not make untrusted arguments safe there.
//
// The attribute list
// ------------------
// A launcher makes its list on first use, with room for one attribute (the
// handle list), from the process heap, and keeps it in attribute_list_owner
// until the launcher goes; every later call returns the same list and makes
// no platform call. A list made for a launcher that already held one
// replaces it: the old one is deleted, then freed.
//
// The handle list
// ---------------
// Adjacent repeats in handle_list are collapsed in place before the update
// (the list is not sorted: A, A, B, A is passed as A, B, A); the entries
// behind the ones that stay keep leftover values and are not passed on. The
// operation never clears `ec`: with a failure already in it, the list is made
// if needed and nothing more happens.
//
// The process heap refusing the list
// ----------------------------------
// is reported as ERROR_NOT_ENOUGH_MEMORY (8) in the system category, at a
// site of its own. Left silent, set_handle_list would report success while
// the child inherited every inheritable handle.
#include <kintral/process/v2/process_environment.hpp>
#include <kintral/process/v2/windows/default_launcher.hpp>

#include <algorithm>

#include "command_line/argv_escape.hpp"
#include "errors/error_site.hpp"
#include "attribute_list_memory.hpp"

namespace kintral::process::v2 {

namespace windows {

// A caller sizes its command line with escaped_argv_length, then writes each
// argument at its place with escape_argv_string, a space between two. Both
// make one pass over the argument (and one scan for blanks) and allocate
// nothing; the writer never writes a terminating NUL.
std::size_t default_launcher::escaped_argv_length(basic_string_view<wchar_t> argument) {
  return detail::escaped_argv_length(argument.data(), argument.size());
}

std::size_t default_launcher::escape_argv_string(wchar_t* out, std::size_t capacity,
                                                 basic_string_view<wchar_t> argument) {
  return detail::escape_argv_string(out, capacity, argument.data(), argument.size());
}

namespace internal {

// Collapses runs of equal adjacent handles in place; the count that stays.
// Equal handles that are not adjacent all stay, in their order.
std::size_t collapse_adjacent_repeats(std::vector<HANDLE>& handles) noexcept {
  return static_cast<std::size_t>(std::unique(handles.begin(), handles.end()) - handles.begin());
}

// Memory for a list of `size` bytes from the process heap, flags 0; the
// caller initialises it. Null, with the heap's refusal recorded in `ec`, when
// the heap has no room: the launch must not go on as if inheritance were
// restricted. The memory goes back with HeapFree when initialising it fails,
// and otherwise with the list, through attribute_list_owner.
LPPROC_THREAD_ATTRIBUTE_LIST allocate_attribute_list(SIZE_T size, system::error_code& ec) noexcept {
  void* memory = HeapAlloc(GetProcessHeap(), 0, size);
  if (memory == nullptr) {
    KINTRAL_RECORD_ERROR(ec, ERROR_NOT_ENOUGH_MEMORY, "get_thread_attribute_list");
  }
  return static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory);
}

}  // namespace internal

// The steps of making the list: 1 a list made already, 2 the size of a
// list with room for one attribute, 3 its memory, 4 the list itself, 5 and
// 6 the launcher keeping it and naming it in its startup information.
LPPROC_THREAD_ATTRIBUTE_LIST default_launcher::get_thread_attribute_list(system::error_code& ec) {
  if (extended_startup_info.lpAttributeList != nullptr) return extended_startup_info.lpAttributeList;
  SIZE_T size = 0;
  if (!InitializeProcThreadAttributeList(nullptr, 1, 0, &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      KINTRAL_RECORD_LAST_ERROR(ec, "get_thread_attribute_list");
      return nullptr;
    }
  }
  // The query reports the size even when it "fails" with the buffer error;
  // any other failure returned above.
  LPPROC_THREAD_ATTRIBUTE_LIST list = internal::allocate_attribute_list(size, ec);
  if (list != nullptr) {
    // The size query filled in the size this call checks.
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      KINTRAL_RECORD_LAST_ERROR(ec, "get_thread_attribute_list");
      HeapFree(GetProcessHeap(), 0, list);
      return nullptr;
    }
    attribute_list_owner.reset(list);  // a list held before is deleted, then freed
    extended_startup_info.lpAttributeList = list;
  }
  return list;
}

// Never goes past a failure, the caller's earlier one included: the list is
// made if need be, and nothing more happens. Only the handles that stay after
// the collapse are passed; the attribute takes their addresses and size in
// bytes, and the list keeps a pointer to them, so handle_list must not change
// before the process is created.
void default_launcher::set_handle_list(system::error_code& ec) {
  LPPROC_THREAD_ATTRIBUTE_LIST list = get_thread_attribute_list(ec);
  if (!ec.failed() && list != nullptr) {
    const std::size_t count = internal::collapse_adjacent_repeats(handle_list);
    const SIZE_T bytes = count * sizeof(HANDLE);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle_list.data(), bytes,
                                   nullptr, nullptr)) {
      KINTRAL_RECORD_LAST_ERROR(ec, "set_handle_list");
    }
  }
}

}  // namespace windows

system::error_code process_environment::do_setup(windows::default_launcher& launcher) {
  if (!wide_block.empty() && !build_error.failed()) {
    launcher.launch_flags |= CREATE_UNICODE_ENVIRONMENT;
    launcher.environment_block = wide_block.data();
  }
  return build_error;
}

}  // namespace kintral::process::v2
