// ps [--json] [--sort=KEY] [PID...]: what each process is doing, a line each.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <kintral/process/v2/ext/cmd.hpp>
#include <kintral/process/v2/ext/stats.hpp>
#include <kintral/system/system_error.hpp>

#include "commands.hpp"

namespace kintral::proc_tool {

namespace {

namespace v2 = kintral::process::v2;
using v2::ext::process_stats;

#if defined(_WIN32)
// run_ps compares an error's value with this to tell a pid without a process from a failure that
// must stop the command.
constexpr int no_such_process = 87;  // ERROR_INVALID_PARAMETER
#else
constexpr int no_such_process = ESRCH;
#endif

// One line of the listing. The command stays empty until run_ps fills it in, after the rows are
// sorted.
struct ps_row {
    process_stats stats;
    std::string command;  // empty: none could be read
};

// Joins the arguments with single blanks, for display only: "a b" followed by "c" reads the same
// as "a" followed by "b c". An error, such as a process that ended after its stats were read,
// gives an empty text instead of failing the whole listing.
std::string command_of(v2::pid_type pid) {
    system::error_code ec;
    const v2::shell line = v2::ext::cmd(pid, ec);
    if (ec) return {};
    std::string text;
    for (const std::string& argument : arguments_of(line)) {
        if (!text.empty()) text += ' ';
        text += argument;
    }
    return text;
}

double seconds_of(std::chrono::nanoseconds time) { return static_cast<double>(time.count()) / 1e9; }

// START: HH:MM for a process started today, else "Mon DD", in local time.
std::string start_text(std::chrono::system_clock::time_point start, std::time_t now) {
    const std::time_t at = std::chrono::system_clock::to_time_t(start);
    std::tm started{};
    std::tm today{};
#if defined(_WIN32)
    // The Windows function takes the result first and the time second; localtime_r below takes
    // them the other way round.
    localtime_s(&started, &at);
    localtime_s(&today, &now);
#else
    localtime_r(&at, &started);
    localtime_r(&now, &today);
#endif
    char text[16];
    // The year is compared as well as the day of the year, or a process started on this day a year
    // ago would show a bare time.
    const bool same_day = started.tm_year == today.tm_year && started.tm_yday == today.tm_yday;
    std::strftime(text, sizeof text, same_day ? "%H:%M" : "%b %d", &started);
    return text;
}

// TIME: user and system CPU time as [DD-]HH:MM:SS.
std::string cpu_text(const process_stats& s) {
    // The two times are added before they are cut to whole seconds: 0.6 s of user and 0.6 s of
    // system time show as 1 second, where cutting each first would show 0.
    const long long total = std::chrono::duration_cast<std::chrono::seconds>(s.user_time + s.system_time).count();
    char text[32];
    const long long days = total / 86400;
    if (days > 0) {
        // 90061 seconds are 1 day, and 90061 / 3600 = 25 hours leave 1 after % 24, so the text is
        // 1-01:01:01. Below a day the hours need no % 24: 3661 seconds give 01:01:01.
        std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:%02lld", days, total / 3600 % 24, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    }
    return text;
}

// Sorts in place by the key, an empty key meaning pid, and throws usage_error for an unknown one
// even when there are no rows. The sort is stable, so rows with equal keys keep the order in which
// run_ps gathered them.
void sort_rows(std::vector<ps_row>& rows, const std::string& key) {
    const auto by = [&rows](auto less) { std::stable_sort(rows.begin(), rows.end(), less); };
    if (key.empty() || key == "pid") {
        by([](const ps_row& a, const ps_row& b) { return a.stats.pid < b.stats.pid; });
    } else if (key == "cpu") {  // largest first, as top shows them
        by([](const ps_row& a, const ps_row& b) {
            return a.stats.user_time + a.stats.system_time > b.stats.user_time + b.stats.system_time;
        });
    } else if (key == "rss") {
        by([](const ps_row& a, const ps_row& b) { return a.stats.resident_bytes > b.stats.resident_bytes; });
    } else if (key == "start") {
        by([](const ps_row& a, const ps_row& b) { return a.stats.start_time < b.stats.start_time; });
    } else if (key == "name") {
        by([](const ps_row& a, const ps_row& b) { return a.stats.name < b.stats.name; });
    } else {
        throw usage_error("ps: --sort takes pid, cpu, rss, start or name, not '" + key + "'");
    }
}

void write_plain(const std::vector<ps_row>& rows, std::ostream& out) {
    const std::time_t now = std::time(nullptr);
    char line[256];
    // The widths here match those of the rows, which are put together from two formats and two
    // hand-padded columns below; change them together or the headings no longer stand over their
    // values.
    std::snprintf(line, sizeof line, "%7s %7s %-8s %s %-6s %11s %9s %4s %-15s %s\n", "PID", "PPID", "USER", "S", "START",
                  "TIME", "RSS", "THR", "NAME", "COMMAND");
    out << line;
    for (const ps_row& row : rows) {
        const process_stats& s = row.stats;
        // Blanks are escaped too, so that a user or a name stays one column: "a b" is shown as
        // a\040b.
        const std::string user = s.user.empty() ? "?" : printable(s.user, true);
        const std::string name = s.name.empty() ? "?" : printable(s.name, true);
        std::snprintf(line, sizeof line, "%7lu %7lu ", static_cast<unsigned long>(s.pid), static_cast<unsigned long>(s.parent));
        out << line;
        char fields[128];
        // Only values of bounded length go through this fixed buffer. Memory is shown in whole
        // KiB, rounded down: 1536 bytes show as 1.
        std::snprintf(fields, sizeof fields, " %c %-6s %11s %9llu %4lu ", v2::ext::state_letter(s.state),
                      start_text(s.start_time, now).c_str(), cpu_text(s).c_str(),
                      static_cast<unsigned long long>(s.resident_bytes / 1024), static_cast<unsigned long>(s.threads));
        // User, name and command can be of any length, so they go straight to the stream and no
        // buffer cuts them. The size is tested before the subtraction because an unsigned result
        // below zero would wrap to a huge padding. A row without a command shows its name in
        // brackets.
        out << user << std::string(user.size() < 8 ? 8 - user.size() : 0, ' ') << fields << name
            << std::string(name.size() < 15 ? 15 - name.size() : 0, ' ') << ' '
            << (row.command.empty() ? "[" + name + "]" : printable(row.command)) << '\n';
    }
}

// Unlike the plain table, this gives the texts without printable's escapes, sizes in bytes, times
// in seconds and an unread command as an empty string. The start time is seconds since the clock's
// epoch, with microseconds as its fraction.
void write_json_rows(const std::vector<ps_row>& rows, std::ostream& out) {
    json_object table = json_object::array();
    for (const ps_row& row : rows) {
        const process_stats& s = row.stats;
        table.push_back(json_object{
            {"pid", s.pid},
            {"parent", s.parent},
            {"name", s.name},
            {"state", v2::ext::state_name(s.state)},
            {"start_time", static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                   s.start_time.time_since_epoch())
                                                   .count()) /
                               1e6},
            {"user_time", seconds_of(s.user_time)},
            {"system_time", seconds_of(s.system_time)},
            {"resident_bytes", s.resident_bytes},
            {"virtual_bytes", s.virtual_bytes},
            {"threads", s.threads},
            {"priority", s.priority},
            {"user", s.user},
            {"command", row.command},
        });
    }
    write_json(out, table);
}

}  // namespace

// Gathers the stats, sorts them, reads the commands and then writes. Without operands words holds
// one element and every process is listed; otherwise each PID gives a row, a repeated one a row
// each time. Returns 1 if a requested process was missing, though the others are still shown. A
// malformed PID or another failure throws before anything is written.
int run_ps(const options& parsed, std::ostream& out, std::ostream& err) {
    std::vector<ps_row> rows;
    sort_rows(rows, parsed.sort);  // a wrong key is refused before any work
    std::vector<v2::pid_type> missing;
    if (parsed.words.size() == 1) {
        for (process_stats& s : v2::ext::all_stats()) rows.push_back({std::move(s), {}});
    } else {
        for (std::size_t i = 1; i < parsed.words.size(); ++i) {
            const v2::pid_type pid = parse_pid_operand(parsed.words[i]);
            system::error_code ec;
            process_stats s = v2::ext::stats(pid, ec);
            if (ec) {
                // Only an id without a process is shown as missing; any
                // other failure (another namespace's /proc, say) is the tool's.
                if (ec.value() != no_such_process) throw system::system_error(ec, "ps");
                missing.push_back(pid);
                continue;
            }
            rows.push_back({std::move(s), {}});
        }
    }
    sort_rows(rows, parsed.sort);
    // No sort key needs the command, so it is read last, by a second look at each pid; a process
    // that has ended by then keeps its row with an empty command.
    for (ps_row& row : rows) row.command = command_of(row.stats.pid);
    if (parsed.json) {
        write_json_rows(rows, out);
    } else {
        write_plain(rows, out);
    }
    // Missing ids go to the error stream, in operand order, so that the output holds nothing but
    // the table or valid JSON.
    for (const v2::pid_type pid : missing) err << "kintral-proc: no process has id " << pid << '\n';
    return missing.empty() ? 0 : 1;
}

}  // namespace kintral::proc_tool
