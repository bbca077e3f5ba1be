// A thread of the library's that lives as long as the process: children
// asked to end with their parent are started from it, since the kernel's
// parent-death signal follows the thread that started a child, not its
// process, and a caller's thread may end long before the process does.
#pragma once

namespace kintral::process::v2::detail::launch {

// Runs `task(argument)` on that thread (started on first use, and again in
// a forked child, which has none), and returns when it has run.
void run_on_lasting_thread(void (*task)(void*), void* argument);

}  // namespace kintral::process::v2::detail::launch
