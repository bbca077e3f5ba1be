/*
 * Answers questions about frames from bare addresses and ntdll's exports, without looking up
 * symbols.
 */
#include "frame_names.hpp"

#include <windows.h>

#include <cstdio>

namespace kintral::test {

bool frame_in(const void* frame, const char*, const void* start) {
    const auto* address = static_cast<const char*>(frame);
    const auto* begin = static_cast<const char*>(start);
    // A return address follows a call instruction, so the start itself never matches; start + 512
    // still does.
    return address > begin && address <= begin + 512;
}

bool routine_omits_callers_frame() {
#if defined(__i386__)
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function; that of Windows does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string describe_frame(const void* frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", frame);
    return text;
}

}  // namespace kintral::test
