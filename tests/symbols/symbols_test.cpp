// Traces captured at a throw, symbolized: function, file and line of each
// frame, inlined calls, threads. Built with debug information at -O2.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

#include "../stacktrace/trace_view.hpp"

namespace {

using kintral::stacktrace::frame;
using kintral::stacktrace::symbolize;

// Each line is stored by the statement that shares its source line with the throw or call, so
// edits above cannot make the expected numbers stale. They are 0 until that function has run, so
// tests read them after trace_of.
unsigned static_throw_line = 0;
unsigned inlined_throw_line = 0;
unsigned inlined_call_line = 0;

bool file_is_this_test(const std::string& file) {
    std::string path = file;
    // Debug information may hold backslashes: "symbols\symbols_test.cpp" has to match as well.
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string name = "symbols/symbols_test.cpp";
    return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// A part is enough, since the name may carry a namespace or parameters. So "inlined_throw" also
// matches "calls_inlined_throw".
bool names(const frame& f, const std::string& function) { return f.function.find(function) != std::string::npos; }

// The first frame that names `function`: on some targets the trace starts
// in the runtime's raising of the exception, above the throw.
std::size_t index_naming(const std::vector<frame>& frames, const std::string& function) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (names(frames[i], function)) return i;
    }
    // The size stands for "not found"; callers must check for it before they index.
    return frames.size();
}

// The frames of the trace taken at the throw that `thrower` makes.
template <class Thrower>
std::vector<const void*> trace_of(Thrower thrower) {
    try {
        thrower();
    } catch (const std::exception&) {
        // Copied inside the handler, because current_trace reads the trace of the exception being
        // handled. If `thrower` returns normally, the result is empty.
        return kintral::test::copy_of(kintral::test::current_trace());
    }
    return {};
}

}  // namespace

// A static function of the main program.
[[gnu::noinline]] static void throw_from_static_function() {
    static_throw_line = __LINE__; throw std::runtime_error("at a known line");
}

[[gnu::always_inline]] inline void inlined_throw() {
    // The store and the throw must stay on one line, or the recorded number would differ from the
    // throw's.
    inlined_throw_line = __LINE__; throw std::runtime_error("from an inlined call");
}

// Kept out of line so that it has a machine frame of its own, into which inlined_throw is
// expanded.
[[gnu::noinline]] void calls_inlined_throw() {
    inlined_call_line = __LINE__; inlined_throw();
    asm volatile("" ::: "memory");
}

namespace {

TEST(Symbolize, ThrowSiteNamesFunctionFileAndLine) {
    const std::vector<const void*> trace = trace_of(throw_from_static_function);
    ASSERT_GE(trace.size(), 2u);
    const std::vector<frame> frames = symbolize(trace.data(), trace.size());
    // Assertions on the frame need its index, which is not fixed at 0.
    const std::size_t at = index_naming(frames, "throw_from_static_function");
    ASSERT_LT(at, frames.size()) << kintral::stacktrace::to_string(frames);
    const frame& thrower = frames[at];
    EXPECT_TRUE(file_is_this_test(thrower.file)) << thrower.file;
    EXPECT_EQ(thrower.line, static_throw_line);
    EXPECT_FALSE(thrower.inlined);
    // Frames and addresses share an index only while no inlined call before this one has added an
    // extra frame.
    EXPECT_EQ(thrower.address, trace[at]);
    EXPECT_FALSE(thrower.module.empty());
    EXPECT_NE(thrower.offset, 0u);
    // An offset equal to the address would mean that the module's base was not subtracted.
    EXPECT_NE(thrower.offset, reinterpret_cast<std::uintptr_t>(trace[at])) << "the offset is the module's";
}

TEST(Symbolize, CallerInTheMainProgramIsNamed) {
    const std::vector<const void*> trace = trace_of(throw_from_static_function);
    const std::vector<frame> frames = symbolize(trace.data(), trace.size());
    const std::size_t at = index_naming(frames, "throw_from_static_function");
    ASSERT_LT(at, frames.size()) << kintral::stacktrace::to_string(frames);
    // trace_of's call of the thrower, a frame below the throw
    const auto caller = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(at) + 1, frames.end(),
                                     [](const frame& f) { return names(f, "trace_of"); });
    ASSERT_NE(caller, frames.end()) << kintral::stacktrace::to_string(frames);
    EXPECT_TRUE(file_is_this_test(caller->file)) << caller->file;
    // The line of that call is not recorded, so the test asks only that one is known.
    EXPECT_NE(caller->line, 0u);
    // Both functions are compiled into the test program, so their modules must agree.
    EXPECT_EQ(caller->module, frames[at].module);
}

TEST(Symbolize, InlinedCallComesBeforeTheFunctionItWasInlinedInto) {
    const std::vector<const void*> trace = trace_of(calls_inlined_throw);
    ASSERT_GE(trace.size(), 2u);
    const std::vector<frame> frames = symbolize(trace.data(), trace.size());
    // Both function names contain this text. The search runs from the innermost frame, so it
    // should meet the inlined call first; the check of `inlined` below confirms that.
    const std::size_t at = index_naming(frames, "inlined_throw");
    // The frame after it is read too, so at + 1 must be in range. A failed search gives at == size
    // and fails here as well.
    ASSERT_LT(at + 1, frames.size()) << kintral::stacktrace::to_string(frames);
    EXPECT_TRUE(frames[at].inlined);
    EXPECT_EQ(frames[at].line, inlined_throw_line);
    EXPECT_TRUE(file_is_this_test(frames[at].file)) << frames[at].file;
    const frame& outer = frames[at + 1];
    EXPECT_TRUE(names(outer, "calls_inlined_throw")) << outer.function;
    EXPECT_FALSE(outer.inlined);
    EXPECT_EQ(outer.line, inlined_call_line);
    // One return address expands into two frames: the inlined call and the function around it.
    // They differ in name and line but share address and offset.
    EXPECT_EQ(outer.address, frames[at].address);
    EXPECT_EQ(outer.offset, frames[at].offset);
}

TEST(Symbolize, TextHasOneLinePerFrame) {
    const std::vector<const void*> trace = trace_of(throw_from_static_function);
    const std::vector<frame> frames = symbolize(trace.data(), trace.size());
    const std::size_t at = index_naming(frames, "throw_from_static_function");
    ASSERT_LT(at, frames.size()) << kintral::stacktrace::to_string(frames);
    // Only the address at `at` is passed, so numbering starts again at #0. The expected form is
    // like "#0 f() at /s/t.cpp:40 (/s/t+0x1a)" and a newline.
    const std::string text = kintral::stacktrace::to_string(trace.data() + at, 1);
    // The name as the platform's reader gives it: with its parameters from
    // the ELF symbol table, the plain name from DbgHelp.
    const std::string expected_start = "#0 " + frames[at].function + " at ";
    EXPECT_EQ(text.compare(0, expected_start.size(), expected_start), 0) << text;
    EXPECT_NE(text.find("throw_from_static_function"), std::string::npos) << text;
    EXPECT_NE(text.find(":" + std::to_string(static_throw_line) + " (" + frames[at].module + "+0x"),
              std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    // Together with the check of the last character, this shows that the text is a single line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(Symbolize, NullAndUnknownAddressesGiveFramesWithNothingKnown) {
    // The highest address lies past every module, not in the last one.
    // 0x1 is looked up as 0, which Windows's module query takes for the
    // program: it lies in no module all the same.
    const void* addresses[] = {nullptr, reinterpret_cast<const void*>(std::uintptr_t{0x10}),
                               reinterpret_cast<const void*>(~std::uintptr_t{0}),
                               reinterpret_cast<const void*>(std::uintptr_t{0x1})};
    const std::vector<frame> frames = symbolize(addresses, 4);
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].address, addresses[i]);
        EXPECT_TRUE(frames[i].function.empty());
        EXPECT_TRUE(frames[i].module.empty());
        EXPECT_EQ(frames[i].line, 0u);
    }
    EXPECT_TRUE(symbolize(addresses, 0).empty());
    EXPECT_EQ(kintral::stacktrace::to_string(addresses + 1, 1), "#0 0x10\n");
}

TEST(Symbolize, ManyThreadsAtOnceGiveTheSameAnswers) {
    std::vector<const void*> trace = trace_of(throw_from_static_function);
    const std::vector<const void*> inlined = trace_of(calls_inlined_throw);
    // The joined trace covers both a plain throw and one from an inlined call.
    trace.insert(trace.end(), inlined.begin(), inlined.end());
    // Worked out before any thread starts, as the answer that the threads must reproduce.
    const std::string expected = kintral::stacktrace::to_string(trace.data(), trace.size());
    // Sized in advance: each thread writes only its own element, so nothing moves and no lock is
    // needed.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // `t` is captured by value because the loop goes on changing it; the vectors captured by
        // reference outlive the joins.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Each thread starts at another frame, so that the calls interleave differently.
                const std::size_t from = (t + static_cast<std::size_t>(round)) % trace.size();
                // The result is dropped, as these calls only make the threads compete. With 5
                // addresses, thread 3 in round 4 starts at (3 + 4) % 5 = 2 and passes the last 3.
                symbolize(trace.data() + from, trace.size() - from);
            }
            seen[t] = kintral::stacktrace::to_string(trace.data(), trace.size());
        });
    }
    // Every thread must have finished before `seen` is read.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& text : seen) EXPECT_EQ(text, expected);
}

}  // namespace
