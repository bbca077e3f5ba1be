// The report's lines, made without allocating.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "crash_text.hpp"

namespace {

using namespace kintral::stacktrace::crash;

TEST(CrashText, Headers) {
    line_buffer line;
    // The bool says whether the signal has an address to report: with true, even address 0 is
    // printed as 0x0, and with false the address part is left out.
    signal_header(line, SIGSEGV, true, 0, 12345);
    EXPECT_EQ(line.view(), "kintral: fatal signal SIGSEGV (11), address 0x0, thread 12345\n");
    line.clear();
    signal_header(line, SIGABRT, false, 0, 7);
    // SIGABRT's number differs between platforms (6 on Linux, 22 on Windows), so the expected text
    // takes it from the macro.
    EXPECT_EQ(line.view(), "kintral: fatal signal SIGABRT (" + std::to_string(SIGABRT) + "), thread 7\n");
    line.clear();
    exception_header(line, 0xC0000005, 0x10, 1234);
    EXPECT_EQ(line.view(), "kintral: unhandled exception 0xC0000005 (access violation), address 0x10, thread 1234\n");
    line.clear();
    // A code without a known name gets no parenthesised description.
    exception_header(line, 0xE0000001, 0xdeadbeef, 1);
    EXPECT_EQ(line.view(), "kintral: unhandled exception 0xE0000001, address 0xdeadbeef, thread 1\n");
    line.clear();
    terminate_header(line, true, "std::runtime_error", true, "bad");
    EXPECT_EQ(line.view(), "kintral: terminate called after throwing std::runtime_error: bad\n");
    line.clear();
    // Without a message the line ends after the type, with no colon.
    terminate_header(line, true, "int", false, "");
    EXPECT_EQ(line.view(), "kintral: terminate called after throwing int\n");
    line.clear();
    terminate_header(line, false, "", false, "");
    EXPECT_EQ(line.view(), "kintral: terminate called without an active exception\n");
}

TEST(CrashText, RawFrames) {
    struct raw_case {
        raw_frame frame;
        const char* expected;
    };
    // Each optional part disappears with its data: an empty build id drops "build-id=", and an
    // empty module drops the whole parenthesis, offset included.
    const raw_case cases[] = {
        {{0x5d0c1234, "/work/app", 0x1234, "9f3c", true}, "#0 0x5d0c1234 (/work/app+0x1234) [fault] build-id=9f3c\n"},
        {{0x7f002000, "/lib/libc.so.6", 0x2a1ca, "", false}, "#0 0x7f002000 (/lib/libc.so.6+0x2a1ca)\n"},
        {{0x10, "", 0, "", false}, "#0 0x10\n"},
    };
    for (const raw_case& c : cases) {
        line_buffer line;
        raw_frame_line(line, 0, c.frame);
        EXPECT_EQ(line.view(), c.expected);
    }
    line_buffer line;
    // The widest numbers a frame can hold: a ten-digit index and an address and offset with every
    // bit set, 16 hex digits on 64-bit targets and 8 on 32-bit ones.
    raw_frame_line(line, 4294967295u, {~std::uintptr_t{0}, "m", ~std::uintptr_t{0}, "", false});
    const std::string all_ones = sizeof(void*) == 8 ? "0xffffffffffffffff" : "0xffffffff";
    EXPECT_EQ(line.view(), "#4294967295 " + all_ones + " (m+" + all_ones + ")\n");
}

TEST(CrashText, ALineTooLongIsCutNotOverrun) {
    line_buffer line;
    // Twice the capacity, so the path alone overflows the buffer whatever its size.
    const std::string long_path(2 * line_buffer::capacity, 'p');
    raw_frame_line(line, 1, {0x1000, long_path, 0x10, "", false});
    EXPECT_EQ(line.view().size(), line_buffer::capacity);
    EXPECT_EQ(line.view().substr(0, 10), "#1 0x1000 ");
}

TEST(CrashText, BuildIdHex) {
    const unsigned char id[] = {0x00, 0x9f, 0xff, 0x10};
    // Exactly two digits for each of the four bytes, with no room for a NUL, hence the explicit
    // length below.
    char out[8];
    EXPECT_EQ(build_id_hex(id, sizeof id, out, sizeof out), 8u);
    EXPECT_EQ(std::string(out, 8), "009fff10");
    // Room for 5 holds two bytes as 4 digits; a third would need 6.
    EXPECT_EQ(build_id_hex(id, sizeof id, out, 5), 4u);  // whole bytes only
}

}  // namespace
