// The unwind rule reader over tables of any origin: the inputs the fuzz
// target found faults with (fuzz/corpus/cfi_rules_fuzz/*_found) are read
// inside their bytes, without overflow, and refused; a real table's rule
// is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "collect/cfi_rules.hpp"

namespace {

namespace cfi = kintral::stacktrace::detail::cfi;

// As the fuzz target reads its input: 2 bytes of FDE offset, 2 of pc
// offset past the function's start, then the table, copied into a block of
// exactly its size.
cfi::frame_rule rule_of_input(const std::string& name) {
    std::ifstream file(std::string(KINTRAL_CFI_CORPUS) + "/" + name, std::ios::binary);
    const std::vector<unsigned char> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GE(input.size(), 5u) << name;
    if (input.size() < 5) return {};
    const std::size_t table_size = input.size() - 4;
    const std::size_t fde_at = (input[0] | (input[1] << 8)) % (table_size + 1) % table_size;
    const std::uintptr_t pc_offset = input[2] | (input[3] << 8);
    const std::unique_ptr<unsigned char[]> table(new unsigned char[table_size]);
    std::memcpy(table.get(), input.data() + 4, table_size);
    const auto begin = reinterpret_cast<std::uintptr_t>(table.get());
    const cfi::eh_bases bases{0x400000, 0x600000, 0x401000};
    return cfi::rule_at(table.get() + fde_at, bases, bases.function + pc_offset, {begin, begin + table_size});
}

TEST(CfiRules, FoundFaultsAreReadInsideTheirBytesAndRefused) {
    // A factored offset beyond 64 bits; a signed LEB128 of 64 bits whose sign extends.
    for (const char* name : {"offset_overflow_found", "sleb_negation_found"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(rule_of_input(name).kind, cfi::frame_rule::step);
    }
}

TEST(CfiRules, ARealTablesRuleIsRead) {
    // The .eh_frame of the dump library, its first FDE, 8 bytes into its function.
    const cfi::frame_rule rule = rule_of_input("dump_library_eh_frame");
    EXPECT_EQ(rule.kind, cfi::frame_rule::step);
}

TEST(CfiRules, AnFdeOrCiePastTheTableIsRefused) {
    // An FDE whose length runs past the table, and one whose CIE lies before it.
    const unsigned char long_fde[] = {0xFF, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    const unsigned char cie_before[] = {0x0C, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    const cfi::eh_bases bases{0, 0, 0x1000};
    for (const auto* table : {long_fde, cie_before}) {
        const std::size_t size = table == long_fde ? sizeof long_fde : sizeof cie_before;
        const auto begin = reinterpret_cast<std::uintptr_t>(table);
        EXPECT_EQ(cfi::rule_at(table, bases, 0x1000, {begin, begin + size}).kind, cfi::frame_rule::unsupported);
    }
}

}  // namespace
