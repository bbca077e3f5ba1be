// Another process's command line, one argument a line: command_line_of PID
#include <cstdio>
#include <cstdlib>

#include <kintral/process/v2/ext.hpp>

int main(int argc, char** argv) {
    namespace v2 = kintral::process::v2;
    if (argc != 2) return 2;
    auto pid = static_cast<v2::pid_type>(std::strtoul(argv[1], nullptr, 10));
    v2::shell line = v2::ext::cmd(pid);  // throws system_error: no such process, access denied
    for (const char* argument : line) std::printf("%s\n", argument);
}
