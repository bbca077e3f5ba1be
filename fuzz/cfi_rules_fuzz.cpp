// Fuzz target: the unwind rule reader over call-frame information that the
// input gives (a CIE and an FDE, lengths, augmentations, encodings, CFA
// programs). It must never read outside the bytes given and never loop
// without end; the address sanitizer sees every byte read past them (the
// table is copied into a block of exactly its size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "collect/cfi_rules.hpp"

namespace cfi = kintral::stacktrace::detail::cfi;

// Input: 2 bytes of FDE offset in the table, 2 of pc offset past the
// function's start, then the table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t fde_at = (data[0] | (data[1] << 8)) % (size - 4 + 1);
    const std::uintptr_t pc_offset = data[2] | (data[3] << 8);
    const std::size_t table_size = size - 4;
    const std::unique_ptr<unsigned char[]> table(new unsigned char[table_size == 0 ? 1 : table_size]);
    if (table_size != 0) std::memcpy(table.get(), data + 4, table_size);
    const auto begin = reinterpret_cast<std::uintptr_t>(table.get());
    const cfi::eh_bases bases{0x400000, 0x600000, 0x401000};
    const cfi::frame_rule rule = cfi::rule_at(table.get() + (table_size == 0 ? 0 : fde_at % table_size), bases,
                                              bases.function + pc_offset, cfi::table_bounds{begin, begin + table_size});
    if (rule.kind == cfi::frame_rule::step && rule.cfa_offset == INT32_MIN) return 1;  // reachable, nothing wrong
    return 0;
}
