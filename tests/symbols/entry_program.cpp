// Prints what the symbolizer says of this program's entry (crt code, with no
// unit of its own), as "function|file|line". Its main, built at -O2 with
// debug information, lies in .text.startup ahead of the entry, so that a
// line table searched without regard to its sequences answers with a line of
// this file's unit.
#include <sys/auxv.h>

#include <cstdio>

#include <kintral/stacktrace/symbols.hpp>

int main() {
    const auto* entry = reinterpret_cast<const void*>(getauxval(AT_ENTRY) + 1);
    const kintral::stacktrace::frame f = kintral::stacktrace::symbolize(&entry, 1).at(0);
    std::printf("%s|%s|%u\n", f.function.c_str(), f.file.c_str(), f.line);
}
