// What the program's entry needs of the platform: its arguments as UTF-8,
// and its standard output as bytes.
#pragma once

#include <string>
#include <vector>

namespace kintral::proc_tool {

// The program's arguments after its name, as UTF-8 (Windows: from the
// UTF-16 command line, never through the ANSI code page; Linux: the bytes
// as given).
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard output writes bytes as they are (Windows: no "\n" made "\r\n",
// which would change an environment entry that holds a line break).
void write_standard_output_as_bytes();

}  // namespace kintral::proc_tool
