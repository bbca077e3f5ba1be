// What one module's DWARF says of an address: the unit that holds it (by
// the unit's own ranges, so that code without .debug_aranges, as clang
// writes by default, is found), the function whose code holds it (wherever
// its entry sits: in a namespace, a class, a lambda's closure type inside a
// function entry without code), the inlined calls inside that function, and
// the line row of the address's own sequence (code in a gap between a
// unit's sequences gets no line). Split DWARF is read through the skeleton
// units, from the .dwo files they name.
//
// Indexes are built on first use, a unit's functions when the unit is first
// asked; everything points into the libdw handle, which must outlive it.
#pragma once

#include <elfutils/libdw.h>

#include <cstddef>
#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::detail::symbols {

class module_dwarf {
public:
    explicit module_dwarf(Dwarf* dwarf) noexcept : dwarf_(dwarf) {}

    // Appends the frames of `pc` (an address of the module's own file, the
    // bias taken off): the inlined calls innermost first, then the function
    // that holds them, each with `base`'s address and module. `symbol` is
    // the symbol table's (mangled) name for the address: it names a function
    // whose entry has no linkage name, and marks a ".cold" part. False, and
    // nothing appended, when no function of the DWARF holds it.
    bool append_frames(Dwarf_Addr pc, const std::string& symbol, const frame& base, std::vector<frame>& out);

    // The source position of `pc` from its unit's line table, without any
    // function: for code that has lines but no function entry.
    bool line_of(Dwarf_Addr pc, std::string& file, unsigned& line);

private:
    struct range_entry {
        Dwarf_Addr low;
        Dwarf_Addr high;
        std::size_t index;  // of the unit, or of the function in its unit
    };
    struct unit_entry {
        Dwarf_Die unit;           // holds the line table and the directory
        Dwarf_Die scopes;         // where the functions are: the split unit of a skeleton
        std::string directory;    // DW_AT_comp_dir
        bool functions_read = false;
        std::vector<Dwarf_Die> functions;
        std::vector<range_entry> function_ranges;  // by low address
    };

    void read_units();
    unit_entry* unit_holding(Dwarf_Addr pc);
    void read_functions(unit_entry& unit);
    const Dwarf_Die* function_holding(unit_entry& unit, Dwarf_Addr pc);

    Dwarf* dwarf_;
    bool units_read_ = false;
    std::vector<unit_entry> units_;
    std::vector<range_entry> unit_ranges_;  // by low address
};

// `file` made absolute against `directory` when it is relative, "." and
// ".." taken out; a relative file stays as it is when `directory` is empty.
std::string absolute_source_path(const std::string& directory, const std::string& file);

}  // namespace kintral::stacktrace::detail::symbols
