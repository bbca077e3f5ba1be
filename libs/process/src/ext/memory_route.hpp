// The route to another process's command line, current directory and
// environment through its memory: basic information -> process environment
// block -> process-parameters record -> the text or block it points at.
// Plain code over a "read bytes at an address" seam, so that both layouts
// are tested on every platform against synthetic memory images.
//
// A Memory provides
//   std::uint32_t query_basic_information(unsigned char* into, std::size_t size);
//   std::uint32_t read(std::uint64_t address, void* into, std::size_t size);
// each returning 0 or the system error of the failed call, taken at once, and
//   std::uint64_t region_bytes_from(std::uint64_t address);
// the bytes from `address` to the end of the memory region that holds it,
// 0 when that cannot be asked; and, for the route's choice (on_route),
//   bool wow64_peb(std::uint64_t& peb);
// true for a 32-bit target under WOW64, with its 32-bit PEB's address
// (whatever the query gave).
#pragma once

#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kintral::process::v2::detail::ext {

// Offsets and sizes in bytes of the records read from the target.
struct memory_layout {
    std::size_t pointer_size;
    std::size_t basic_information_size;  // PROCESS_BASIC_INFORMATION
    std::size_t peb_address_offset;      // its PebBaseAddress
    std::size_t peb_size;                // bytes of the PEB read
    std::size_t parameters_address_offset;  // the PEB's ProcessParameters
    std::size_t parameters_size;            // bytes of RTL_USER_PROCESS_PARAMETERS read
    std::size_t current_directory_offset;   // CurrentDirectory.DosPath
    std::size_t command_line_offset;        // CommandLine
    std::size_t environment_offset;         // Environment
    std::size_t environment_size_offset;    // EnvironmentSize
};

// A 32-bit process read by a 32-bit library.
inline constexpr memory_layout layout_32{4, 24, 4, 0x1D8, 0x10, 0x2BC, 0x24, 0x40, 0x48, 0x290};
// A 64-bit process read by a 64-bit library: the same records, pointers and
// sizes 8 bytes wide. The PEB read stops at the size of the XP x64 PEB, the
// parameters read just after EnvironmentSize.
inline constexpr memory_layout layout_64{8, 48, 8, 0x358, 0x20, 0x3F8, 0x38, 0x70, 0x80, 0x3F0};

inline constexpr memory_layout native_layout = sizeof(void*) == 8 ? layout_64 : layout_32;

// The reader's selector: which text of the parameters record to read.
enum class text_selector : int { command_line = 0, current_directory = 1 };

constexpr bool is_valid_selector(int selector) noexcept { return selector == 0 || selector == 1; }

// Where the route stopped, and the system error that stopped it.
enum class route_step { basic_information, peb, parameters, text };
struct route_result {
    route_step step = route_step::text;
    std::uint32_t error = 0;  // 0: every step succeeded
    explicit operator bool() const noexcept { return error == 0; }
};

inline constexpr std::size_t largest_record = 0x400;
static_assert(layout_64.peb_size <= largest_record && layout_64.parameters_size <= largest_record);

// An unsigned little-endian number of `width` bytes at `at`.
inline std::uint64_t load_unsigned(const unsigned char* at, std::size_t width) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

// Steps 1 to 3: the parameters record, copied into `parameters`.
template <class Memory>
route_result read_parameters(Memory& memory, const memory_layout& layout,
                             std::array<unsigned char, largest_record>& parameters) {
    std::array<unsigned char, largest_record> record{};
    if (auto error = memory.query_basic_information(record.data(), layout.basic_information_size)) {
        return {route_step::basic_information, error};
    }
    const std::uint64_t peb = load_unsigned(record.data() + layout.peb_address_offset, layout.pointer_size);
    if (auto error = memory.read(peb, record.data(), layout.peb_size)) return {route_step::peb, error};
    const std::uint64_t address =
        load_unsigned(record.data() + layout.parameters_address_offset, layout.pointer_size);
    if (auto error = memory.read(address, parameters.data(), layout.parameters_size)) {
        return {route_step::parameters, error};
    }
    return {};
}

// The text that `selector` names (which the caller has checked), exactly
// its Length bytes; an odd last byte is dropped. `Char` is a 16-bit type.
template <class Char, class Memory>
route_result read_text(Memory& memory, const memory_layout& layout, text_selector selector,
                       std::basic_string<Char>& text) {
    static_assert(sizeof(Char) == 2, "the target's text is UTF-16");
    std::array<unsigned char, largest_record> parameters;
    if (auto result = read_parameters(memory, layout, parameters); !result) return result;
    const unsigned char* descriptor = parameters.data() + (selector == text_selector::command_line
                                                               ? layout.command_line_offset
                                                               : layout.current_directory_offset);
    const auto length = static_cast<std::size_t>(load_unsigned(descriptor, 2));
    const std::uint64_t buffer = load_unsigned(descriptor + layout.pointer_size, layout.pointer_size);
    text.assign(length / 2 + 1, Char(0));
    if (auto error = memory.read(buffer, text.data(), length)) {
        text.clear();
        return {route_step::text, error};
    }
    text.pop_back();
    return {};
}

// A copy of the target's environment block: EnvironmentSize bytes, then two
// zero characters, so that every walk of the copy ends inside it even when
// the bytes read do not end with an empty entry. The target writes its own
// EnvironmentSize: it is believed only as far as the memory region that
// holds the block reaches, so a false size can neither stall the reader
// nor make it allocate more than that region.
template <class Char>
struct environment_copy {
    std::unique_ptr<Char[]> block;
    std::size_t characters = 0;  // in the block, the two added zeros included
};

template <class Char, class Memory>
route_result read_environment(Memory& memory, const memory_layout& layout, environment_copy<Char>& copy) {
    static_assert(sizeof(Char) == 2, "the target's block is UTF-16");
    std::array<unsigned char, largest_record> parameters;
    if (auto result = read_parameters(memory, layout, parameters); !result) return result;
    const std::uint64_t address =
        load_unsigned(parameters.data() + layout.environment_offset, layout.pointer_size);
    std::uint64_t size = load_unsigned(parameters.data() + layout.environment_size_offset, layout.pointer_size);
    if (const std::uint64_t region = memory.region_bytes_from(address); region != 0 && region < size) size = region;
    // A size beyond what this process can address fails as an allocation.
    const std::uint64_t characters = size / 2 + 2;
    if (characters > SIZE_MAX / sizeof(Char)) throw std::bad_array_new_length();
    std::unique_ptr<Char[]> block(new Char[static_cast<std::size_t>(characters)]());
    if (auto error = memory.read(address, block.get(), static_cast<std::size_t>(size))) {
        return {route_step::text, error};
    }
    block[characters - 2] = Char(0);  // an odd last byte is no character
    copy.block = std::move(block);
    copy.characters = static_cast<std::size_t>(characters);
    return {};
}

// A 32-bit (WOW64) target seen by a 64-bit library: its 64-bit PEB keeps
// what it started with, its 32-bit PEB what it has now. The route then
// runs from the 32-bit PEB, whose address stands in for the basic
// information, with the 32-bit layout.
template <class Memory>
struct wow64_view {
    Memory& memory;
    std::uint64_t peb;

    std::uint32_t query_basic_information(unsigned char* into, std::size_t size) {
        std::memset(into, 0, size);
        const auto address = static_cast<std::uint32_t>(peb);
        std::memcpy(into + layout_32.peb_address_offset, &address, sizeof address);  // little-endian, as the target
        return 0;
    }
    std::uint32_t read(std::uint64_t address, void* into, std::size_t size) {
        return memory.read(address, into, size);
    }
    std::uint64_t region_bytes_from(std::uint64_t address) { return memory.region_bytes_from(address); }
};

// A 32-bit PEB lies in the 32-bit address space, above its first 64 KiB,
// which are never mapped. Wine 8 answers the query with 1: no address, so
// such a target is read as before, through its 64-bit PEB.
constexpr bool is_wow64_peb_address(std::uint64_t address) noexcept {
    return address >= 0x10000 && address <= 0xFFFFFFFF;
}

// Runs `read(memory, layout)` on the route that fits the target: the
// native one, or from a WOW64 target's 32-bit PEB when this library is
// 64-bit. A 32-bit library asks nothing more than the native route does.
template <class Memory, class Read>
route_result on_route(Memory& memory, const memory_layout& native, Read read) {
    std::uint64_t peb = 0;
    if (native.pointer_size == 8 && memory.wow64_peb(peb) && is_wow64_peb_address(peb)) {
        wow64_view<Memory> view{memory, peb};
        return read(view, layout_32);
    }
    return read(memory, native);
}

template <class Char, class Memory>
route_result read_text_on_route(Memory& memory, const memory_layout& native, text_selector selector,
                                std::basic_string<Char>& text) {
    return on_route(memory, native, [&](auto& route_memory, const memory_layout& layout) {
        return read_text(route_memory, layout, selector, text);
    });
}

template <class Char, class Memory>
route_result read_environment_on_route(Memory& memory, const memory_layout& native, environment_copy<Char>& copy) {
    return on_route(memory, native, [&](auto& route_memory, const memory_layout& layout) {
        return read_environment(route_memory, layout, copy);
    });
}

}  // namespace kintral::process::v2::detail::ext
