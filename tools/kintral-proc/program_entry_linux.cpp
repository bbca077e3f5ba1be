/*
 * Drops argv's first element and copies the rest; standard output needs no switch here.
 */
#include "program_entry.hpp"

namespace kintral::proc_tool {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void write_standard_output_as_bytes() {}

}  // namespace kintral::proc_tool
