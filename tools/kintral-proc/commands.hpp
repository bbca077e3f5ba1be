// What the commands of kintral-proc share.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <kintral/process/v2/pid.hpp>
#include <kintral/process/v2/shell.hpp>

namespace kintral::proc_tool {

// Wrong command lines, reported with the usage text.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Queries that ran but found nothing to answer with.
class not_found : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct options {
    bool json = false;
    bool help = false;
    bool version = false;
    bool null_ended = false;  // env: entries ended by NUL, not by line breaks
    std::string sort;         // ps: --sort=KEY
    std::vector<std::string> words;  // the command and its operands
};

// A decimal process id; leading zeros are allowed, as in "007".
process::v2::pid_type parse_pid_operand(const std::string& text);
// Refuses a command line whose command has not `count` operands.
void expect_operands(const options& parsed, std::size_t count);
// UTF-16 text as UTF-8, each unpaired surrogate as U+FFFD; a failure of the
// conversion throws with `operation` as its prefix.
std::string utf8_of(std::u16string_view text, const char* operation);

// A command line's arguments as UTF-8 (Windows: from UTF-16).
std::vector<std::string> arguments_of(const process::v2::shell& line);

// A name as plain text shows it: control characters (and blanks, where
// asked) as \ooo, so that no name can forge a line or a column.
std::string printable(const std::string& name, bool blanks_too = false);

// JSON objects keep their members in the order they were written.
using json_object = nlohmann::ordered_json;

// One line of JSON. Text that is not UTF-8 (command lines and environments
// may hold any bytes) has each bad byte replaced by U+FFFD.
inline void write_json(std::ostream& out, const json_object& value) {
    out << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void run_info(const options& parsed, std::ostream& out, std::ostream& err);
// Called by info between the reads of its parts when set: lets a test end
// the process and give its id to another meanwhile.
extern std::function<void()> between_info_reads;
void run_env(const options& parsed, std::ostream& out);
void run_tree(const options& parsed, std::ostream& out);
// Reads FILE, or stdin without one or for "-".
void run_symbolize(const options& parsed, std::ostream& out);
// Returns 1 when a PID of the list has no process (the others are shown).
int run_ps(const options& parsed, std::ostream& out, std::ostream& err);
// Returns 1 when the process could not be walked, or some of its threads.
int run_stack(const options& parsed, std::ostream& out, std::ostream& err);
// `run` and what follows it: its own options, then the program and its
// arguments; returns the program's status (or run's own, 124 to 127).
int run_program(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace kintral::proc_tool
