// The table from /proc: each process's stat and command line are opened
// under one directory descriptor of /proc/<pid>, which stays bound to that
// process, so both describe it even if its id is reused meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "procfs/proc_text.hpp"
#include "procfs/proc_file_linux.hpp"
#include "procfs/unique_fd_linux.hpp"
#include "process_table.hpp"

namespace kintral::proc_tool {

namespace {

namespace v2 = kintral::process::v2;

using v2::detail::read_file_at;
using v2::detail::unique_fd;

// The name a tree shows for a process, as ps -o comm and pstree show it: its
// kernel name (comm), which a program's rewritten title does not change;
// where the kernel cut it at 15 bytes, the file name of its first argument
// or of its executable that begins with it, in full. A process without a
// command line (a kernel thread, a zombie) shows it in brackets.
constexpr std::size_t kernel_name_room = 15;

std::string name_of(int directory, std::string_view kernel_name) {
    std::string cmdline;
    if (read_file_at(directory, "cmdline", cmdline) != 0 || cmdline.empty()) {
        std::string bracketed(1, '[');
        bracketed.append(kernel_name).append(1, ']');
        return bracketed;
    }
    if (kernel_name.size() == kernel_name_room) {
        const std::string first = program_file_name(cmdline.substr(0, cmdline.find('\0')));
        if (first.size() > kernel_name.size() && first.starts_with(kernel_name)) return first;
        char target[4096];
        const ssize_t length = ::readlinkat(directory, "exe", target, sizeof target);
        if (length > 0) {
            const std::string executable = program_file_name(std::string(target, static_cast<std::size_t>(length)));
            if (executable.size() > kernel_name.size() && executable.starts_with(kernel_name)) return executable;
        }
    }
    return std::string(kernel_name);
}

}  // namespace

std::vector<process_entry> read_process_table() {
    std::vector<process_entry> table;
    std::string stat;
    for (const v2::pid_type pid : v2::all_pids()) {
        const std::string path = "/proc/" + std::to_string(pid);
        const unique_fd directory(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory) continue;  // ended meanwhile
        v2::detail::stat_fields fields;
        if (read_file_at(directory.get(), "stat", stat) != 0 || !v2::detail::parse_stat(stat, fields)) continue;
        // A zombie being reaped may read parent 0 before it reads X: its
        // second reading tells (as the library's parent_pid does).
        if (fields.state == 'Z' && fields.parent == 0) {
            if (read_file_at(directory.get(), "stat", stat) != 0 || !v2::detail::parse_stat(stat, fields)) continue;
        }
        if (!fields.is_process()) continue;
        table.push_back({pid, fields.parent, name_of(directory.get(), fields.name)});
    }
    return table;
}

}  // namespace kintral::proc_tool
