// A program that crashes, with a report of where: install the handler
// first thing in main; a fault, an abort or an escaped exception then
// prints the report to stderr, and the process ends as it would have.
//
//   crash_report            a null-pointer write three calls deep
//   crash_report throw      an exception that nothing catches
#include <cstring>
#include <stdexcept>

#include <kintral/stacktrace/crash.hpp>

namespace {

[[gnu::noipa]] void store_setting(int* where, int value) { *where = value; }
[[gnu::noipa]] void apply_settings(int* settings) { store_setting(settings, 42); }
[[gnu::noipa]] void load_config(bool by_throw) {
    if (by_throw) throw std::runtime_error("config file is missing");
    apply_settings(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    kintral::stacktrace::install_crash_handler();
    load_config(argc > 1 && std::strcmp(argv[1], "throw") == 0);
}
