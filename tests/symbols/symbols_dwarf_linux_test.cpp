// What the DWARF of modules built in different ways says: one source built
// by GCC, by GCC with split DWARF (.dwo files) and by clang (no
// .debug_aranges, a relative source path), each through a chain of inlined
// calls, a lambda and a function's cold part; code outside every unit; and
// a function known by several names in the symbol table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

namespace {

using kintral::stacktrace::frame;
using kintral::stacktrace::symbolize;
using collect_function = unsigned (*)(const void**, unsigned, unsigned);
using frames_function = unsigned (*)(collect_function, const void**, unsigned);
using cold_function = unsigned (*)(collect_function, const void**, unsigned, int);

struct module {
    void* handle;
    explicit module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~module() {
        if (handle != nullptr) dlclose(handle);
    }
    module(const module&) = delete;
    module& operator=(const module&) = delete;
    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

// The fixture's own frame: the first after collect's.
const void* fixture_frame(const module& m, const char* name) {
    const void* frames[4] = {};
    const unsigned count = m.function<frames_function>(name)(&kintral::stacktrace::detail::this_thread_frames::collect, frames, 4);
    return count >= 2 ? frames[1] : nullptr;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct expected_frame {
    const char* function_part;  // found in the name
    unsigned line_index;        // into the fixture's lines
    bool inlined;
};

void expect_frames(const std::vector<frame>& frames, const std::vector<expected_frame>& expected, const unsigned* lines) {
    ASSERT_EQ(frames.size(), expected.size()) << kintral::stacktrace::to_string(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NE(frames[i].function.find(expected[i].function_part), std::string::npos) << i << ": " << frames[i].function;
        EXPECT_EQ(frames[i].line, lines[expected[i].line_index]) << i << ": " << frames[i].function;
        EXPECT_EQ(frames[i].inlined, expected[i].inlined) << i;
        // Absolute, with "." and ".." taken out, whatever the compiler was given.
        EXPECT_TRUE(frames[i].file.starts_with("/")) << frames[i].file;
        EXPECT_TRUE(ends_with(frames[i].file, "/tests/symbols/fixtures/inline_chain.cpp")) << frames[i].file;
        EXPECT_EQ(frames[i].file.find("/../"), std::string::npos) << frames[i].file;
    }
}

class SymbolizeBuilds : public ::testing::TestWithParam<const char*> {};

TEST_P(SymbolizeBuilds, EveryInlinedCallOfAChain) {
    module m(GetParam());
    ASSERT_NE(m.handle, nullptr) << dlerror();
    const void* address = fixture_frame(m, "kintral_chain_frames");
    const unsigned* lines = m.function<const unsigned* (*)()>("kintral_chain_lines")();
    expect_frames(symbolize(&address, 1),
                  {{"level3", 3, true}, {"level2", 2, true}, {"level1", 1, true}, {"kintral_chain_frames", 0, false}},
                  lines);
    const std::string text = kintral::stacktrace::to_string(&address, 1);
    EXPECT_NE(text.find(" (inlined into "), std::string::npos) << text;
}

// The lambda's entry sits in its closure type, inside the entry of a
// function: the call inlined into it is found all the same.
TEST_P(SymbolizeBuilds, CallsInlinedIntoALambda) {
    module m(GetParam());
    ASSERT_NE(m.handle, nullptr) << dlerror();
    const void* address = fixture_frame(m, "kintral_lambda_frames");
    const unsigned* lines = m.function<const unsigned* (*)()>("kintral_chain_lines")();
    expect_frames(symbolize(&address, 1), {{"deep_inline", 5, true}, {"operator()", 6, false}}, lines);
}

TEST_P(SymbolizeBuilds, AColdPartIsMarked) {
    module m(GetParam());
    ASSERT_NE(m.handle, nullptr) << dlerror();
    const void* frames[4] = {};
    EXPECT_THROW(m.function<cold_function>("kintral_cold_frames")(&kintral::stacktrace::detail::this_thread_frames::collect,
                                                                  frames, 4, 1),
                 std::runtime_error);
    ASSERT_GE(m.function<unsigned (*)()>("kintral_cold_count")(), 2u);
    const frame f = symbolize(&frames[1], 1).at(0);
    EXPECT_TRUE(f.function.starts_with("kintral_cold_frames")) << f.function;
    // GCC moves the rare branch into a part of its own; clang keeps it.
    if (std::string(GetParam()).find("clang") == std::string::npos) {
        EXPECT_TRUE(ends_with(f.function, " [clone .cold]")) << f.function;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SymbolizeBuilds,
                         ::testing::Values(KINTRAL_CHAIN_GCC, KINTRAL_CHAIN_SPLIT, KINTRAL_CHAIN_CLANG),
                         [](const auto& info) {
                             const std::string path = info.param;
                             return path.find("clang") != std::string::npos   ? std::string("Clang")
                                    : path.find("split") != std::string::npos ? std::string("SplitDwarf")
                                                                              : std::string("Gcc");
                         });

// A program's entry (crt code, with no unit of its own) lies between the
// ranges of the program's units: it has a name and no line of theirs.
TEST(SymbolizeCode, CodeOutsideEveryUnitGetsNoLineOfOne) {
    std::FILE* program = ::popen(KINTRAL_ENTRY_PROGRAM, "r");
    ASSERT_NE(program, nullptr);
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, program) != nullptr;
    EXPECT_EQ(::pclose(program), 0);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "_start||0\n");
}

TEST(SymbolizeCode, ThePublicNameOfSeveral) {
    module m(KINTRAL_ALIASES_MODULE);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    const auto* address = reinterpret_cast<const char*>(m.function<void*>("kintral_public_name")) + 1;
    const void* return_address = address;
    EXPECT_EQ(symbolize(&return_address, 1).at(0).function, "kintral_public_name");
}

}  // namespace
