// The text of a frame, demangling and reading raw frame lines back, driven directly.
#include <gtest/gtest.h>

#include "symbols_report.hpp"
#include "symbols_text.hpp"

namespace {

using kintral::stacktrace::frame;
using kintral::stacktrace::detail::symbols::append_frame_line;
using kintral::stacktrace::detail::symbols::demangled;

// The address is only a number cast to a pointer and need not point at anything. The inlined flag
// is not set here, so a test that wants an inlined frame sets it on the result.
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
        // Text already in the string must survive, since a whole trace is built by appending line
        // after line to one string.
        std::string text = "before\n";
        append_frame_line(text, 3, c.f);
        EXPECT_EQ(text, std::string("before\n") + c.text);
    }
}

// Both frames carry the same address and offset, as one return address yields them. The inlined
// one therefore gives the function it was inlined into where the other gives module and offset,
// and falls back to "its caller" when the pointer is null.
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

// A suffix from the dot on is set apart before the rest is demangled: "_Z3runv.cold" splits into
// "_Z3runv", which gives "run()", and ".cold", which becomes " [clone .cold]". With nothing before
// the dot the name stays as it is.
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

namespace {

using kintral::stacktrace::detail::symbols::parse_raw_frame_line;

// The raw frame lines of to_string and the crash report, read back.
TEST(SymbolsReport, RawFrameLines) {
    // When raw is false the remaining fields are placeholders that the loop does not compare.
    struct line_case {
        const char* line;
        bool raw;
        unsigned long index;
        std::uintptr_t address;
        const char* module;
        std::uintptr_t offset;
        bool fault;
        const char* build_id;
    };
    // A module path may itself hold spaces, parentheses and plus signs, so "/a
    // (old)+b/lib.so+0x10" must split at the last plus. Leading blanks and a final carriage return
    // are accepted. Lines already symbolized, lines without a module, and numbers too large for 64
    // bits are refused as a whole, not read in part.
    const line_case cases[] = {
        {"#0 0x5d0c1234 (/work/app+0x1234) [fault] build-id=9f3c", true, 0, 0x5d0c1234, "/work/app", 0x1234, true, "9f3c"},
        {"#12 0x7f002000 (/lib/libc.so.6+0x2a1ca)", true, 12, 0x7f002000, "/lib/libc.so.6", 0x2a1ca, false, ""},
        {"  #3 0x10 (/a (old)+b/lib.so+0x10) build-id=AB", true, 3, 0x10, "/a (old)+b/lib.so", 0x10, false, "AB"},
        {"#1 0x10 (C:\\dir\\app.exe+0x10)\r", true, 1, 0x10, "C:\\dir\\app.exe", 0x10, false, ""},
        {"#0 main at /work/app.cpp:3 (/work/app+0x1234)", false, 0, 0, "", 0, false, ""},
        {"#0 0x10", false, 0, 0, "", 0, false, ""},
        {"#0 0x10 (+0x10)", false, 0, 0, "", 0, false, ""},
        {"#0 0x10 (/app+0x)", false, 0, 0, "", 0, false, ""},
        {"#0 0x10 (/app+0x10) trailing words", false, 0, 0, "", 0, false, ""},
        {"#0 0x10 (/app+0x10) build-id=", false, 0, 0, "", 0, false, ""},
        {"#99999999999999999999999 0x10 (/app+0x10)", false, 0, 0, "", 0, false, ""},
        {"#0 0x10000000000000000000 (/app+0x10)", false, 0, 0, "", 0, false, ""},
        {"kintral: fatal signal SIGSEGV (11), address 0x0, thread 1", false, 0, 0, "", 0, false, ""},
        {"", false, 0, 0, "", 0, false, ""},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_raw_frame_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.raw);
        // A refused line has no value to dereference.
        if (!parsed) continue;
        EXPECT_EQ(parsed->index, c.index);
        EXPECT_EQ(parsed->address, c.address);
        EXPECT_EQ(parsed->module, c.module);
        EXPECT_EQ(parsed->offset, c.offset);
        EXPECT_EQ(parsed->fault, c.fault);
        EXPECT_EQ(parsed->build_id, c.build_id);
    }
}

}  // namespace
