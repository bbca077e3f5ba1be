// info, env and tree: what another process runs, where, with what, and the
// tree of every process.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kintral/process/v2/ext.hpp>
#include <kintral/system/system_error.hpp>

#include "commands.hpp"
#include "control_handle.hpp"
#include "hint.hpp"
#include "process_table.hpp"

namespace kintral::proc_tool {

namespace {

namespace v2 = kintral::process::v2;
namespace ext = kintral::process::v2::ext;

// Native text as UTF-8: Linux text is bytes already; Windows text is UTF-16,
// converted with each unpaired surrogate as U+FFFD.
template <class Char>
std::string text_of(const std::basic_string_view<Char> native) {
    if constexpr (sizeof(Char) == 1) {
        return std::string(native);
    } else {
        static_assert(sizeof(Char) == sizeof(char16_t));
        const std::u16string_view units(reinterpret_cast<const char16_t*>(native.data()), native.size());
        return utf8_of(units, "text");
    }
}

template <class Char>
std::string text_of(const Char* native) {
    return text_of(std::basic_string_view<Char>(native));
}

std::string text_of(const filesystem::path& path) { return text_of(path.c_str()); }

// A process that no listing knows of: the reason every part of info fails.
void require_process(v2::pid_type pid) {
    if (v2::parent_pid(pid) == v2::no_parent_pid) throw not_found("no process has id " + std::to_string(pid));
}

// What info could not read, said once per part on the error stream.
struct part_failures {
    v2::pid_type pid;
    std::ostream& err;
    json_object reasons = json_object::object();

    template <class Result>
    std::optional<Result> keep(const char* part, Result result, const system::error_code& ec) {
        if (!ec) return result;
        err << "kintral-proc: " << part << " of " << pid << ": " << ec.what() << '\n';
        if (const char* hint = hint_for(ec)) err << "kintral-proc: " << hint << '\n';
        reasons[part] = ec.message();
        return std::nullopt;
    }
};

}  // namespace

std::vector<std::string> arguments_of(const v2::shell& line) {
    std::vector<std::string> arguments;
    for (const auto* argument : line) arguments.push_back(text_of(argument));
    return arguments;
}

std::function<void()> between_info_reads;

// Every part that can be read is shown; each that cannot is reported, and
// the command then fails. All parts are read through one handle, and the
// process must still run once they are read, so that they describe one
// process even if its id is taken by another meanwhile.
void run_info(const options& parsed, std::ostream& out, std::ostream& err) {
    expect_operands(parsed, 1);
    const v2::pid_type pid = parse_pid_operand(parsed.words[1]);
    require_process(pid);
    const inspect_handle process(pid);
    part_failures failures{pid, err};
    system::error_code exe_ec, cwd_ec, cmd_ec;
    const auto program = failures.keep("exe", text_of(ext::exe(process.get(), exe_ec)), exe_ec);
    if (between_info_reads) between_info_reads();
    const auto directory = failures.keep("cwd", text_of(ext::cwd(process.get(), cwd_ec)), cwd_ec);
    const auto arguments = failures.keep("cmd", arguments_of(ext::cmd(process.get(), cmd_ec)), cmd_ec);
    const v2::pid_type parent = v2::parent_pid(pid);
    const std::vector<v2::pid_type> children = v2::child_pids(pid);
    if (!process.still_running()) throw not_found("process " + std::to_string(pid) + " ended while it was read");

    if (parsed.json) {
        json_object info{{"pid", pid}};
        info["exe"] = program ? json_object(*program) : json_object(nullptr);
        info["cwd"] = directory ? json_object(*directory) : json_object(nullptr);
        info["args"] = arguments ? json_object(*arguments) : json_object(nullptr);
        info["parent"] = parent;
        info["children"] = children;
        if (!failures.reasons.empty()) info["errors"] = failures.reasons;
        write_json(out, info);
    } else {
        out << "pid: " << pid << '\n';
        if (program) out << "exe: " << *program << '\n';
        if (directory) out << "cwd: " << *directory << '\n';
        out << "parent: " << parent << '\n';
        out << "children:";
        for (const v2::pid_type child : children) out << ' ' << child;
        out << '\n';
        if (arguments) {
            out << "args:\n";
            for (const std::string& argument : *arguments) out << "  " << argument << '\n';
        }
    }
    if (!failures.reasons.empty()) throw not_found("could not read all of process " + std::to_string(pid));
}

void run_env(const options& parsed, std::ostream& out) {
    expect_operands(parsed, 1);
    const v2::pid_type pid = parse_pid_operand(parsed.words[1]);
    const ext::env_view view = ext::env(pid);
    std::vector<std::string> entries;
    for (const auto entry : view) entries.push_back(text_of(entry));
    if (parsed.json) {
        write_json(out, json_object{{"pid", pid}, {"env", entries}});
    } else {
        // An entry may hold a line break: --null ends each with NUL instead.
        const char end = parsed.null_ended ? '\0' : '\n';
        for (const std::string& entry : entries) out << entry << end;
    }
}

// A name as plain text shows it: a control character (a line break, an
// escape sequence's start), and a blank where asked, written as \ooo, as
// pstree writes it, so that no name can forge a line or a column, or reach
// the terminal raw.
std::string printable(const std::string& name, bool blanks_too) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (blanks_too && byte == ' ')) {
            const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                                  static_cast<char>('0' + (byte & 7))};
            shown.append(octal, sizeof octal);
        } else {
            shown += c;
        }
    }
    return shown;
}

namespace {

struct process_tree {
    std::map<v2::pid_type, std::string> names;
    std::map<v2::pid_type, std::vector<v2::pid_type>> children;
    std::vector<v2::pid_type> roots;  // processes whose parent is not listed
};

process_tree read_tree() {
    process_tree tree;
    const std::vector<process_entry> table = read_process_table();
    for (const process_entry& entry : table) tree.names[entry.pid] = entry.name;
    for (const process_entry& entry : table) {
        if (entry.parent != entry.pid && tree.names.count(entry.parent) != 0) {
            tree.children[entry.parent].push_back(entry.pid);
        } else {
            tree.roots.push_back(entry.pid);
        }
    }
    for (auto& [parent, list] : tree.children) std::sort(list.begin(), list.end());
    std::sort(tree.roots.begin(), tree.roots.end());
    return tree;
}

std::string name_in(const process_tree& tree, v2::pid_type pid) {
    const auto found = tree.names.find(pid);
    return found == tree.names.end() ? std::string() : found->second;
}

const std::vector<v2::pid_type>* children_in(const process_tree& tree, v2::pid_type pid) {
    const auto found = tree.children.find(pid);
    return found == tree.children.end() ? nullptr : &found->second;
}

// Both walks keep their own stack, so that a chain of processes thousands
// deep costs no call stack; `seen` guards against a cycle that reused ids
// could make in a snapshot.
void write_tree_plain(const process_tree& tree, const std::vector<v2::pid_type>& tops, std::ostream& out) {
    std::set<v2::pid_type> seen;
    std::vector<std::pair<v2::pid_type, std::size_t>> pending;  // pid, depth
    for (auto top = tops.rbegin(); top != tops.rend(); ++top) pending.emplace_back(*top, 0);
    while (!pending.empty()) {
        const auto [pid, depth] = pending.back();
        pending.pop_back();
        if (!seen.insert(pid).second) continue;
        const std::string name = name_in(tree, pid);
        out << std::string(depth * 2, ' ') << pid << ' ' << (name.empty() ? "(name unreadable)" : printable(name)) << '\n';
        if (const auto* children = children_in(tree, pid)) {
            for (auto child = children->rbegin(); child != children->rend(); ++child) pending.emplace_back(*child, depth + 1);
        }
    }
}

void open_json_node(const process_tree& tree, v2::pid_type pid, std::ostream& out) {
    const std::string name = name_in(tree, pid);
    const json_object name_value = name.empty() ? json_object(nullptr) : json_object(name);
    out << "{\"pid\":" << pid << ",\"name\":"
        << name_value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << ",\"children\":[";
}

void write_tree_json(const process_tree& tree, const std::vector<v2::pid_type>& tops, std::ostream& out) {
    struct open_node {
        const std::vector<v2::pid_type>* children;
        std::size_t next = 0;
        bool wrote_child = false;
    };
    std::set<v2::pid_type> seen;
    out << "{\"tree\":[";
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (i != 0) out << ',';
        open_json_node(tree, tops[i], out);
        // A node already shown is shown again without its children.
        std::vector<open_node> stack;
        if (seen.insert(tops[i]).second) stack.push_back({children_in(tree, tops[i])});
        else out << "]}";
        while (!stack.empty()) {
            open_node& node = stack.back();
            while (node.children != nullptr && node.next < node.children->size() &&
                   seen.count((*node.children)[node.next]) != 0) {
                ++node.next;
            }
            if (node.children == nullptr || node.next == node.children->size()) {
                out << "]}";
                stack.pop_back();
                continue;
            }
            const v2::pid_type child = (*node.children)[node.next++];
            if (node.wrote_child) out << ',';
            node.wrote_child = true;
            seen.insert(child);
            open_json_node(tree, child, out);
            stack.push_back({children_in(tree, child)});
        }
    }
    out << "]}\n";
}

}  // namespace

void run_tree(const options& parsed, std::ostream& out) {
    if (parsed.words.size() > 2) throw usage_error("'tree' takes at most one PID");
    const process_tree tree = read_tree();
    std::vector<v2::pid_type> tops = tree.roots;
    if (parsed.words.size() == 2) {
        const v2::pid_type pid = parse_pid_operand(parsed.words[1]);
        if (tree.names.count(pid) == 0) throw not_found("no process has id " + std::to_string(pid));
        tops = {pid};
    }
    if (parsed.json) {
        write_tree_json(tree, tops, out);
    } else {
        write_tree_plain(tree, tops, out);
    }
}

}  // namespace kintral::proc_tool
