#include "symbols_dwarf_linux.hpp"

#include <dwarf.h>

#include <algorithm>
#include <filesystem>

#include "symbols_text.hpp"

namespace kintral::stacktrace::detail::symbols {

namespace {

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

bool has_linkage_name(Dwarf_Die* die) {
    Dwarf_Attribute storage;
    return dwarf_attr_integrate(die, DW_AT_linkage_name, &storage) != nullptr ||
           dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &storage) != nullptr;
}

bool is_function(int tag) {
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_entry_point;
}

// Scopes that hold code: each is entered only when it holds `pc`.
bool is_code_scope(int tag) {
    return is_function(tag) || tag == DW_TAG_lexical_block || tag == DW_TAG_try_block || tag == DW_TAG_catch_block;
}

// Appends to `chain`, outermost first, the code scopes below `parent` that
// hold `pc`: one path down the tree. Siblings that do not hold it are
// passed over whole.
void append_scopes_holding(Dwarf_Die* parent, Dwarf_Addr pc, std::vector<Dwarf_Die>& chain, int depth) {
    Dwarf_Die child;
    if (depth > 64 || dwarf_child(parent, &child) != 0) return;
    do {
        if (is_code_scope(dwarf_tag(&child)) && dwarf_haspc(&child, pc) == 1) {
            chain.push_back(child);
            append_scopes_holding(&child, pc, chain, depth + 1);
            return;
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// Where an inlined call was made, in the function it was inlined into, by
// the file table of the unit that holds the entry.
void call_position(Dwarf_Die* inlined, const std::string& directory, std::string& file, unsigned& line) {
    file.clear();
    line = 0;
    Dwarf_Attribute storage;
    Dwarf_Word value = 0;
    Dwarf_Die unit;
    Dwarf_Files* files = nullptr;
    if (dwarf_diecu(inlined, &unit, nullptr, nullptr) != nullptr && dwarf_getsrcfiles(&unit, &files, nullptr) == 0 &&
        dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &storage), &value) == 0) {
        if (const char* name = dwarf_filesrc(files, value, nullptr, nullptr)) file = absolute_source_path(directory, name);
    }
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &storage), &value) == 0) line = static_cast<unsigned>(value);
}

// Every code range of `die`.
template <class Each>
void for_each_range(Dwarf_Die* die, Each each) {
    Dwarf_Addr base = 0, low = 0, high = 0;
    for (ptrdiff_t offset = 0; (offset = dwarf_ranges(die, offset, &base, &low, &high)) > 0;) {
        if (low < high) each(low, high);
    }
}

constexpr auto by_low = [](const auto& a, const auto& b) { return a.low < b.low; };

// The entry whose range holds `pc` among ranges sorted by low address;
// ranges may nest (a unit's function inside another's range list), so the
// nearest few below are looked at.
template <class Entry>
const Entry* range_holding(const std::vector<Entry>& ranges, Dwarf_Addr pc) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), pc,
                                  [](Dwarf_Addr address, const Entry& e) { return address < e.low; });
    const Entry* best = nullptr;
    for (int looked = 0; after != ranges.begin() && looked < 16; ++looked) {
        --after;
        if (pc < after->high && (best == nullptr || after->high - after->low < best->high - best->low)) best = &*after;
    }
    return best;
}

}  // namespace

std::string absolute_source_path(const std::string& directory, const std::string& file) {
    if (file.empty()) return file;
    if (file.front() == '/') {
        if (file.find("/.") == std::string::npos) return file;
        return std::filesystem::path(file).lexically_normal().string();
    }
    if (directory.empty()) return file;
    return (std::filesystem::path(directory) / file).lexically_normal().string();
}

void module_dwarf::read_units() {
    units_read_ = true;
    Dwarf_CU* unit = nullptr;
    Dwarf_CU* next = nullptr;
    Dwarf_Half version = 0;
    std::uint8_t unit_type = 0;
    Dwarf_Die unit_die, split_die;
    while (dwarf_get_units(dwarf_, unit, &next, &version, &unit_type, &unit_die, &split_die) == 0) {
        unit = next;
        if (unit_type != DW_UT_compile && unit_type != DW_UT_skeleton && unit_type != DW_UT_partial) continue;
        unit_entry entry;
        entry.unit = unit_die;
        entry.scopes = unit_type == DW_UT_skeleton && split_die.addr != nullptr ? split_die : unit_die;
        entry.directory = text_attribute(&unit_die, DW_AT_comp_dir);
        const std::size_t index = units_.size();
        for_each_range(&unit_die, [&](Dwarf_Addr low, Dwarf_Addr high) { unit_ranges_.push_back({low, high, index}); });
        units_.push_back(std::move(entry));
    }
    std::sort(unit_ranges_.begin(), unit_ranges_.end(), by_low);
}

module_dwarf::unit_entry* module_dwarf::unit_holding(Dwarf_Addr pc) {
    if (!units_read_) read_units();
    const range_entry* range = range_holding(unit_ranges_, pc);
    return range != nullptr ? &units_[range->index] : nullptr;
}

// Every function entry with code, at any depth of the unit (a lambda's
// sits in its closure type, inside its function's entry, which may have no
// code of its own), through the partial units it imports. Inlined calls are
// not entered: they are found from their function.
void module_dwarf::read_functions(unit_entry& unit) {
    unit.functions_read = true;
    std::vector<Dwarf_Die> pending{unit.scopes};
    for (std::size_t visited = 0; !pending.empty() && visited < (1u << 26); ++visited) {
        Dwarf_Die parent = pending.back();
        pending.pop_back();
        Dwarf_Die child;
        if (dwarf_child(&parent, &child) != 0) continue;
        do {
            const int tag = dwarf_tag(&child);
            if (tag == DW_TAG_subprogram || tag == DW_TAG_entry_point) {
                const std::size_t index = unit.functions.size();
                bool has_code = false;
                for_each_range(&child, [&](Dwarf_Addr low, Dwarf_Addr high) {
                    unit.function_ranges.push_back({low, high, index});
                    has_code = true;
                });
                if (has_code) unit.functions.push_back(child);
                pending.push_back(child);
            } else if (tag == DW_TAG_imported_unit) {
                Dwarf_Attribute storage;
                Dwarf_Die imported;
                if (dwarf_formref_die(dwarf_attr(&child, DW_AT_import, &storage), &imported) != nullptr) {
                    pending.push_back(imported);
                }
            } else if (tag == DW_TAG_namespace || tag == DW_TAG_module || tag == DW_TAG_class_type ||
                       tag == DW_TAG_structure_type || tag == DW_TAG_union_type || tag == DW_TAG_lexical_block) {
                if (dwarf_haschildren(&child)) pending.push_back(child);
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    std::sort(unit.function_ranges.begin(), unit.function_ranges.end(), by_low);
}

const Dwarf_Die* module_dwarf::function_holding(unit_entry& unit, Dwarf_Addr pc) {
    if (!unit.functions_read) read_functions(unit);
    const range_entry* range = range_holding(unit.function_ranges, pc);
    return range != nullptr ? &unit.functions[range->index] : nullptr;
}

bool module_dwarf::line_of(Dwarf_Addr pc, std::string& file, unsigned& line) {
    file.clear();
    line = 0;
    unit_entry* unit = unit_holding(pc);
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (unit == nullptr || dwarf_getsrclines(&unit->unit, &lines, &count) != 0 || count == 0) return false;
    // Rows are sorted by address, a sequence's end before a row that starts
    // at the same address: the last row at or below `pc` is its row, unless
    // that row ends a sequence (the address then lies in no sequence).
    std::size_t low = 0, high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        Dwarf_Addr address = 0;
        dwarf_lineaddr(dwarf_onesrcline(lines, middle), &address);
        if (address <= pc) low = middle + 1; else high = middle;
    }
    if (low == 0) return false;
    Dwarf_Line* row = dwarf_onesrcline(lines, low - 1);
    bool ends_sequence = true;
    if (row == nullptr || dwarf_lineendsequence(row, &ends_sequence) != 0 || ends_sequence) return false;
    int number = 0;
    dwarf_lineno(row, &number);
    const char* name = dwarf_linesrc(row, nullptr, nullptr);
    if (name == nullptr) return false;
    file = absolute_source_path(unit->directory, name);
    line = number > 0 ? static_cast<unsigned>(number) : 0;
    return true;
}

bool module_dwarf::append_frames(Dwarf_Addr pc, const std::string& symbol, const frame& base, std::vector<frame>& out) {
    unit_entry* unit = unit_holding(pc);
    if (unit == nullptr) return false;
    const Dwarf_Die* function = function_holding(*unit, pc);
    if (function == nullptr) return false;
    Dwarf_Die root = *function;  // not an element of chain, which grows below
    std::vector<Dwarf_Die> chain{root};
    append_scopes_holding(&root, pc, chain, 0);

    std::string file;
    unsigned line = 0;
    line_of(pc, file, line);
    const std::size_t first = out.size();
    for (auto scope = chain.rbegin(); scope != chain.rend(); ++scope) {
        Dwarf_Die* die = &*scope;
        const int tag = dwarf_tag(die);
        if (!is_function(tag)) continue;
        frame f = base;
        f.function = function_name(die);
        f.inlined = tag == DW_TAG_inlined_subroutine;
        f.file = file;
        f.line = line;
        if (!f.inlined) {
            // A C++ function of internal linkage has no linkage name in the
            // DWARF; the symbol table still has it, with its parameters.
            const std::string named = demangled(symbol);
            if (!has_linkage_name(die) && symbol.starts_with("_Z")) f.function = named;
            // The ".cold" part of a function is named as the symbol table
            // names it, whichever table answers.
            static constexpr std::string_view cold = " [clone .cold]";
            if (named.ends_with(cold) && f.function.find("[clone") == std::string::npos) f.function += cold;
        }
        out.push_back(std::move(f));
        if (!out.back().inlined) break;
        call_position(die, unit->directory, file, line);
    }
    return out.size() != first;
}

}  // namespace kintral::stacktrace::detail::symbols
