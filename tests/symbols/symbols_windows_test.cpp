// A DLL unloaded after its frames were taken: its frames keep their
// addresses and nothing more, the others their names.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

#include "unloaded_frames.hpp"

namespace {

using kintral::stacktrace::frame;
using kintral::stacktrace::symbolize;

using frames_function = unsigned(const void**, unsigned);

// The frames the module collects of its own call, or none when it lacks the
// function; this function is the caller the module's frame returns to.
[[gnu::noinline]] std::vector<const void*> frames_of(HMODULE module) {
    auto* collect = reinterpret_cast<frames_function*>(
        reinterpret_cast<void*>(GetProcAddress(module, "kintral_symbols_module_frames")));
    if (collect == nullptr) return {};
    std::vector<const void*> trace(16);
    trace.resize(collect(trace.data(), static_cast<unsigned>(trace.size())));
    return trace;
}

TEST(SymbolizeModules, UnloadedLibraryAnswersWithWhatIsStillKnown) {
    HMODULE module = LoadLibraryA(KINTRAL_UNLOAD_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();
    const std::vector<const void*> trace = frames_of(module);
    ASSERT_GE(trace.size(), 2u);

    // The module's frame: first, or (under Wine on x86, whose stack routine
    // starts a frame further out) after collect's own.
    const std::vector<frame> loaded = symbolize(trace.data(), trace.size());
    std::size_t at = 0;
    while (at < loaded.size() && loaded[at].module.find("kintral_symbols_unload_module") == std::string::npos) ++at;
    ASSERT_LT(at + 1, loaded.size()) << kintral::stacktrace::to_string(loaded);
    EXPECT_NE(loaded[at].function.find("kintral_symbols_module_frames"), std::string::npos) << loaded[at].function;
    const std::string caller = loaded[at + 1].function;
    EXPECT_NE(caller.find("frames_of"), std::string::npos) << caller;

    FreeLibrary(module);
    kintral::test::expect_only_addresses_of_unloaded(trace, loaded, at);
}

// A DLL loaded after symbolize has read the module list is named too
// (Wine's list refresh does not add it; each new module is loaded into the
// session by name).
TEST(SymbolizeModules, LibraryLoadedAfterTheFirstCallIsNamed) {
    const void* own = reinterpret_cast<const void*>(&symbolize);
    symbolize(&own, 1);
    HMODULE module = LoadLibraryA(KINTRAL_UNLOAD_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();
    const std::vector<const void*> trace = frames_of(module);
    ASSERT_FALSE(trace.empty());
    const std::vector<frame> frames = symbolize(trace.data(), trace.size());
    FreeLibrary(module);
    bool named = false;
    for (const frame& f : frames) {
        named = named || (f.module.find("kintral_symbols_unload_module") != std::string::npos &&
                          f.function.find("kintral_symbols_module_frames") != std::string::npos);
    }
    EXPECT_TRUE(named) << kintral::stacktrace::to_string(frames);
}

}  // namespace
