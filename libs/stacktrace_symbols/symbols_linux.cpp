// Linux: elfutils' libdwfl over the modules the loader reports
// (dl_iterate_phdr: each object's bias and its PT_LOAD segments, never the
// file mappings, which libelf's own mappings of the same files would join).
// Each module's ELF and DWARF (or its separate debug file) is read on first
// use and kept until the module is unloaded or its file changes; the chain
// of inlined calls comes from the DWARF scopes that hold the address, found
// by one walk down the tree.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "symbols_backend.hpp"
#include "symbols_modules_linux.hpp"
#include "symbols_text.hpp"

namespace kintral::stacktrace::detail::symbols {

namespace {

struct dwfl_deleter {
    void operator()(Dwfl* session) const noexcept { dwfl_end(session); }
};

struct linux_symbolizer {
    std::string debuginfo_path = ":.debug:/usr/lib/debug";  // libdwfl's form: the module's directory, its .debug, then ours
    char* debuginfo_path_text = debuginfo_path.data();
    Dwfl_Callbacks callbacks{};
    std::unique_ptr<Dwfl, dwfl_deleter> session;
    std::vector<loaded_module> modules;  // by start address
    // What libdwfl made of each module this session: reported again by its
    // range, so that it keeps what was read (a second dwfl_report_elf of
    // the same file would be refused as an overlap).
    struct reported_module {
        std::string name;
        std::uintptr_t bias = 0;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
    };
    std::vector<reported_module> reported_modules;
    unsigned long long loads_seen = 0;
    unsigned long long unloads_seen = 0;
    bool reported = false;

    linux_symbolizer() {
        callbacks.find_elf = dwfl_linux_proc_find_elf;
        callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        callbacks.debuginfo_path = &debuginfo_path_text;
    }
};

linux_symbolizer& symbolizer() {
    static linux_symbolizer* const instance = new linux_symbolizer;  // outlives every static destructor
    return *instance;
}

struct load_counts {
    unsigned long long loads = 0;
    unsigned long long unloads = 0;
};

// The loader counts every load and unload; the first module carries them.
load_counts current_load_counts() {
    load_counts counts;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) -> int {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                auto* seen = static_cast<load_counts*>(data);
                seen->loads = info->dlpi_adds;
                seen->unloads = info->dlpi_subs;
            }
            return 1;
        },
        &counts);
    return counts;
}

// Modules reported again with the same file keep what was read of them; the
// others are dropped. A module whose file changed under the same name and
// address (a library rebuilt and loaded again) would be kept by libdwfl with
// its old ELF, so the whole session is begun anew then.
Dwfl_Module* report_module(linux_symbolizer& s, const loaded_module& module) {
    for (const auto& known : s.reported_modules) {
        if (known.name == module.name && known.bias == module.bias) {
            return dwfl_report_module(s.session.get(), module.name.c_str(), known.low, known.high);
        }
    }
    // The bias is the loader's: segment addresses are added to it.
    return dwfl_report_elf(s.session.get(), module.name.c_str(), module.file.c_str(), -1, module.bias, true);
}

void report_modules(linux_symbolizer& s) {
    std::vector<loaded_module> now = modules_from_loader();
    if (any_file_changed(s.modules, now)) s.session.reset();
    s.modules = std::move(now);
    if (!s.session) {
        s.reported_modules.clear();
        s.session.reset(dwfl_begin(&s.callbacks));
    }
    if (!s.session) return;
    std::vector<linux_symbolizer::reported_module> reported;
    dwfl_report_begin(s.session.get());
    for (const loaded_module& module : s.modules) {
        if (module.file.empty()) continue;
        Dwfl_Module* dwfl_module = report_module(s, module);
        if (dwfl_module == nullptr) continue;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        dwfl_module_info(dwfl_module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr);
        reported.push_back({module.name, module.bias, low, high});
    }
    dwfl_report_end(s.session.get(), nullptr, nullptr);
    s.reported_modules = std::move(reported);
    s.reported = true;
}

std::string text_attribute(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute storage;
    const char* text = dwarf_formstring(dwarf_attr_integrate(die, name, &storage));
    return text != nullptr ? text : std::string();
}

// The linkage name demangled (it carries the scope and the parameters), else
// the plain name; both may sit on the abstract origin or the declaration.
std::string function_name(Dwarf_Die* die) {
    std::string linkage = text_attribute(die, DW_AT_linkage_name);
    if (linkage.empty()) linkage = text_attribute(die, DW_AT_MIPS_linkage_name);
    if (!linkage.empty()) return demangled(linkage);
    return text_attribute(die, DW_AT_name);
}

// The symbol table's name for `pc`, without a version ("name@@GLIBC_2.34").
std::string symbol_name(Dwfl_Module* module, Dwarf_Addr pc) {
    const char* symbol = dwfl_module_addrname(module, pc);
    if (symbol == nullptr) return {};
    const std::string_view name(symbol);
    return std::string(name.substr(0, name.find('@')));
}

bool has_linkage_name(Dwarf_Die* die) {
    Dwarf_Attribute storage;
    return dwarf_attr_integrate(die, DW_AT_linkage_name, &storage) != nullptr ||
           dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &storage) != nullptr;
}

bool is_function(Dwarf_Die* die) {
    const int tag = dwarf_tag(die);
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_entry_point;
}

struct source_position {
    std::string file;
    unsigned line = 0;
};

source_position line_table_position(Dwfl_Module* module, Dwarf_Addr pc) {
    source_position position;
    if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
        int line_number = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr)) {
            position.file = file;
            position.line = line_number > 0 ? static_cast<unsigned>(line_number) : 0;
        }
    }
    return position;
}

// Where an inlined call was made, in the function it was inlined into.
source_position call_position(Dwarf_Die* inlined, Dwarf_Files* files) {
    source_position position;
    Dwarf_Attribute storage;
    Dwarf_Word value = 0;
    if (files != nullptr && dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &storage), &value) == 0) {
        if (const char* file = dwarf_filesrc(files, value, nullptr, nullptr)) position.file = file;
    }
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &storage), &value) == 0) {
        position.line = static_cast<unsigned>(value);
    }
    return position;
}

// The functions that hold `pc`, innermost first, from the DWARF scopes:
// every inlined call, then the function they were inlined into. False when
// the module has no DWARF for it.
// Scopes that hold code: each is entered only when it holds `pc`.
bool is_code_scope(int tag) {
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_entry_point ||
           tag == DW_TAG_lexical_block || tag == DW_TAG_try_block || tag == DW_TAG_catch_block;
}

// Appends to `chain`, outermost first, the code scopes below `parent` that
// hold `pc`: one path down the tree, looking into namespaces (where some
// compilers put function definitions) and units that a compressed debug
// file imports. Siblings that do not hold it are passed over whole.
bool append_scopes_holding(Dwarf_Die* parent, Dwarf_Addr pc, std::vector<Dwarf_Die>& chain, int depth) {
    Dwarf_Die child;
    if (depth > 64 || dwarf_child(parent, &child) != 0) return false;
    do {
        const int tag = dwarf_tag(&child);
        if (is_code_scope(tag)) {
            if (dwarf_haspc(&child, pc) == 1) {
                chain.push_back(child);
                append_scopes_holding(&child, pc, chain, depth + 1);
                return true;
            }
        } else if (tag == DW_TAG_namespace || tag == DW_TAG_module) {
            if (append_scopes_holding(&child, pc, chain, depth + 1)) return true;
        } else if (tag == DW_TAG_imported_unit) {
            Dwarf_Attribute storage;
            Dwarf_Die imported;
            if (dwarf_formref_die(dwarf_attr(&child, DW_AT_import, &storage), &imported) != nullptr &&
                append_scopes_holding(&imported, pc, chain, depth + 1)) {
                return true;
            }
        }
    } while (dwarf_siblingof(&child, &child) == 0);
    return false;
}

// The functions that hold `pc`, innermost first, from the DWARF scopes:
// every inlined call, then the function they were inlined into. False when
// the module has no DWARF for it.
bool append_dwarf_frames(Dwfl_Module* module, Dwarf_Addr pc, const frame& base, std::vector<frame>& out) {
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
    if (unit == nullptr) return false;
    std::vector<Dwarf_Die> chain;
    append_scopes_holding(unit, pc - bias, chain, 0);
    if (chain.empty()) return false;

    Dwarf_Files* files = nullptr;
    if (dwarf_getsrcfiles(unit, &files, nullptr) != 0) files = nullptr;

    source_position position = line_table_position(module, pc);
    const std::size_t first = out.size();
    for (auto scope = chain.rbegin(); scope != chain.rend(); ++scope) {
        Dwarf_Die* die = &*scope;
        if (!is_function(die)) continue;
        frame f = base;
        f.function = function_name(die);
        f.inlined = dwarf_tag(die) == DW_TAG_inlined_subroutine;
        // A C++ function of internal linkage has no linkage name in the
        // DWARF; the symbol table still has it, with its parameters.
        if (!f.inlined && !has_linkage_name(die)) {
            const std::string symbol = symbol_name(module, pc);
            if (symbol.rfind("_Z", 0) == 0) f.function = demangled(symbol);
        }
        f.file = position.file;
        f.line = position.line;
        out.push_back(std::move(f));
        if (!out.back().inlined) break;
        position = call_position(die, files);
    }
    return out.size() != first;
}

void resolve_in_module(Dwfl_Module* module, Dwarf_Addr pc, frame& base, std::vector<frame>& out) {
    if (append_dwarf_frames(module, pc, base, out)) return;
    // No DWARF: the ELF symbol table names the function, the line table (if
    // any) gives the line.
    frame f = base;
    f.function = demangled(symbol_name(module, pc));
    const source_position position = line_table_position(module, pc);
    f.file = position.file;
    f.line = position.line;
    out.push_back(std::move(f));
}

// libdwfl may answer for an address past every mapping with the module
// nearest below it.
bool module_holds(Dwfl_Module* module, Dwarf_Addr pc) {
    Dwarf_Addr low = 0;
    Dwarf_Addr high = 0;
    dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr);
    return pc >= low && pc < high;
}

}  // namespace

bool refresh_modules() {
    linux_symbolizer& s = symbolizer();
    const load_counts counts = current_load_counts();
    if (s.reported && counts.loads == s.loads_seen && counts.unloads == s.unloads_seen) return false;
    s.loads_seen = counts.loads;
    s.unloads_seen = counts.unloads;
    report_modules(s);
    return true;
}

void resolve(const void* address, std::vector<frame>& out) {
    frame base;
    base.address = address;
    base.offset = reinterpret_cast<std::uintptr_t>(address);
    // The return address follows the call: the call's own byte is one before.
    const auto pc = static_cast<Dwarf_Addr>(reinterpret_cast<std::uintptr_t>(address) - 1);
    linux_symbolizer& s = symbolizer();
    const loaded_module* holder = module_holding(s.modules, static_cast<std::uintptr_t>(pc));
    if (holder == nullptr) {
        out.push_back(std::move(base));
        return;
    }
    base.module = holder->name;
    base.offset = reinterpret_cast<std::uintptr_t>(address) - holder->bias;
    Dwfl_Module* module = s.session && !holder->file.empty() ? dwfl_addrmodule(s.session.get(), pc) : nullptr;
    if (module != nullptr && !module_holds(module, pc)) module = nullptr;
    if (module == nullptr) {
        out.push_back(std::move(base));
        return;
    }
    resolve_in_module(module, pc, base, out);
}

void use_debug_directories(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        if (directory.empty() || directory[0] != '/' || directory.find_first_of(std::string_view(":\0", 2)) != std::string::npos) {
            throw std::invalid_argument("kintral::stacktrace::set_debug_directories: not an absolute directory that a search list can carry: " + directory);
        }
    }
    linux_symbolizer& s = symbolizer();
    s.session.reset();
    s.reported = false;
    s.debuginfo_path = ":.debug";
    for (const std::string& directory : directories) {
        s.debuginfo_path += ':';
        s.debuginfo_path += directory;
    }
    s.debuginfo_path_text = s.debuginfo_path.data();
}

}  // namespace kintral::stacktrace::detail::symbols
