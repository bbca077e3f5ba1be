// Modules loaded by name: one unloaded after its frames were taken, one
// loaded beside another, one rebuilt at the same path, one whose debug
// information lies in a separate file found by its build id; and a program
// whose file is replaced while it runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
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

// A library's file mapped by the symbolizer's own reader lies beside the
// loaded image; a module list drawn from the mappings joined the two, and
// every later answer for the library lost its name and its offset.
TEST(SymbolizeModules, LoadingAnotherLibraryKeepsTheAnswers) {
    loaded_module module(KINTRAL_UNLOAD_MODULE);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const std::vector<const void*> trace = frames_in(module);
    ASSERT_FALSE(trace.empty());
    const frame before = symbolize(trace.data(), 1).at(0);
    ASSERT_EQ(before.function, "kintral_symbols_module_frames");

    loaded_module other(KINTRAL_STRIPPED_MODULE);
    ASSERT_NE(other.handle, nullptr) << dlerror();
    const frame after = symbolize(trace.data(), 1).at(0);
    EXPECT_EQ(after.function, before.function);
    EXPECT_EQ(after.file, before.file);
    EXPECT_EQ(after.line, before.line);
    EXPECT_EQ(after.module, before.module);
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_LT(after.offset, 0x100000u) << "an offset inside the library";
}

// A library unloaded, rebuilt at the same path (its code at other lines of
// another file) and loaded again is read again, wherever it lands.
TEST(SymbolizeModules, LibraryRebuiltAtTheSamePathIsReadAgain) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kintral-rebuilt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path library = folder / "libplugin.so";
    std::filesystem::copy_file(KINTRAL_UNLOAD_MODULE, library);

    loaded_module first(library.c_str());
    ASSERT_NE(first.handle, nullptr) << dlerror();
    std::vector<const void*> trace = frames_in(first);
    ASSERT_FALSE(trace.empty());
    const frame old_build = symbolize(trace.data(), 1).at(0);
    EXPECT_TRUE(ends_with(old_build.file, "module_with_line.cpp")) << old_build.file;
    first.close();

    // A rename, as a build or a package manager replaces a file.
    std::filesystem::copy_file(KINTRAL_REBUILT_MODULE, folder / "libplugin.so.new");
    std::filesystem::rename(folder / "libplugin.so.new", library);
    loaded_module second(library.c_str());
    ASSERT_NE(second.handle, nullptr) << dlerror();
    trace = frames_in(second);
    ASSERT_FALSE(trace.empty());
    const unsigned line = second.function<line_function>("kintral_symbols_module_line")();
    const frame new_build = symbolize(trace.data(), 1).at(0);
    second.close();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(new_build.function, "kintral_symbols_module_frames");
    EXPECT_TRUE(ends_with(new_build.file, "module_rebuilt.cpp")) << new_build.file;
    EXPECT_EQ(new_build.line, line);
}

// The program's file replaced on disk while it runs: its frames keep their
// names and offsets inside the program, before and after a later load. The
// program checks itself and says what it saw.
TEST(SymbolizeModules, ProgramFileReplacedWhileItRuns) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kintral-replaced-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "replaced_program";
    std::filesystem::copy_file(KINTRAL_REPLACED_PROGRAM, program);
    const std::string command = program.string() + " " + KINTRAL_STRIPPED_MODULE + " > " + (folder / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::string output;
    if (std::FILE* out = std::fopen((folder / "out").c_str(), "r")) {
        char chunk[512];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0) output.append(chunk, got);
        std::fclose(out);
    }
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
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
