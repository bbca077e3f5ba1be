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
#include <map>
#include <gelf.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "symbols_backend.hpp"
#include "symbols_dwarf_linux.hpp"
#include "symbols_modules_linux.hpp"
#include "symbols_session_linux.hpp"
#include "symbols_text.hpp"

namespace kintral::stacktrace::detail::symbols {

namespace {

struct dwfl_deleter {
    void operator()(Dwfl* session) const noexcept { dwfl_end(session); }
};

struct module_data;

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
        std::shared_ptr<module_data> data;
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
const linux_symbolizer::reported_module* reported_as(const linux_symbolizer& s, const loaded_module& module) {
    for (const auto& known : s.reported_modules) {
        if (known.name == module.name && known.bias == module.bias) return &known;
    }
    return nullptr;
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
        if (const auto* known = reported_as(s, module)) {
            if (dwfl_report_module(s.session.get(), module.name.c_str(), known->low, known->high) != nullptr) {
                reported.push_back(*known);
            }
            continue;
        }
        // The bias is the loader's: segment addresses are added to it.
        Dwfl_Module* dwfl_module =
            dwfl_report_elf(s.session.get(), module.name.c_str(), module.file.c_str(), -1, module.bias, true);
        if (dwfl_module == nullptr) continue;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        dwfl_module_info(dwfl_module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr);
        reported.push_back({module.name, module.bias, low, high, std::make_shared<module_data>()});
    }
    dwfl_report_end(s.session.get(), nullptr, nullptr);
    s.reported_modules = std::move(reported);
    s.reported = true;
}

// One symbol of a module's table: its address in the process, its size,
// its name without a version, how it is bound.
struct symbol_entry {
    Dwarf_Addr address = 0;
    Dwarf_Addr size = 0;
    std::string_view name;  // points into libelf's string table
    int rank = 0;           // GLOBAL 0, WEAK 1, LOCAL 2: the public name first
};

std::vector<symbol_entry> read_symbols(Dwfl_Module* module) {
    std::vector<symbol_entry> symbols;
    const int count = dwfl_module_getsymtab(module);
    for (int i = 1; i < count; ++i) {
        GElf_Sym symbol;
        GElf_Addr address = 0;
        GElf_Word section = 0;
        const char* name = dwfl_module_getsym_info(module, i, &symbol, &address, &section, nullptr, nullptr);
        const int type = GELF_ST_TYPE(symbol.st_info);
        if (name == nullptr || *name == '\0' || symbol.st_shndx == SHN_UNDEF ||
            (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_NOTYPE)) {
            continue;
        }
        const int binding = GELF_ST_BIND(symbol.st_info);
        const std::string_view text(name);
        symbols.push_back({address, symbol.st_size, text.substr(0, text.find('@')),
                           binding == STB_GLOBAL || binding == STB_GNU_UNIQUE ? 0 : binding == STB_WEAK ? 1 : 2});
    }
    std::sort(symbols.begin(), symbols.end(), [](const symbol_entry& a, const symbol_entry& b) {
        if (a.address != b.address) return a.address < b.address;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.name.size() < b.name.size();
    });
    return symbols;
}

// The name of the symbol that holds `pc`: of the symbols at the nearest
// address below it, the public one (GLOBAL, then WEAK, then LOCAL), then the
// shortest, so that an alias such as __GI_abort gives way to abort. A symbol
// without a size holds what follows it up to the next symbol.
std::string_view symbol_holding(const std::vector<symbol_entry>& symbols, Dwarf_Addr pc) {
    auto after = std::upper_bound(symbols.begin(), symbols.end(), pc,
                                  [](Dwarf_Addr address, const symbol_entry& e) { return address < e.address; });
    for (int looked = 0; after != symbols.begin() && looked < 64; ++looked) {
        --after;
        // The first of its address is the preferred one.
        auto first = after;
        while (first != symbols.begin() && (first - 1)->address == after->address) --first;
        for (auto candidate = first; candidate != symbols.end() && candidate->address == after->address; ++candidate) {
            if (pc < candidate->address + candidate->size || (candidate->size == 0 && looked == 0)) return candidate->name;
        }
        after = first;
    }
    return {};
}

// What was read of one module, kept while libdwfl keeps the module.
struct module_data {
    bool dwarf_asked = false;
    Dwarf_Addr dwarf_bias = 0;
    std::unique_ptr<module_dwarf> dwarf;
    bool symbols_read = false;
    std::vector<symbol_entry> symbols;
};

module_dwarf* dwarf_of(Dwfl_Module* module, module_data& data) {
    if (!data.dwarf_asked) {
        data.dwarf_asked = true;
        if (Dwarf* dwarf = dwfl_module_getdwarf(module, &data.dwarf_bias)) data.dwarf = std::make_unique<module_dwarf>(dwarf);
    }
    return data.dwarf.get();
}

std::string_view symbol_of(Dwfl_Module* module, module_data& data, Dwarf_Addr pc) {
    if (!data.symbols_read) {
        data.symbols_read = true;
        data.symbols = read_symbols(module);
    }
    return symbol_holding(data.symbols, pc);
}

void resolve_in_module(Dwfl_Module* module, module_data& data, Dwarf_Addr pc, frame& base, std::vector<frame>& out) {
    const std::string symbol(symbol_of(module, data, pc));
    module_dwarf* dwarf = dwarf_of(module, data);
    if (dwarf != nullptr && dwarf->append_frames(pc - data.dwarf_bias, symbol, base, out)) return;
    // No function in the DWARF: the symbol table names it, the line table
    // (if any) gives the line.
    frame f = base;
    f.function = demangled(symbol);
    if (dwarf != nullptr) dwarf->line_of(pc - data.dwarf_bias, f.file, f.line);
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
    const auto* reported = reported_as(s, *holder);
    if (module == nullptr || reported == nullptr) {
        out.push_back(std::move(base));
        return;
    }
    resolve_in_module(module, *reported->data, pc, base, out);
}

namespace {

// A module file read from disk, not from this process: a libdwfl session of
// its own, in which an offset as the reports print it (the address less the
// load bias), plus the bias libdwfl gives the file, is the address to look up.
struct file_module {
    std::unique_ptr<Dwfl, dwfl_deleter> session;
    Dwfl_Module* module = nullptr;
    module_data data;
    std::string build_id;
};

constexpr std::size_t max_file_modules = 64;  // beyond: all are read again

std::unique_ptr<file_module> open_file_module(const std::string& path) {
    static const Dwfl_Callbacks offline = [] {
        Dwfl_Callbacks callbacks{};
        callbacks.find_elf = dwfl_build_id_find_elf;
        callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        callbacks.section_address = dwfl_offline_section_address;
        callbacks.debuginfo_path = &symbolizer().debuginfo_path_text;
        return callbacks;
    }();
    // A report's text names the files: only a regular file is opened, never
    // a device or a FIFO that the text may name, whose open could block or
    // whose reading could have effects.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    auto file = std::make_unique<file_module>();
    file->session.reset(dwfl_begin(&offline));
    if (!file->session) return nullptr;
    dwfl_report_begin(file->session.get());
    file->module = dwfl_report_offline(file->session.get(), path.c_str(), path.c_str(), -1);
    dwfl_report_end(file->session.get(), nullptr, nullptr);
    if (file->module == nullptr) return nullptr;
    const unsigned char* bits = nullptr;
    GElf_Addr where = 0;
    const int size = dwfl_module_build_id(file->module, &bits, &where);
    for (int i = 0; i < size; ++i) {
        file->build_id += "0123456789abcdef"[bits[i] >> 4];
        file->build_id += "0123456789abcdef"[bits[i] & 0xF];
    }
    return file;
}

// The module read from `path`, or null when it cannot be read; kept, as
// reports name the same few files again and again.
file_module* file_module_of(const std::string& path) {
    static auto* const files = new std::map<std::string, std::unique_ptr<file_module>>;
    const auto known = files->find(path);
    if (known != files->end()) return known->second.get();
    if (files->size() >= max_file_modules) files->clear();
    std::unique_ptr<file_module> opened = open_file_module(path);
    file_module* result = opened.get();
    files->emplace(path, std::move(opened));  // a file that could not be read is remembered as such too
    return result;
}

}  // namespace

bool resolve_in_file(const std::string& module, std::uintptr_t offset, bool return_address, const frame& base,
                     std::vector<frame>& out) {
    file_module* file = file_module_of(module);
    if (file == nullptr) return false;
    // libdwfl places a file read offline past a red zone: its bias is added.
    Dwarf_Addr bias = 0;
    if (dwfl_module_getelf(file->module, &bias) == nullptr) return false;
    const auto pc = static_cast<Dwarf_Addr>(offset - (return_address ? 1 : 0)) + bias;
    frame known = base;
    resolve_in_module(file->module, file->data, pc, known, out);
    return true;
}

std::string build_id_of_file(const std::string& module) {
    file_module* file = file_module_of(module);
    return file != nullptr ? file->build_id : std::string();
}

struct session_names::state {
    Dwfl* session;
    std::map<Dwfl_Module*, module_data> modules;
};

session_names::session_names(Dwfl* session) : state_(new state{session, {}}) {}
session_names::~session_names() = default;

void session_names::append(std::uint64_t pc, bool activation, std::vector<frame>& out) {
    frame base;
    base.address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pc));
    base.offset = static_cast<std::uintptr_t>(pc);
    const Dwarf_Addr lookup = activation ? pc : pc - 1;
    Dwfl_Module* module = dwfl_addrmodule(state_->session, lookup);
    if (module == nullptr || !module_holds(module, lookup)) {
        out.push_back(std::move(base));
        return;
    }
    const char* main_file = nullptr;
    const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &main_file, nullptr);
    Dwarf_Addr bias = 0;
    dwfl_module_getelf(module, &bias);
    base.module = name != nullptr ? name : main_file != nullptr ? main_file : "";
    base.offset = static_cast<std::uintptr_t>(pc - bias);
    resolve_in_module(module, state_->modules[module], lookup, base, out);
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
