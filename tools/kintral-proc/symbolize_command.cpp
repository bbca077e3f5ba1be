// symbolize [FILE]: a trace or crash report with its raw frames named from
// the module files on disk.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <kintral/stacktrace/symbols.hpp>

#include "commands.hpp"

namespace kintral::proc_tool {

// Reads the whole report into memory before symbolizing, so nothing is written until the input has
// ended.
void run_symbolize(const options& parsed, std::ostream& out) {
    if (parsed.words.size() > 2) throw usage_error("'symbolize' takes one FILE at most");
    if (parsed.json) throw usage_error("'symbolize' writes the report's own text, not JSON");
    std::string text;
    // words[0] is the command, so a size of 1 means that no FILE was given; "-" also selects
    // standard input.
    if (parsed.words.size() == 1 || parsed.words[1] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(parsed.words[1], std::ios::binary);
        if (!file) throw not_found("symbolize: cannot read '" + parsed.words[1] + "': " + std::strerror(errno));
        std::ostringstream whole;
        // An empty file sets failbit on `whole`, but str() still gives the empty text.
        whole << file.rdbuf();
        text = whole.str();
    }
    out << stacktrace::symbolize_report(text);
}

}  // namespace kintral::proc_tool
