#include "frame_names.hpp"

namespace kintral::test {

bool frame_in(const void* frame, const char*, const void* start) {
    const auto* address = static_cast<const char*>(frame);
    const auto* begin = static_cast<const char*>(start);
    return address > begin && address <= begin + 512;
}

}  // namespace kintral::test
