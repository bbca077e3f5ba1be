// Telling which function a return address lies in, for the tests.
#pragma once

#include <string>

#if defined(_WIN32)
#define KINTRAL_TEST_EXPORT __declspec(dllexport)
#else
#define KINTRAL_TEST_EXPORT __attribute__((visibility("default")))
#endif

namespace kintral::test {

// True when `frame` lies in the function `name` that starts at `start`:
// by the dynamic symbol table on Linux, by distance from the start on
// Windows (the test functions are short).
bool frame_in(const void* frame, const char* name, const void* start);

// True where the platform's frame routine leaves out the frame of its own
// caller (collect's), so that collect's caller comes first: Wine on x86.
bool routine_omits_callers_frame();

// What the platform can tell about a frame, for failure messages.
std::string describe_frame(const void* frame);

}  // namespace kintral::test
