// The route through another process's memory, on synthetic memory images
// of both layouts, on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ext/memory_route.hpp"

namespace {

using namespace kintral::process::v2::detail::ext;

// All addresses lie below 4 GiB, so they fit the four-byte pointers of the 32-bit layout too. The
// last three are 0x10000 bytes apart, just enough for the longest stored text, 32768 characters or
// 65536 bytes, to end where the next region begins.
constexpr std::uint64_t peb_address = 0x7FFD0000;
constexpr std::uint64_t parameters_address = 0x00A10000;
constexpr std::uint64_t command_line_address = 0x00A20000;
constexpr std::uint64_t directory_address = 0x00A30000;
constexpr std::uint64_t environment_address = 0x00A40000;

// A target's memory: regions at addresses; a read must lie inside one.
// `failing_call` makes the n-th call of the route (0: the query) fail.
class fake_memory {
public:
    // `base` moves every record, so that two images can share one memory.
    explicit fake_memory(const memory_layout& layout, std::uint64_t base = 0) : layout_(layout), base_(base) {
        basic_information_.assign(layout.basic_information_size, 0);
        store(basic_information_, layout.peb_address_offset, base + peb_address, layout.pointer_size);
        // The filler is not zero, so a route that reads a field at a wrong offset gets a nonsense
        // address or length instead of a harmless 0.
        std::vector<unsigned char> peb(layout.peb_size, 0xCC);
        store(peb, layout.parameters_address_offset, base + parameters_address, layout.pointer_size);
        regions_[base + peb_address] = peb;
        regions_[base + parameters_address] = std::vector<unsigned char>(layout.parameters_size, 0xCC);
    }

    // The regions of another image (at other addresses) become this one's too.
    void take_regions_of(const fake_memory& other) { regions_.insert(other.regions_.begin(), other.regions_.end()); }

    // Places `bytes` at `address` and describes them in the parameters record
    // (a UNICODE_STRING of `length` bytes at `descriptor_offset`).
    void text(std::size_t descriptor_offset, std::uint64_t address, const std::vector<unsigned char>& bytes,
              std::size_t length) {
        auto& parameters = regions_[base_ + parameters_address];
        store(parameters, descriptor_offset, length, 2);
        // MaximumLength counts a terminator as well. Only the low 16 bits are stored, so a length
        // of 65534 leaves 0 here and 65535 leaves 1.
        store(parameters, descriptor_offset + 2, length + 2, 2);
        // The Buffer pointer follows two 16-bit lengths but is aligned to its own width: it sits
        // at offset 4 in the 32-bit record and at 8 in the 64-bit one, after four bytes of
        // padding.
        store(parameters, descriptor_offset + layout_.pointer_size, address, layout_.pointer_size);
        regions_[address] = bytes;
    }

    // The size is taken apart from the bytes, so that a test can claim a size which the stored
    // block does not have.
    void environment(const std::vector<unsigned char>& bytes, std::uint64_t size) {
        auto& parameters = regions_[base_ + parameters_address];
        store(parameters, layout_.environment_offset, base_ + environment_address, layout_.pointer_size);
        store(parameters, layout_.environment_size_offset, size, layout_.pointer_size);
        regions_[base_ + environment_address] = bytes;
    }

    std::uint32_t query_basic_information(unsigned char* into, std::size_t size) {
        // The query and the reads share one counter: the query is call 0, then come the PEB, the
        // parameters record and the text or block as calls 1, 2 and 3. The mask leaves 0x0008, the
        // value the failing-step test expects.
        if (calls_++ == failing_call) return 0xC0000008 & 0xFFFF;  // any code
        // The route has to ask for exactly the record size of the layout it was given; any other
        // size fails here.
        if (size != basic_information_.size()) return 24;  // ERROR_BAD_LENGTH
        std::memcpy(into, basic_information_.data(), size);
        return 0;
    }

    std::uint32_t read(std::uint64_t address, void* into, std::size_t size) {
        if (calls_++ == failing_call) return 299;  // ERROR_PARTIAL_COPY
        // Noted before the lookup, so a read outside every region is in the list too, while a call
        // made to fail is not.
        reads.push_back(size);
        for (const auto& [start, bytes] : regions_) {
            // A read that starts inside a region but runs past its end fails as a whole; nothing
            // is copied in part.
            if (address >= start && address - start + size <= bytes.size()) {
                // A read of no bytes succeeds even at the start of an empty region. An empty
                // vector may give a null pointer, which memcpy must not receive, so the copy is
                // skipped.
                if (size != 0) std::memcpy(into, bytes.data() + (address - start), size);
                return 0;
            }
        }
        return 998;  // ERROR_NOACCESS: outside every region
    }

    // Gives the bytes from the address to the end of its region: 24 at the start of a region of 24
    // bytes, 20 four bytes further on. Zero stands for an address in no region and for a query
    // that failed.
    std::uint64_t region_bytes_from(std::uint64_t address) {
        if (region_query_fails) return 0;
        for (const auto& [start, bytes] : regions_) {
            if (address >= start && address - start < bytes.size()) return bytes.size() - (address - start);
        }
        return 0;
    }

    bool wow64_peb(std::uint64_t& peb) {
        // Counted on each call, so that a test can also show that the question was not asked.
        ++wow64_questions;
        peb = wow64_answer;
        return wow64;
    }

    // The counter starts at 0 and only rises, so -1 matches no call and nothing is made to fail.
    int failing_call = -1;
    bool region_query_fails = false;
    bool wow64 = false;              // a 32-bit target under WOW64
    std::uint64_t wow64_answer = 0;  // what the WOW64 query gives
    int wow64_questions = 0;
    // The sizes in the order they were asked for. Tests compare the whole list, or its last
    // element for the text or the block.
    std::vector<std::size_t> reads;

private:
    static void store(std::vector<unsigned char>& record, std::size_t offset, std::uint64_t value,
                      std::size_t width) {
        // Writes the low byte first, as x86 and x64 keep numbers: 0x7FFD0000 in four bytes becomes
        // 00 00 FD 7F. Bits above the width are dropped.
        for (std::size_t i = 0; i < width; ++i) record[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }

    // Held by reference, so the layout must outlive this object.
    const memory_layout& layout_;
    std::uint64_t base_;
    std::vector<unsigned char> basic_information_;
    std::map<std::uint64_t, std::vector<unsigned char>> regions_;
    // Not set back between routes: failing_call counts over the whole life of the object, and so
    // each failure case builds a memory of its own.
    int calls_ = 0;
};

// Low byte first, so 'A' becomes 41 00. No terminator is added; zeros appear only where the text
// itself has them.
std::vector<unsigned char> utf16_bytes(const std::u16string& text) {
    std::vector<unsigned char> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return bytes;
}

// The parameter is a pointer to a layout, and each TEST_P below runs once for every layout in the
// instantiation.
class MemoryRoute : public ::testing::TestWithParam<const memory_layout*> {
protected:
    const memory_layout& layout() const { return *GetParam(); }
};

TEST_P(MemoryRoute, ReadsEachTextThroughTheRecords) {
    fake_memory memory(layout());
    const std::u16string command_line = u"\"C:\\Program Files\\app.exe\" --mode fast";
    const std::u16string directory = u"C:\\work\\";
    memory.text(layout().command_line_offset, command_line_address, utf16_bytes(command_line),
                command_line.size() * 2);
    memory.text(layout().current_directory_offset, directory_address, utf16_bytes(directory),
                directory.size() * 2);

    std::u16string text;
    ASSERT_TRUE(read_text(memory, layout(), text_selector::command_line, text));
    EXPECT_EQ(text, command_line);
    // The records are read at their fixed sizes, then exactly Length bytes.
    EXPECT_EQ(memory.reads, (std::vector<std::size_t>{layout().peb_size, layout().parameters_size,
                                                      command_line.size() * 2}));
    // The second read goes into the same string, so it must replace the command line and not add
    // to it.
    ASSERT_TRUE(read_text(memory, layout(), text_selector::current_directory, text));
    EXPECT_EQ(text, directory);
}

TEST_P(MemoryRoute, TextLengthsAtTheirEdges) {
    struct length_case {
        const char* name;
        std::u16string stored;
        std::size_t length;  // the descriptor's Length, in bytes
        std::u16string expected;
    };
    // 32767 characters are 65534 bytes, the largest even number a 16-bit Length can hold. The
    // largest value of all, 65535, is odd and so gives the same text.
    const std::u16string longest(32767, u'x');
    const length_case cases[] = {
        {"empty", u"", 0, u""},
        {"odd length drops the odd byte", u"abc", 5, u"ab"},
        {"no terminator is read", u"abcdef", 6, u"abc"},
        {"the longest text", longest + u"y", 65534, longest},
        {"the largest Length is odd", longest + u"y", 65535, longest},
    };
    for (const auto& c : cases) {
        fake_memory memory(layout());
        memory.text(layout().command_line_offset, command_line_address, utf16_bytes(c.stored), c.length);
        // The old content shows that a read replaces the string even where the new text is empty.
        std::u16string text = u"stale";
        ASSERT_TRUE(read_text(memory, layout(), text_selector::command_line, text)) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
        // The read covers the whole Length, the odd byte included: with a Length of 5, five bytes
        // are read and two characters are kept.
        EXPECT_EQ(memory.reads.back(), c.length) << c.name;
    }
}

TEST_P(MemoryRoute, EachFailingStepIsNamedWithItsError) {
    struct step_case {
        int failing_call;
        route_step step;
        std::uint32_t error;
    };
    // The first number is the index of the call made to fail, and the error must come back just as
    // the memory gave it.
    const step_case cases[] = {
        {0, route_step::basic_information, 0x0008},
        {1, route_step::peb, 299},
        {2, route_step::parameters, 299},
        {3, route_step::text, 299},
    };
    for (const auto& c : cases) {
        fake_memory memory(layout());
        memory.text(layout().command_line_offset, command_line_address, utf16_bytes(u"prog"), 8);
        memory.failing_call = c.failing_call;
        std::u16string text;
        const route_result result = read_text(memory, layout(), text_selector::command_line, text);
        EXPECT_FALSE(result) << c.failing_call;
        EXPECT_EQ(result.step, c.step) << c.failing_call;
        EXPECT_EQ(result.error, c.error) << c.failing_call;
        EXPECT_TRUE(text.empty()) << c.failing_call;
    }
}

TEST_P(MemoryRoute, ATextOutsideTheTargetsMemoryFails) {
    fake_memory memory(layout());
    // The region holds four bytes while the descriptor claims 40, so the first three calls succeed
    // and the text's own read is refused.
    memory.text(layout().command_line_offset, command_line_address, utf16_bytes(u"ab"), 40);
    std::u16string text;
    const route_result result = read_text(memory, layout(), text_selector::command_line, text);
    EXPECT_EQ(result.step, route_step::text);
    EXPECT_EQ(result.error, 998u);
}

TEST_P(MemoryRoute, EnvironmentCopiesEndInsideThemselves) {
    struct block_case {
        const char* name;
        std::u16string stored;
        std::uint64_t size;
        std::vector<std::u16string> entries;
    };
    // The explicit count keeps the zeros inside the text, where a plain literal would end at the
    // first. The eighteenth character is the literal's own closing zero.
    const std::u16string two(u"A=1\0B=two words\0\0", 18);
    const std::u16string unended(u"A=1\0B=2", 7);  // no empty entry at the end
    const block_case cases[] = {
        {"two entries", two, two.size() * 2, {u"A=1", u"B=two words"}},
        {"no final empty entry", unended, unended.size() * 2, {u"A=1", u"B=2"}},
        {"empty block", std::u16string(u"\0\0", 2), 4, {}},
        {"size zero", u"", 0, {}},
        {"odd size", std::u16string(u"A=1\0\0", 5), 9, {u"A=1"}},
    };
    for (const auto& c : cases) {
        fake_memory memory(layout());
        auto bytes = utf16_bytes(c.stored);
        // One byte beyond the block is not zero, so a copy that relied on memory after the block
        // for its end would not find one there. In the odd case the ten stored bytes are already
        // size + 1, and nothing is added.
        bytes.resize(static_cast<std::size_t>(c.size) + 1, 0xEE);  // memory goes on after the block
        memory.environment(bytes, c.size);
        environment_copy<char16_t> copy;
        ASSERT_TRUE(read_environment(memory, layout(), copy)) << c.name;
        // Whole characters of the block plus two more that close it: a size of 36 gives 20, an odd
        // 9 gives 6, and 0 gives 2.
        EXPECT_EQ(copy.characters, c.size / 2 + 2) << c.name;
        std::vector<std::u16string> entries;
        const char16_t* end = copy.block.get() + copy.characters;
        // Walks as a reader of the block does: over an entry and its zero to the next, until an
        // entry is empty. Where the stored block has no end of its own, only the two added
        // characters stop this loop.
        for (const char16_t* p = copy.block.get(); *p != 0; p += entries.back().size() + 1) {
            entries.emplace_back(p);
            // The zero that closes the entry must itself lie inside the copy, or the walk has
            // already left it.
            ASSERT_LT(p + entries.back().size(), end) << c.name;
        }
        EXPECT_EQ(entries, c.entries) << c.name;
    }
}

TEST_P(MemoryRoute, EnvironmentFailuresAtEachStep) {
    for (int failing_call = 0; failing_call < 4; ++failing_call) {
        fake_memory memory(layout());
        memory.environment(utf16_bytes(std::u16string(u"A=1\0\0", 5)), 10);
        memory.failing_call = failing_call;
        environment_copy<char16_t> copy;
        const route_result result = read_environment(memory, layout(), copy);
        EXPECT_FALSE(result) << failing_call;
        // The step is compared by its number, so the enumerators of route_step must stay in the
        // order of the calls.
        EXPECT_EQ(static_cast<int>(result.step), failing_call);
        // After a failure the caller gets no block at all, not a partly filled one.
        EXPECT_EQ(copy.block, nullptr);
    }
}

// The target writes EnvironmentSize itself: a false one is cut to the
// region that holds the block, and the block's own entries are read.
TEST_P(MemoryRoute, AFalseEnvironmentSizeIsBoundedByTheBlocksRegion) {
    const std::u16string block(u"A=1\0B=2\0\0", 9);
    // 18 bytes of block and 6 more make a region of 24. A claim of 25 is therefore cut to 24,
    // while the true 18 is kept.
    const std::size_t region = block.size() * 2 + 6;  // the block, then a little more memory
    struct size_case {
        const char* name;
        std::uint64_t size;
        bool query_fails;
        std::size_t read;  // bytes read for the block
    };
    // Chosen by pointer width because the record stores only that many bytes: the 64-bit number
    // would be cut to 0xFFFF0000 in a four-byte field.
    const std::uint64_t largest = layout().pointer_size == 8 ? 0x7FFFFFFFFFFF0000 : 0xFFFFFFF0;
    const size_case cases[] = {
        {"the largest size", largest, false, region},
        {"1 GiB", std::uint64_t{1} << 30, false, region},
        {"one byte past the region", region + 1, false, region},
        {"a true size is kept", block.size() * 2, false, block.size() * 2},
        {"a region query that fails keeps the size", region + 1, true, 0},
    };
    for (const auto& c : cases) {
        fake_memory memory(layout());
        auto bytes = utf16_bytes(block);
        bytes.resize(region, 0);
        memory.environment(bytes, c.size);
        memory.region_query_fails = c.query_fails;
        environment_copy<char16_t> copy;
        const route_result result = read_environment(memory, layout(), copy);
        // With no answer from the region query the claimed 25 bytes are read as they stand, one
        // more than the region has. The row's own read value is not used.
        if (c.query_fails) {
            EXPECT_EQ(result.error, 998u) << c.name << ": read past the region, as without the bound";
            continue;
        }
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(memory.reads.back(), c.read) << c.name;
        EXPECT_EQ(copy.characters, c.read / 2 + 2) << c.name;
        EXPECT_EQ(std::u16string(copy.block.get()), u"A=1") << c.name;
        // "A=1" and its zero take four characters, so the second entry starts at index 4.
        EXPECT_EQ(std::u16string(copy.block.get() + 4), u"B=2") << c.name;
    }
}

TEST_P(MemoryRoute, AnEnvironmentSizeBeyondMemoryFailsAsAnAllocation) {
    // A 64-bit process may well be able to allocate what a four-byte size can claim, so the
    // expected exception could not be relied on there.
    if (layout().pointer_size < sizeof(void*)) GTEST_SKIP() << "a 32-bit size fits this process's memory";
    fake_memory memory(layout());
    memory.environment({}, layout().pointer_size == 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu);
    memory.region_query_fails = true;  // else the region bounds it
    environment_copy<char16_t> copy;
    // An array new with an impossible count throws std::bad_array_new_length, which derives from
    // std::bad_alloc and so would satisfy this too.
    EXPECT_THROW(read_environment(memory, layout(), copy), std::bad_alloc);
}

// The generator names the runs x86 and x64; without it they would carry only an index.
INSTANTIATE_TEST_SUITE_P(Layouts, MemoryRoute, ::testing::Values(&layout_32, &layout_64),
                         [](const auto& info) { return info.param->pointer_size == 4 ? "x86" : "x64"; });

// A plain TEST may share the name of the fixture class here, because the parameterized tests are
// registered under Layouts/MemoryRoute.
TEST(MemoryRoute, OnlyTwoSelectorsMeanSomething) {
    EXPECT_TRUE(is_valid_selector(0));
    EXPECT_TRUE(is_valid_selector(1));
    EXPECT_FALSE(is_valid_selector(2));
    EXPECT_FALSE(is_valid_selector(-1));
}

// A 64-bit library reading a 32-bit target: its 64-bit PEB's records hold
// what it started with, its 32-bit PEB's what it has now.
TEST(MemoryRoute, AWow64TargetIsReadThroughItsThirtyTwoBitRecords) {
    // Moves the 32-bit records clear of the native ones yet keeps them below 4 GiB: the PEB lands
    // at 0x80FD0000. With equal addresses, take_regions_of would keep the native region, since a
    // map's insert does not overwrite.
    constexpr std::uint64_t base_32 = 0x01000000;
    const std::u16string started_with = u"C:\\started\\";
    const std::u16string now_in = u"C:\\now\\";
    const std::vector<unsigned char> env_started = utf16_bytes(std::u16string(u"A=1\0\0", 5));
    const std::vector<unsigned char> env_now = utf16_bytes(std::u16string(u"B=2\0\0", 5));
    struct route_case {
        const char* name;
        const memory_layout* native;
        bool wow64;
        std::uint64_t answer;
        bool thirty_two_bit_records;  // expected: the 32-bit PEB's
    };
    // The 32-bit records are expected only for a 64-bit layout and an answer that can be a 32-bit
    // PEB's address. Answers of 0, 1 and 0x100000000, the first number too large for 32 bits, lead
    // back to the native records.
    const route_case cases[] = {
        {"64-bit target", &layout_64, false, 0, false},
        {"WOW64 target", &layout_64, true, base_32 + peb_address, true},
        {"Wine's answer of 1", &layout_64, true, 1, false},
        {"a failed query", &layout_64, true, 0, false},
        {"an address beyond 4 GiB", &layout_64, true, 0x100000000, false},
        {"a 32-bit library", &layout_32, true, base_32 + peb_address, false},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.name);
        const memory_layout& native = *c.native;
        fake_memory memory(native);
        memory.text(native.current_directory_offset, directory_address, utf16_bytes(started_with),
                    started_with.size() * 2);
        memory.environment(env_started, env_started.size());
        fake_memory image_32(layout_32, base_32);
        // text() takes the address as given, so the base is added here; environment() adds it
        // itself.
        image_32.text(layout_32.current_directory_offset, base_32 + directory_address, utf16_bytes(now_in),
                      now_in.size() * 2);
        image_32.environment(env_now, env_now.size());
        memory.take_regions_of(image_32);
        memory.wow64 = c.wow64;
        memory.wow64_answer = c.answer;

        std::u16string text;
        ASSERT_TRUE(read_text_on_route(memory, native, text_selector::current_directory, text));
        EXPECT_EQ(text, c.thirty_two_bit_records ? now_in : started_with);
        environment_copy<char16_t> copy;
        // Text and environment are read separately, and both must settle on the same set of
        // records.
        ASSERT_TRUE(read_environment_on_route(memory, native, copy));
        // Both blocks have five characters, so with the two added ones the count is 7 on either
        // route, and only the first letter tells which was read.
        ASSERT_EQ(copy.characters, 7u);
        EXPECT_EQ(copy.block[0], c.thirty_two_bit_records ? u'B' : u'A');
        // A 32-bit library asks nothing beyond its own route.
        if (native.pointer_size == 4) {
            EXPECT_EQ(memory.wow64_questions, 0);
        }
    }
}

}  // namespace
