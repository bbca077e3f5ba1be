// A plugin built with a static C++ runtime of its own, kept to itself: its
// throws reach neither the capture library's hook nor its allocator.
#include <stdexcept>

extern "C" __attribute__((visibility("default"), noinline)) void kintral_test_plugin_throw() {
    throw std::runtime_error("from the plugin");
}
