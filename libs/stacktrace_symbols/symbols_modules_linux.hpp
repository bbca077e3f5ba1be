// The modules of this process as the loader knows them, each with the file
// that holds what is mapped (or none, when that file was replaced on disk
// and cannot be reached any more).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kintral::stacktrace::detail::symbols {

// What tells one build of a file from another at the same path.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

struct loaded_module {
    std::string name;            // shown in frames: the loader's path, the program's own path
    std::string file;            // read for names; empty when no file holds what is mapped
    std::uintptr_t bias = 0;     // what the loader added to the file's addresses
    std::uintptr_t start = 0;    // the first byte of its PT_LOAD segments
    std::uintptr_t end = 0;      // one past the last
    file_identity identity;      // of `file`
};

// Every loaded object, by start address.
std::vector<loaded_module> modules_from_loader();

// True when a module of `now` has a module of `before` with the same name
// and bias but another file: what was read of the old one is no longer true.
bool any_file_changed(const std::vector<loaded_module>& before, const std::vector<loaded_module>& now);

// The module whose segments hold `address`, or null.
const loaded_module* module_holding(const std::vector<loaded_module>& modules, std::uintptr_t address);

}  // namespace kintral::stacktrace::detail::symbols
