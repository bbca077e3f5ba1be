/*
 * Works out how to step from one x86-64 frame to its caller by interpreting the DWARF call frame
 * information for a code address. rule_at checks the FDE against the table bounds, has read_cie
 * decode the CIE it points back to, then calls run_program twice: first the CIE's initial
 * instructions, then the FDE's own on top of that result. Every read goes through a bounded
 * cursor, and only the CFA, rbp and the return address are followed. Whatever the compact
 * frame_rule cannot express ends in the default result, so the caller gets an exact rule or none.
 */
#include "collect/cfi_rules.hpp"

#include <cstring>

namespace kintral::stacktrace::detail::cfi {

namespace {

// DWARF's x86-64 numbering, not the order of the machine encoding: there rsp is 4 and rbp is 5,
// here rbp is 6 and rsp is 7. Column 16 stands for the return address.
constexpr unsigned rbp_register = 6;
constexpr unsigned rsp_register = 7;
constexpr unsigned return_address_register = 16;
// Bounds the stack of remembered rows, which is a local array, so interpreting a program allocates
// nothing. A ninth nested remember makes the rule unsupported.
constexpr int max_remembered = 8;

// A cursor over table bytes that keeps `at` no further than `end`. Reading past the end yields
// zeros instead of failing, so callers need no check after each operand and loops finish through
// empty().
struct reader {
    const unsigned char* at;
    const unsigned char* end;

    bool empty() const noexcept { return at >= end; }
    std::uint8_t byte() noexcept { return at < end ? *at++ : 0; }
    template <class T>
    T fixed() noexcept {
        T value{};
        if (end - at >= static_cast<std::ptrdiff_t>(sizeof(T))) {
            // Copied rather than dereferenced, because table fields follow variable-length ones
            // and may lie at any alignment.
            std::memcpy(&value, at, sizeof(T));
            at += sizeof(T);
        } else {
            at = end;  // cut short: nothing more to read, and never past the end
        }
        return value;
    }
    // Moves on `count` bytes, no further than the end.
    void skip(std::uint64_t count) noexcept {
        // Compares with what is left before adding, so a huge count from the table cannot wrap the
        // pointer round.
        at = count < static_cast<std::uint64_t>(end - at) ? at + count : end;
    }
    // Seven bits per byte, lowest group first, the high bit meaning that more follow: 0x90 0x01
    // gives 0x10 + (1 << 7) = 144. Bits beyond the 64th are dropped, but their bytes are still
    // consumed so that the next field starts in the right place.
    std::uint64_t uleb() noexcept {
        std::uint64_t value = 0;
        for (unsigned shift = 0; at < end; shift += 7) {
            const std::uint8_t b = *at++;
            if (shift < 64) value |= std::uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
        }
        return value;
    }
    std::int64_t sleb() noexcept {
        // Built unsigned, so that no shift or sign extension can overflow.
        std::uint64_t value = 0;
        unsigned shift = 0;
        std::uint8_t b = 0;
        do {
            if (at >= end) return static_cast<std::int64_t>(value);
            b = *at++;
            if (shift < 64) value |= std::uint64_t(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        // Bit 6 of the last byte is the sign. The single byte 0x78 leaves value 0x78 and shift 7;
        // filling the bits from 7 upwards gives -8, the usual data alignment on x86-64.
        if (shift < 64 && (b & 0x40)) value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }
    // An encoded pointer (DW_EH_PE_*); false for an encoding we cannot read.
    bool pointer(std::uint8_t encoding, const eh_bases& bases, std::uintptr_t& value) noexcept {
        // Succeeds without consuming a byte and leaves `value` as the caller set it.
        if (encoding == 0xFF) return true;  // omitted
        // Taken before the read moves the cursor, since a pc-relative value counts from the
        // field's own address. With encoding 0x1B, a field at 0x2000 holding -0x100 gives 0x1F00:
        // the low four bits choose signed 32-bit, the next three add `place`.
        const std::uintptr_t place = reinterpret_cast<std::uintptr_t>(at);
        std::uint64_t raw = 0;
        switch (encoding & 0x0F) {
        case 0x00: raw = fixed<std::uint64_t>(); break;
        case 0x01: raw = uleb(); break;
        case 0x02: raw = fixed<std::uint16_t>(); break;
        case 0x03: raw = fixed<std::uint32_t>(); break;
        case 0x04: raw = fixed<std::uint64_t>(); break;
        case 0x09: raw = static_cast<std::uint64_t>(sleb()); break;
        case 0x0A: raw = static_cast<std::uint64_t>(std::int64_t(fixed<std::int16_t>())); break;
        case 0x0B: raw = static_cast<std::uint64_t>(std::int64_t(fixed<std::int32_t>())); break;
        case 0x0C: raw = fixed<std::uint64_t>(); break;
        default: return false;
        }
        switch (encoding & 0x70) {
        case 0x00: break;
        case 0x10: raw += place; break;
        case 0x20: raw += bases.text; break;
        case 0x30: raw += bases.data; break;
        case 0x40: raw += bases.function; break;
        default: return false;
        }
        value = static_cast<std::uintptr_t>(raw);
        return (encoding & 0x80) == 0;  // indirect pointers are not followed here
    }
};

// The registers the walk follows, and how each is found.
struct register_rules {
    // The state on entry to a function, just after the call pushed the return address: the CFA is
    // rsp + 8, the return address lies at CFA - 8, and rbp still holds the caller's value.
    unsigned cfa_register = rsp_register;
    std::int64_t cfa_offset = 8;
    // `same` means the register still holds the caller's value, `at_offset` that it was saved at
    // CFA + offset. `undefined` on the return address marks the outermost frame. `unknown` is a
    // valid rule of a kind not modelled here; it matters only if still in force at the pc.
    enum state : std::uint8_t { same, at_offset, undefined, unknown };
    state rbp = same;
    state return_address = at_offset;
    std::int64_t rbp_offset = 0;
    std::int64_t return_address_offset = -8;
    // Cleared by anything the interpreter cannot follow. That stops run_program and makes rule_at
    // discard the whole result.
    bool supported = true;
};

// What an FDE needs from its CIE. `instructions` and `end` point into the table itself, so they
// are usable only while the table stays mapped.
struct common_information {
    std::uint64_t code_alignment = 1;
    std::int64_t data_alignment = -8;
    std::uint8_t fde_encoding = 0;  // DW_EH_PE_absptr
    bool has_augmentation_data = false;
    const unsigned char* instructions = nullptr;
    const unsigned char* end = nullptr;
};

// True when [at, at + size) lies inside `bounds`.
bool holds(const table_bounds& bounds, const unsigned char* at, std::uint64_t size) noexcept {
    const auto place = reinterpret_cast<std::uintptr_t>(at);
    // Subtracts instead of computing at + size, which a large size from the table could overflow.
    // The order matters: `place <= bounds.end` must hold before the subtraction.
    return place >= bounds.begin && place <= bounds.end && size <= bounds.end - place;
}

// Reads the CIE at `cie`; false for one we cannot use.
bool read_cie(const unsigned char* cie, const eh_bases& bases, const table_bounds& bounds,
              common_information& info) noexcept {
    if (!holds(bounds, cie, 4)) return false;
    // A provisional end, enough for the length field alone. The real one is set once the length is
    // known and has been checked against the bounds.
    reader r{cie, cie + 12};
    std::uint64_t length = r.fixed<std::uint32_t>();
    if (length == 0xFFFFFFFF) {
        if (!holds(bounds, cie, 12)) return false;
        r.end = cie + 20;
        length = r.fixed<std::uint64_t>();
    }
    if (length < 5 || !holds(bounds, r.at, length)) return false;  // the id and the version at least
    r.end = r.at + length;
    info.end = r.end;
    // The id is as wide as the length form implies: 4 bytes after a plain 32-bit length, 8 after
    // the 64-bit form, where the cursor already stands 12 bytes in.
    r.skip(r.at - cie == 4 ? 4 : 8);  // the CIE id
    const std::uint8_t version = r.byte();
    const char* augmentation = reinterpret_cast<const char*>(r.at);
    const std::size_t augmentation_length =
        r.at < r.end ? strnlen(augmentation, static_cast<std::size_t>(r.end - r.at)) : 0;
    r.skip(augmentation_length + 1);
    if (version >= 4) r.skip(2);  // address and segment sizes
    info.code_alignment = r.uleb();
    info.data_alignment = r.sleb();
    const std::uint64_t return_register = version == 1 ? r.byte() : r.uleb();
    if (return_register != return_address_register) return false;
    const unsigned char* augmentation_end = nullptr;
    for (std::size_t i = 0; i < augmentation_length; ++i) {
        switch (augmentation[i]) {
        case 'z': {
            info.has_augmentation_data = true;
            const std::uint64_t size = r.uleb();
            // Clamped to the entry's end, so a size that is too large cannot carry the cursor
            // outside the CIE.
            augmentation_end = size < static_cast<std::uint64_t>(r.end - r.at) ? r.at + size : r.end;
            break;
        }
        case 'R': info.fde_encoding = r.byte(); break;
        case 'L': r.byte(); break;
        case 'P': {
            const std::uint8_t encoding = r.byte();
            std::uintptr_t personality = 0;
            r.pointer(encoding & 0x7F, bases, personality);  // skipped, never followed
            break;
        }
        case 'S': return false;  // a signal frame: the slow unwinder knows these
        default:
            if (augmentation_end == nullptr) return false;  // cannot skip what we do not know
            break;
        }
    }
    // The stated size decides where the instructions begin, whatever the letters above consumed.
    if (augmentation_end != nullptr) r.at = augmentation_end;
    info.instructions = r.at;
    return r.at <= r.end;
}

// Runs a CFA program until the location passes `pc`.
void run_program(reader r, const common_information& info, std::uintptr_t location, std::uintptr_t pc,
                 const eh_bases& bases, const register_rules& initial, register_rules& rules) noexcept {
    register_rules remembered[max_remembered];
    int depth = 0;
    // Rules for other registers are dropped here, but their operands must still be read, or the
    // next opcode would be taken from the middle of an operand.
    auto set_offset = [&](std::uint64_t reg, std::int64_t offset) {
        if (reg == rbp_register) {
            rules.rbp = register_rules::at_offset;
            rules.rbp_offset = offset;
        } else if (reg == return_address_register) {
            rules.return_address = register_rules::at_offset;
            rules.return_address_offset = offset;
        }
    };
    auto set_state = [&](std::uint64_t reg, register_rules::state state) {
        if (reg == rbp_register) rules.rbp = state;
        if (reg == return_address_register) rules.return_address = state;
    };
    auto restore = [&](std::uint64_t reg) {
        if (reg == rbp_register) {
            rules.rbp = initial.rbp;
            rules.rbp_offset = initial.rbp_offset;
        } else if (reg == return_address_register) {
            rules.return_address = initial.return_address;
            rules.return_address_offset = initial.return_address_offset;
        }
    };
    // A factored offset; one that does not fit (no compiler writes one)
    // makes the rule unsupported rather than overflow.
    const auto scaled = [&](std::int64_t value) -> std::int64_t {
        std::int64_t product = 0;
        if (__builtin_mul_overflow(value, info.data_alignment, &product)) {
            rules.supported = false;
            return 0;
        }
        return product;
    };
    while (!r.empty() && rules.supported) {
        const std::uint8_t op = r.byte();
        const std::uint8_t low = op & 0x3F;
        // The top two bits select three compact instructions that carry an operand in the low six:
        // 0x41 advances by one unit, 0x86 gives the offset of register 6, rbp. With both bits
        // clear, the whole byte is the opcode.
        switch (op & 0xC0) {
        case 0x40:
            location += low * info.code_alignment;
            if (location > pc) return;
            continue;
        case 0x80: set_offset(low, scaled(static_cast<std::int64_t>(r.uleb()))); continue;
        case 0xC0: restore(low); continue;
        default: break;
        }
        switch (op) {
        case 0x00: break;  // nop
        case 0x01: {       // set_loc
            std::uintptr_t target = 0;
            if (!r.pointer(info.fde_encoding, bases, target)) rules.supported = false;
            location = target;
            if (location > pc) return;
            break;
        }
        case 0x02: location += r.byte() * info.code_alignment; if (location > pc) return; break;
        case 0x03: location += r.fixed<std::uint16_t>() * info.code_alignment; if (location > pc) return; break;
        case 0x04: location += r.fixed<std::uint32_t>() * info.code_alignment; if (location > pc) return; break;
        case 0x05: {
            const std::uint64_t reg = r.uleb();
            set_offset(reg, scaled(static_cast<std::int64_t>(r.uleb())));
            break;
        }
        case 0x06: restore(r.uleb()); break;
        case 0x07: set_state(r.uleb(), register_rules::undefined); break;
        case 0x08: set_state(r.uleb(), register_rules::same); break;
        case 0x09: {  // register: held in another register
            const std::uint64_t reg = r.uleb();
            r.uleb();
            set_state(reg, register_rules::unknown);
            break;
        }
        case 0x0A:
            if (depth == max_remembered) { rules.supported = false; break; }
            remembered[depth++] = rules;
            break;
        case 0x0B:
            if (depth == 0) { rules.supported = false; break; }
            {
                // As the platform's unwinder does, the CFA rule is part of
                // the remembered state.
                const register_rules saved = remembered[--depth];
                rules.rbp = saved.rbp;
                rules.rbp_offset = saved.rbp_offset;
                rules.return_address = saved.return_address;
                rules.return_address_offset = saved.return_address_offset;
                rules.cfa_register = saved.cfa_register;
                rules.cfa_offset = saved.cfa_offset;
            }
            break;
        case 0x0C:
            // This offset is in plain bytes. The signed forms, 0x12 and 0x13, are multiplied by
            // the data alignment instead: -2 * -8 = 16.
            rules.cfa_register = static_cast<unsigned>(r.uleb());
            rules.cfa_offset = static_cast<std::int64_t>(r.uleb());
            break;
        case 0x0D: rules.cfa_register = static_cast<unsigned>(r.uleb()); break;
        case 0x0E: rules.cfa_offset = static_cast<std::int64_t>(r.uleb()); break;
        case 0x0F: rules.supported = false; break;  // def_cfa_expression
        case 0x10:
        case 0x16: {  // expression, val_expression
            const std::uint64_t reg = r.uleb();
            r.skip(r.uleb());
            set_state(reg, register_rules::unknown);
            break;
        }
        case 0x11: {
            const std::uint64_t reg = r.uleb();
            set_offset(reg, scaled(r.sleb()));
            break;
        }
        case 0x12:
            rules.cfa_register = static_cast<unsigned>(r.uleb());
            rules.cfa_offset = scaled(r.sleb());
            break;
        case 0x13: rules.cfa_offset = scaled(r.sleb()); break;
        case 0x14:
        case 0x15: {  // val_offset: the value, not a place
            const std::uint64_t reg = r.uleb();
            if (op == 0x14) r.uleb(); else r.sleb();
            set_state(reg, register_rules::unknown);
            break;
        }
        case 0x2E: r.uleb(); break;  // GNU_args_size
        case 0x2F: {                 // GNU_negative_offset_extended
            const std::uint64_t reg = r.uleb();
            const std::int64_t offset = scaled(static_cast<std::int64_t>(r.uleb()));
            // The one value whose negation overflows.
            if (offset == INT64_MIN) {
                rules.supported = false;
            } else {
                set_offset(reg, -offset);
            }
            break;
        }
        default: rules.supported = false; break;
        }
    }
}

bool fits_int32(std::int64_t value) noexcept { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

frame_rule rule_at(const unsigned char* fde, const eh_bases& bases, std::uintptr_t pc,
                   const table_bounds& bounds) noexcept {
    frame_rule result;
    if (!holds(bounds, fde, 8)) return result;
    reader r{fde, fde + 12};
    std::uint64_t length = r.fixed<std::uint32_t>();
    if (length == 0xFFFFFFFF) return result;  // 64-bit tables do not occur in practice here
    if (length < 4 || !holds(bounds, r.at, length)) return result;
    r.end = r.at + length;
    const unsigned char* id_place = r.at;
    const std::uint32_t cie_offset = r.fixed<std::uint32_t>();
    // The CIE offset counts backwards from its own field; this keeps the subtraction below from
    // wrapping under address zero.
    if (reinterpret_cast<std::uintptr_t>(id_place) < cie_offset) return result;
    common_information info;
    if (!read_cie(id_place - cie_offset, bases, bounds, info)) return result;
    std::uintptr_t ignored = 0;
    // Both fields are read only to get past them, as the function's start comes from the caller in
    // `bases.function`. The range is a length, so its encoding keeps the size and loses the base.
    if (!r.pointer(info.fde_encoding, bases, ignored)) return result;            // pc_begin
    if (!r.pointer(info.fde_encoding & 0x0F, bases, ignored)) return result;     // pc_range
    if (info.has_augmentation_data) r.skip(r.uleb());

    register_rules initial;
    run_program(reader{info.instructions, info.end}, info, bases.function, pc, bases, register_rules{}, initial);
    // The FDE continues from the CIE's row, while `initial` stays untouched for restores. An
    // unsupported CIE program carries over too: the second run then does nothing and the check
    // below rejects it.
    register_rules rules = initial;
    run_program(r, info, bases.function, pc, bases, initial, rules);

    if (!rules.supported) return result;
    // Tested before the other conditions, because a frame without a caller needs no usable CFA or
    // rbp rule.
    if (rules.return_address == register_rules::undefined) {
        result.kind = frame_rule::outermost;
        return result;
    }
    // frame_rule is given no return address offset, so only the standard place directly below the
    // CFA is accepted.
    if (rules.return_address != register_rules::at_offset || rules.return_address_offset != -8) return result;
    if (rules.cfa_register != rsp_register && rules.cfa_register != rbp_register) return result;
    if (rules.rbp != register_rules::same && rules.rbp != register_rules::at_offset) return result;
    // Checked before narrowing: a truncated offset would send the walk to a wrong address instead
    // of giving up.
    if (!fits_int32(rules.cfa_offset) || !fits_int32(rules.rbp_offset)) return result;
    result.kind = frame_rule::step;
    result.cfa_from_rbp = rules.cfa_register == rbp_register;
    result.cfa_offset = static_cast<std::int32_t>(rules.cfa_offset);
    result.rbp_saved = rules.rbp == register_rules::at_offset;
    result.rbp_offset = static_cast<std::int32_t>(rules.rbp_offset);
    return result;
}

}  // namespace kintral::stacktrace::detail::cfi
