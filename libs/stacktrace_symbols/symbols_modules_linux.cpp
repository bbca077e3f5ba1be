/*
 * Lists the objects loaded in this process and finds for each a file that can still be read for
 * its names. The loader's walk gives names, biases and address ranges; /proc/self/maps then gives
 * the device and inode behind each start address, which tell whether the path still leads to the
 * mapped file. What stat says of the chosen file is kept with the module, so that lists taken at
 * different times can be compared. The result is sorted by start address, and the address lookup
 * relies on that order.
 */
#include "symbols_modules_linux.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace kintral::stacktrace::detail::symbols {

namespace {

// One file-backed mapping of /proc/self/maps.
struct file_mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::vector<file_mapping> file_mappings() {
    std::vector<file_mapping> mappings;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> maps(std::fopen("/proc/self/maps", "re"), &std::fclose);
    if (!maps) return mappings;
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, maps.get()) != nullptr) {
        std::uintptr_t start = 0, end = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        // Permissions and file offset are skipped, which leaves five stored fields. Anonymous
        // memory has inode 0 and is dropped.
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &start, &end, &major_number,
                        &minor_number, &inode) == 5 &&
            inode != 0) {
            // makedev packs the two numbers into the form of st_dev, so that readable_file can
            // compare them.
            mappings.push_back({start, end, makedev(major_number, minor_number), inode});
        }
    }
    return mappings;
}

const file_mapping* mapping_holding(const std::vector<file_mapping>& mappings, std::uintptr_t address) {
    for (const file_mapping& m : mappings) {
        if (address >= m.start && address < m.end) return &m;
    }
    return nullptr;
}

bool identity_of(const std::string& file, file_identity& identity) {
    struct stat status {};
    if (file.empty() || ::stat(file.c_str(), &status) != 0) return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

std::string link_target(const char* link) {
    char target[4096];
    // readlink writes no terminating null: the string takes its size from the returned length.
    const ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The file to read for a module: its path while that still is the mapped
// file, else the mapping itself where this process may open it (map_files),
// else none. The program is always reachable through /proc/self/exe.
std::string readable_file(const loaded_module& module, bool is_program, const file_mapping* mapped) {
    if (is_program) return "/proc/self/exe";
    file_identity on_disk;
    // With no mapping to compare against, a path that exists is accepted as it is.
    if (mapped == nullptr) return identity_of(module.name, on_disk) ? module.name : std::string();
    // A file replaced by renaming another over it keeps its path but gets a new inode, so the path
    // alone proves nothing.
    if (identity_of(module.name, on_disk) && on_disk.device == mapped->device && on_disk.inode == mapped->inode) {
        return module.name;
    }
    // The kernel names these entries by the exact bounds of the mapping. The longest name takes 21
    // + 16 + 1 + 16 characters and the null, 55 bytes.
    char path[80];
    std::snprintf(path, sizeof path, "/proc/self/map_files/%" PRIxPTR "-%" PRIxPTR, mapped->start, mapped->end);
    // Opened only to learn whether this process may; the caller gets the path, not the descriptor.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

struct phdr_walk {
    std::vector<loaded_module> modules;
    // Runs parallel to `modules`, in the loader's order.
    std::vector<bool> is_program;
};

}  // namespace

std::vector<loaded_module> modules_from_loader() {
    phdr_walk walk;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto& w = *static_cast<phdr_walk*>(data);
            loaded_module module;
            module.bias = info->dlpi_addr;
            bool any_segment = false;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                // For a bias of 0x7f0000000000 and segments at 0 (size 0x1000) and 0x2000 (size
                // 0x500), the module spans 0x7f0000000000 to 0x7f0000002500; gaps between segments
                // count as inside.
                const std::uintptr_t low = info->dlpi_addr + segment.p_vaddr;
                const std::uintptr_t high = low + segment.p_memsz;
                module.start = any_segment ? std::min(module.start, low) : low;
                module.end = any_segment ? std::max(module.end, high) : high;
                any_segment = true;
            }
            // Returning 0 goes on to the next object; any other value would end the walk.
            if (!any_segment) return 0;
            // The program comes first, without a name.
            const bool program = w.modules.empty() && (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0');
            module.name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            w.modules.push_back(std::move(module));
            w.is_program.push_back(program);
            return 0;
        },
        &walk);

    const std::vector<file_mapping> mappings = file_mappings();
    for (std::size_t i = 0; i < walk.modules.size(); ++i) {
        loaded_module& module = walk.modules[i];
        if (walk.is_program[i]) module.name = link_target("/proc/self/exe");
        module.file = readable_file(module, walk.is_program[i], mapping_holding(mappings, module.start));
        // A module whose file cannot be examined stays in the list, with no file and a zero
        // identity.
        if (!identity_of(module.file, module.identity)) module.file.clear();
    }
    // Sorting has to wait until here, since is_program is indexed by the loader's order.
    std::sort(walk.modules.begin(), walk.modules.end(),
              [](const loaded_module& a, const loaded_module& b) { return a.start < b.start; });
    return std::move(walk.modules);
}

bool any_file_changed(const std::vector<loaded_module>& before, const std::vector<loaded_module>& now) {
    // Modules found in only one of the lists do not count as a change. A file that became empty,
    // or stopped being so, does.
    for (const loaded_module& module : now) {
        for (const loaded_module& old : before) {
            if (old.name == module.name && old.bias == module.bias &&
                (old.file != module.file || !(old.identity == module.identity))) {
                return true;
            }
        }
    }
    return false;
}

const loaded_module* module_holding(const std::vector<loaded_module>& modules, std::uintptr_t address) {
    // Finds the first module starting after the address; only the one before it can hold it. With
    // modules at 0x1000-0x3000 and 0x5000-0x6000, 0x3500 picks the first and fails its end check.
    auto after = std::upper_bound(modules.begin(), modules.end(), address,
                                  [](std::uintptr_t a, const loaded_module& m) { return a < m.start; });
    if (after == modules.begin()) return nullptr;
    const loaded_module& candidate = *(after - 1);
    return address < candidate.end ? &candidate : nullptr;
}

}  // namespace kintral::stacktrace::detail::symbols
