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

std::vector<std::string> arguments_of(const v2::shell& line) {
    std::vector<std::string> arguments;
    for (const auto* argument : line) arguments.push_back(text_of(argument));
    return arguments;
}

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

// `seen` guards against a cycle that reused ids could make in a snapshot.
void write_branch(const process_tree& tree, v2::pid_type pid, int depth, std::set<v2::pid_type>& seen,
                  std::ostream& out) {
    if (!seen.insert(pid).second) return;
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << pid;
    const std::string name = name_in(tree, pid);
    out << ' ' << (name.empty() ? "(name unreadable)" : name) << '\n';
    if (const auto found = tree.children.find(pid); found != tree.children.end()) {
        for (const v2::pid_type child : found->second) write_branch(tree, child, depth + 1, seen, out);
    }
}

json_object branch_json(const process_tree& tree, v2::pid_type pid, std::set<v2::pid_type>& seen) {
    const std::string name = name_in(tree, pid);
    json_object node{{"pid", pid}, {"name", name.empty() ? json_object(nullptr) : json_object(name)},
                     {"children", json_object::array()}};
    if (!seen.insert(pid).second) return node;
    if (const auto found = tree.children.find(pid); found != tree.children.end()) {
        for (const v2::pid_type child : found->second) {
            if (seen.count(child) == 0) node["children"].push_back(branch_json(tree, child, seen));
        }
    }
    return node;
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
    std::set<v2::pid_type> seen;
    if (parsed.json) {
        json_object list = json_object::array();
        for (const v2::pid_type top : tops) list.push_back(branch_json(tree, top, seen));
        write_json(out, json_object{{"tree", list}});
    } else {
        for (const v2::pid_type top : tops) write_branch(tree, top, 0, seen, out);
    }
}

}  // namespace kintral::proc_tool
