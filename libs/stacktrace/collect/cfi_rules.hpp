// The x86-64 unwind rule of one code address, read from its DWARF call-frame
// information (.eh_frame): where the frame's CFA is, where the return
// address lies and where the caller's frame pointer was saved. Plain code
// over the bytes of a CIE and an FDE, so that tests can feed it their own.
#pragma once

#include <cstdint>

namespace kintral::stacktrace::detail::cfi {

// What it takes to step from a frame to its caller, or why it cannot.
struct frame_rule {
    enum kind_type : std::uint8_t {
        step,           // the rule below applies
        outermost,      // the return address is undefined: the stack ends here
        unsupported,    // expressions, other registers: the slow unwinder must do it
        unknown_code,   // no FDE holds the pc: the stack ends here, and its code may not be there
    } kind = unsupported;
    bool cfa_from_rbp = false;   // CFA = rbp + cfa_offset, else rsp + cfa_offset
    bool rbp_saved = false;      // the caller's rbp lies at CFA + rbp_offset
    std::int32_t cfa_offset = 0;
    std::int32_t rbp_offset = 0;
};

// Where the tables of the object that holds the code lie, as the platform's
// FDE search gives them.
struct eh_bases {
    std::uintptr_t text;
    std::uintptr_t data;
    std::uintptr_t function;  // the start of the FDE's function
};

// The bytes a table may be read in. The platform's FDE search hands over
// entries of loaded modules, read without a bound; a table of unknown
// origin (a fuzzer's) is read only inside its bytes.
struct table_bounds {
    std::uintptr_t begin = 0;
    std::uintptr_t end = UINTPTR_MAX;
};

// The rule at `pc` (for a return address, the address one before it) under
// the FDE at `fde`, which must cover it; `unsupported` for an FDE or CIE
// that does not lie whole inside `bounds`.
frame_rule rule_at(const unsigned char* fde, const eh_bases& bases, std::uintptr_t pc,
                   const table_bounds& bounds = {}) noexcept;

}  // namespace kintral::stacktrace::detail::cfi
