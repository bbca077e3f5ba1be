// The text of a frame and demangling, driven directly.
#include <gtest/gtest.h>

#include "symbols_text.hpp"

namespace {

using kintral::stacktrace::frame;
using kintral::stacktrace::detail::symbols::append_frame_line;
using kintral::stacktrace::detail::symbols::demangled;

frame make(std::uintptr_t address, std::string function, std::string file, unsigned line, std::string module,
           std::uintptr_t offset) {
    frame f;
    f.address = reinterpret_cast<const void*>(address);
    f.function = std::move(function);
    f.file = std::move(file);
    f.line = line;
    f.module = std::move(module);
    f.offset = offset;
    return f;
}

TEST(FrameText, LeavesOutWhatIsNotKnown) {
    const struct {
        frame f;
        const char* text;
    } cases[] = {
        {make(0x401a2b, "run()", "/src/a.cpp", 12, "/bin/app", 0x1a2b), "#3 run() at /src/a.cpp:12 (/bin/app+0x1a2b)\n"},
        {make(0x401a2b, "run()", "", 0, "/bin/app", 0x1a2b), "#3 run() (/bin/app+0x1a2b)\n"},
        {make(0x401a2b, "run()", "/src/a.cpp", 0, "/bin/app", 0x1a2b), "#3 run() at /src/a.cpp (/bin/app+0x1a2b)\n"},
        {make(0x401a2b, "", "", 0, "/bin/app", 0x1a2b), "#3 0x401a2b (/bin/app+0x1a2b)\n"},
        {make(0x7f01a2b3, "", "", 0, "", 0x7f01a2b3), "#3 0x7f01a2b3\n"},
        {make(0, "", "", 0, "", 0), "#3 0x0\n"},
    };
    for (const auto& c : cases) {
        std::string text = "before\n";
        append_frame_line(text, 3, c.f);
        EXPECT_EQ(text, std::string("before\n") + c.text);
    }
}

TEST(FrameText, AnInlinedCallNamesWhatItWasInlinedInto) {
    frame inner = make(0x401a2b, "level3", "/src/a.cpp", 66, "/bin/app", 0x1a2b);
    inner.inlined = true;
    const frame caller = make(0x401a2b, "level2", "/src/a.cpp", 70, "/bin/app", 0x1a2b);
    std::string text;
    append_frame_line(text, 1, inner, &caller);
    append_frame_line(text, 2, caller, nullptr);
    EXPECT_EQ(text, "#1 level3 at /src/a.cpp:66 (inlined into level2)\n#2 level2 at /src/a.cpp:70 (/bin/app+0x1a2b)\n");
    text.clear();
    append_frame_line(text, 0, inner, nullptr);
    EXPECT_EQ(text, "#0 level3 at /src/a.cpp:66 (inlined into its caller)\n");
}

TEST(FrameText, DemanglesOnlyItaniumNames) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"_Z3runv", "run()"},
        {"_ZN1a1bEi", "a::b(int)"},
        {"main", "main"},
        {"_Z", "_Z"},                  // too short to be one: kept
        {"_Zinvalid!", "_Zinvalid!"},  // does not demangle: kept
        {"_Z3runv.cold", "run() [clone .cold]"},
        {"run.cold", "run [clone .cold]"},  // a C function's cold part, written the same way
        {".cold", ".cold"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(demangled(c.name), c.text) << c.name;
}

}  // namespace
