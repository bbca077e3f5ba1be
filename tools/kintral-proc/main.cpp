/*
 * Switches standard output to bytes before run can write to it, then exits with run's result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "program_entry.hpp"

int main(int argc, char** argv) {
    kintral::proc_tool::write_standard_output_as_bytes();
    return kintral::proc_tool::run(kintral::proc_tool::program_arguments(argc, argv), std::cout, std::cerr);
}
