// Fuzz target: the route through another process's memory, over a synthetic
// memory that the input describes. The first byte picks the layout (32- or
// 64-bit); the rest is the basic information record, then regions, each an
// address (8 bytes), a length (2 bytes) and its bytes; a read must lie in
// one region, and the region query answers as VirtualQueryEx does (the bytes
// to the region's end; 1 outside every region, memory not committed). Run
// with a malloc limit a few MiB above what a true block needs, so that a
// size the target controls is caught as a fault, not as a slow run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ext/memory_route.hpp"

namespace route = kintral::process::v2::detail::ext;

namespace {

class fuzzed_memory {
public:
    fuzzed_memory(const std::uint8_t* data, std::size_t size, std::size_t basic_size) {
        const std::size_t taken = size < basic_size ? size : basic_size;
        basic_.assign(data, data + taken);
        basic_.resize(basic_size, 0);
        std::size_t at = taken;
        while (at + 10 <= size) {
            std::uint64_t address = 0;
            std::memcpy(&address, data + at, 8);
            const std::size_t length = data[at + 8] | (data[at + 9] << 8);
            at += 10;
            const std::size_t available = size - at < length ? size - at : length;
            if (available == 0 || address > UINT64_MAX - available) continue;
            regions_[address].assign(data + at, data + at + available);
            at += available;
        }
    }

    std::uint32_t query_basic_information(unsigned char* into, std::size_t size) {
        if (size != basic_.size()) return 24;
        std::memcpy(into, basic_.data(), size);
        return 0;
    }

    std::uint32_t read(std::uint64_t address, void* into, std::size_t size) {
        const auto* region = holding(address);
        if (region == nullptr || address - region->first + size > region->second.size()) return 998;
        if (size != 0) std::memcpy(into, region->second.data() + (address - region->first), size);
        return 0;
    }

    std::uint64_t region_bytes_from(std::uint64_t address) {
        const auto* region = holding(address);
        return region == nullptr ? 1 : region->second.size() - (address - region->first);
    }

private:
    const std::pair<const std::uint64_t, std::vector<unsigned char>>* holding(std::uint64_t address) const {
        auto after = regions_.upper_bound(address);
        if (after == regions_.begin()) return nullptr;
        --after;
        return address - after->first < after->second.size() ? &*after : nullptr;
    }

    std::vector<unsigned char> basic_;
    std::map<std::uint64_t, std::vector<unsigned char>> regions_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const route::memory_layout& layout = (data[0] & 1) != 0 ? route::layout_64 : route::layout_32;
    fuzzed_memory memory(data + 1, size - 1, layout.basic_information_size);
    for (const auto selector : {route::text_selector::command_line, route::text_selector::current_directory}) {
        std::u16string text;
        route::read_text(memory, layout, selector, text);
    }
    route::environment_copy<char16_t> copy;
    if (route::read_environment(memory, layout, copy)) {
        // Every walk of the copy ends inside it.
        if (copy.characters < 2 || copy.block[copy.characters - 1] != 0 || copy.block[copy.characters - 2] != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
