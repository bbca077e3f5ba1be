// What each platform's symbolizer provides to the platform-neutral part
// (symbols.cpp), which serializes every call: nothing here is called by two
// threads at once.
#pragma once

#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::detail::symbols {

// Brings the platform's view of the loaded modules up to date; returns true
// when a module was loaded or unloaded since the last call (what was cached
// for the addresses may then be wrong).
bool refresh_modules();

// Appends the frames of one return address, looked up less one: its
// inlined calls first, then the function that holds them; at least one
// frame, with what is known.
void resolve(const void* address, std::vector<frame>& out);

// Replaces the directories searched for separate debug files and drops
// every module's data.
void use_debug_directories(const std::vector<std::string>& directories);

}  // namespace kintral::stacktrace::detail::symbols
