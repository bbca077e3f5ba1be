// Stepping through environment blocks, the process's own and (under the
// second name) another process's copy.
#include <kintral/process/v2/environment.hpp>

#include "environment/environment_block.hpp"

namespace kintral::process::v2 {

const wchar_t* environment::detail::find_end(native_handle_type block) { return v2::detail::block_end<wchar_t>(block); }

const wchar_t* environment::detail::next(const wchar_t* entry) { return v2::detail::next_entry(entry); }

wchar_t* detail::ext::next(wchar_t* entry) { return const_cast<wchar_t*>(next_entry<wchar_t>(entry)); }

}  // namespace kintral::process::v2
