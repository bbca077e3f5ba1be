#include "frame_names.hpp"

#include <cstdio>

namespace kintral::test {

bool frame_in(const void* frame, const char*, const void* start) {
    const auto* address = static_cast<const char*>(frame);
    const auto* begin = static_cast<const char*>(start);
    return address > begin && address <= begin + 512;
}

std::string describe_frame(const void* frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", frame);
    return text;
}

}  // namespace kintral::test
