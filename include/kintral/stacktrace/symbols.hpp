// Symbolization: return addresses turned into functions, source files and
// lines, inlined calls included.
//
// Linux reads the DWARF of each loaded module (and its separate debug file,
// found by build id or debug link), else its ELF symbol table; Windows asks
// DbgHelp, which reads PDB files, export tables and (Wine's) the DWARF that
// MinGW writes with -gdwarf-4. What a module holds is read on first use and
// kept until the module is unloaded (Linux: or loaded again from a file
// that changed). Linux takes the modules from the loader, and reads a
// module whose file was replaced on disk from the file still mapped where
// the system lets it (always for the program itself), else names only its
// module; an offset is always the address less the module's load bias.
//
// Every call may run on any number of threads at once (they are serialized
// inside). None may be called from a signal handler: they allocate and lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kintral/stacktrace/export.hpp>

#if defined(KINTRAL_STACKTRACE_SYMBOLS_BUILDING)
#define KINTRAL_STACKTRACE_SYMBOLS_DECL KINTRAL_SYMBOL_EXPORT
#else
#define KINTRAL_STACKTRACE_SYMBOLS_DECL KINTRAL_SYMBOL_IMPORT
#endif

namespace kintral::stacktrace {

// One line of a trace. A call that the compiler inlined comes before the
// frame it was inlined into; both carry the same return address.
struct frame {
    const void* address = nullptr;  // the return address given
    std::string function;           // demangled; empty when unknown
    std::string file;               // source file; empty when unknown
    unsigned line = 0;              // 0 when unknown
    std::string module;             // the executable or library holding the address; empty when none does
    std::uintptr_t offset = 0;      // the address's offset in that module (the address itself when none)
    bool inlined = false;           // true for a call that the compiler inlined
};

// The frames of `count` return addresses, in their order. Each address is
// looked up less one, so that the line is that of the call itself. A null
// address gives one frame with nothing known. Never throws for an address
// it cannot name: that frame is left with what is known (its module, or
// nothing for an address that no loaded module holds, such as one of a
// library unloaded since the capture). Throws std::bad_alloc only.
KINTRAL_STACKTRACE_SYMBOLS_DECL std::vector<frame> symbolize(const void* const* addresses, std::size_t count);

// "#0 function at file:line (module+0xoffset)", a line each, ended by '\n';
// the parts not known are left out ("#3 0x7f01a2b3c4d5" for nothing known).
// An inlined call reads "#0 function at file:line (inlined into CALLER)",
// its caller (the next line) naming the module. Linux gives source paths
// absolute (a relative one joined to its unit's directory), and of several
// names of one address the public one (abort, not __GI_abort).
KINTRAL_STACKTRACE_SYMBOLS_DECL std::string to_string(const void* const* addresses, std::size_t count);
KINTRAL_STACKTRACE_SYMBOLS_DECL std::string to_string(const std::vector<frame>& frames);

// A trace's or crash report's text with its raw frame lines named from the
// module files on disk: each line "#N 0xADDRESS (module+0xoffset)", as
// to_string and the crash report print it (" [fault]" and " build-id=HEX"
// may follow), becomes to_string's lines for that frame, numbered N. The
// faulting instruction ([fault]) is looked up as it is, a return address
// less one. A line whose build id differs from its file's, or whose file
// cannot be read, stays as it is with a note after it; every other line
// passes unchanged. Only regular files are opened. Linux reads PIE and
// non-PIE executables and shared libraries; Windows reads the files through
// DbgHelp, which knows no build ids (none is compared there). Throws
// std::bad_alloc only.
KINTRAL_STACKTRACE_SYMBOLS_DECL std::string symbolize_report(std::string_view text);

// Directories searched for separate debug files, in order, beside the
// module's own directory and its ".debug" subdirectory: each is looked in
// for ".build-id/xx/rest.debug" and for the module's debug link. The
// default is "/usr/lib/debug". Setting it drops what was read so far.
// Linux only (Windows: DbgHelp's own search path); does nothing elsewhere.
// Throws std::invalid_argument for a directory that is empty or not
// absolute, or that holds a ':' or a NUL (the search list cannot carry it).
KINTRAL_STACKTRACE_SYMBOLS_DECL void set_debug_directories(const std::vector<std::string>& directories);

}  // namespace kintral::stacktrace
