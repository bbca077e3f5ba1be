/*
 * Hands the command-line words to run and exits with the status it returns.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return kintral::proc_tool::run(arguments, std::cout, std::cerr);
}
