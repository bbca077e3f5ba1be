// What each platform's symbolizer provides to the platform-neutral part
// (symbols.cpp), which serializes every call: nothing here is called by two
// threads at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::detail::symbols {

// The lock that every call of the symbolizer holds (DbgHelp, for one, is
// for one caller at a time): also for other users of the platform's
// symbol machinery.
std::mutex& serial_lock();

// Brings the platform's view of the loaded modules up to date; returns true
// when a module was loaded or unloaded since the last call (what was cached
// for the addresses may then be wrong).
bool refresh_modules();

// Appends the frames of one return address, looked up less one: its
// inlined calls first, then the function that holds them; at least one
// frame, with what is known.
void resolve(const void* address, std::vector<frame>& out);

// Appends the frames at `offset` of the module file `module` (the address
// less the module's load bias), read from the file itself: its inlined
// calls first, `base` giving what is known already. A return address is
// looked up less one. False, with nothing appended, when the file cannot
// be read (or, on Windows, is not read).
bool resolve_in_file(const std::string& module, std::uintptr_t offset, bool return_address, const frame& base,
                     std::vector<frame>& out);

// The build id of a module file, lowercase hex; empty when it has none.
std::string build_id_of_file(const std::string& module);

// Replaces the directories searched for separate debug files and drops
// every module's data.
void use_debug_directories(const std::vector<std::string>& directories);

}  // namespace kintral::stacktrace::detail::symbols
