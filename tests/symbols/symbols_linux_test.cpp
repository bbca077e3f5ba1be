// Modules loaded by name: one unloaded after its frames were taken, one whose
// debug information lies in a separate file found by its build id.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

#include "unloaded_frames.hpp"

namespace {

using kintral::stacktrace::frame;
using kintral::stacktrace::symbolize;

// Owns one dlopen handle. A test may call close() early: it clears the handle, so the destructor
// does not release it a second time. Copies are deleted because two owners would both close it.
struct loaded_module {
    void* handle = nullptr;
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so they are looked up through
    // this handle.
    explicit loaded_module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~loaded_module() { close(); }
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;
    void close() {
        if (handle != nullptr) dlclose(handle);
        handle = nullptr;
    }
    template <class Function>
    Function* function(const char* name) const {
        // Null when the module has no such symbol. The pointer must not be called once the module
        // is unloaded.
        return reinterpret_cast<Function*>(dlsym(handle, name));
    }
};

using frames_function = unsigned(const void**, unsigned);
using line_function = unsigned();

// The module's frames, innermost (the module's own function) first: the
// first one collect gives here is its own, left out.
std::vector<const void*> frames_in(const loaded_module& module) {
    std::vector<const void*> frames(16);
    auto* collect = module.function<frames_function>("kintral_symbols_module_frames");
    if (collect == nullptr) return {};
    // The count returned cuts off the unused slots: if collect gives 5, the vector shrinks from 16
    // to 5, and 4 remain after the erase.
    frames.resize(collect(frames.data(), static_cast<unsigned>(frames.size())));
    if (!frames.empty()) frames.erase(frames.begin());
    return frames;
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test comes first, since the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SymbolizeModules, UnloadedLibraryAnswersWithWhatIsStillKnown) {
    loaded_module module(KINTRAL_UNLOAD_MODULE);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const std::vector<const void*> trace = frames_in(module);
    ASSERT_GE(trace.size(), 2u);

    // Symbolized while the module is still loaded; this answer is what the later one is compared
    // with.
    const std::vector<frame> loaded = symbolize(trace.data(), trace.size());
    ASSERT_GE(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].function, "kintral_symbols_module_frames");
    EXPECT_TRUE(ends_with(loaded[0].module, "libkintral_symbols_unload_module.so")) << loaded[0].module;
    const std::string caller = loaded[1].function;
    // A C++ name may come with its namespace and parameters, so a part is searched for; the extern
    // "C" name above is compared whole.
    EXPECT_NE(caller.find("frames_in"), std::string::npos) << caller;

    // From here on the trace holds addresses of code that this handle no longer keeps loaded.
    module.close();
    kintral::test::expect_only_addresses_of_unloaded(trace, loaded, 0);
}

TEST(SymbolizeModules, SeparateDebugFileFoundByBuildId) {
    loaded_module module(KINTRAL_STRIPPED_MODULE);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const std::vector<const void*> trace = frames_in(module);
    ASSERT_FALSE(trace.empty());
    // The module stores the line when it collects, so this call must follow frames_in; before that
    // it would return 0.
    const unsigned line = module.function<line_function>("kintral_symbols_module_line")();

    // Without the directory only the symbol table names it.
    kintral::stacktrace::set_debug_directories({});
    // Only the innermost address is needed. at(0) throws if no frame comes back, which fails the
    // test.
    const frame stripped = symbolize(trace.data(), 1).at(0);
    EXPECT_EQ(stripped.function, "kintral_symbols_module_frames");
    EXPECT_EQ(stripped.line, 0u);

    kintral::stacktrace::set_debug_directories({KINTRAL_DEBUG_DIRECTORY});
    const frame found = symbolize(trace.data(), 1).at(0);
    // The setting outlasts the call, so the test's directory is replaced before the checks,
    // whatever their outcome.
    kintral::stacktrace::set_debug_directories({"/usr/lib/debug"});
    EXPECT_EQ(found.function, "kintral_symbols_module_frames");
    EXPECT_TRUE(ends_with(found.file, "symbols/module_with_line.cpp")) << found.file;
    EXPECT_EQ(found.line, line);
}

TEST(SymbolizeModules, DebugDirectoriesTheSearchListCannotCarryAreRefused) {
    // In turn: empty, relative, with a colon, and with both a newline and a colon.
    for (const char* directory : {"", "relative/debug", "/a:b", "/with\nnewline:"}) {
        EXPECT_THROW(kintral::stacktrace::set_debug_directories({directory}), std::invalid_argument) << directory;
    }
    // The length of 4 keeps the null inside the string. Without it the string would end at "/a",
    // an ordinary absolute path.
    EXPECT_THROW(kintral::stacktrace::set_debug_directories({std::string("/a\0b", 4)}), std::invalid_argument);
    kintral::stacktrace::set_debug_directories({"/usr/lib/debug"});
}

}  // namespace
