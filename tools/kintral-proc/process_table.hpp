// Every process with its parent and its name, each process's two read
// together, so that a name always belongs to the process that the tree
// places (an id reused meanwhile cannot lend it another's name).
#pragma once

#include <string>
#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace kintral::proc_tool {

struct process_entry {
    process::v2::pid_type pid;
    process::v2::pid_type parent;
    // Linux: its kernel name (comm) as ps -o comm and pstree show it, in
    // full where the kernel cut it at 15 bytes and its program's file name
    // begins with it; a process without a command line (a kernel thread, a
    // zombie) in brackets, as ps does. Windows: its image file name. Empty
    // when it could not be read.
    std::string name;
};

// Throws system::system_error when the table cannot be read at all;
// processes that end while it is read are left out.
std::vector<process_entry> read_process_table();

// The file name at the end of a program's path ("/usr/bin/sleep": "sleep").
inline std::string program_file_name(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

}  // namespace kintral::proc_tool
