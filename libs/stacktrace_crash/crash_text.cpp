/*
 * Builds the lines of a report by chained appends to a line_buffer the caller owns, with no heap
 * use. Numbers and names all pass through text(), the one place that checks the capacity. The
 * header and frame functions append without clearing, so a reused buffer has to be cleared before
 * each line. Signal and exception names are string literals, so their views stay valid.
 */
#include "crash_text.hpp"

#include <csignal>

namespace kintral::stacktrace::crash {

line_buffer& line_buffer::text(std::string_view part) noexcept {
    for (const char c : part) {
        // A full buffer drops the rest silently, and later parts too, so an overlong line also
        // loses its closing newline.
        if (size_ == capacity) break;
        data_[size_++] = c;
    }
    return *this;
}

line_buffer& line_buffer::hex(std::uint64_t value) noexcept {
    // Sixteen digits hold 64 bits at four bits each.
    char digits[16];
    std::size_t count = 0;
    // Digits come out lowest first and are read back in reverse: 0x2f stores 'f', then '2'. The
    // body runs before the test, so zero still gives one digit, "0x0".
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    text("0x");
    while (count > 0) text(std::string_view(&digits[--count], 1));
    return *this;
}

line_buffer& line_buffer::decimal(std::uint64_t value) noexcept {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) text(std::string_view(&digits[--count], 1));
    return *this;
}

std::string_view signal_name(int signal) noexcept {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
#if defined(SIGBUS)
    // The guarded cases cover signals that some platforms, such as Windows, don't define.
    case SIGBUS: return "SIGBUS";
#endif
#if defined(SIGTRAP)
    case SIGTRAP: return "SIGTRAP";
#endif
#if defined(SIGSYS)
    case SIGSYS: return "SIGSYS";
#endif
    default: return "signal";
    }
}

void signal_header(line_buffer& line, int signal, bool has_address, std::uintptr_t address,
                   std::uint64_t thread) noexcept {
    line.text("kintral: fatal signal ").text(signal_name(signal)).text(" (").decimal(static_cast<unsigned>(signal)).text(")");
    if (has_address) line.text(", address ").hex(address);
    line.text(", thread ").decimal(thread).text("\n");
}

std::string_view exception_name(std::uint32_t code) noexcept {
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000096: return "privileged instruction";
    case 0xC0000094: return "integer divide by zero";
    case 0xC0000095: return "integer overflow";
    case 0xC000008C: return "array bounds exceeded";
    case 0xC000008E: return "floating-point divide by zero";
    case 0xC0000090: return "floating-point invalid operation";
    case 0xC0000006: return "in-page error";
    case 0x80000003: return "breakpoint";
    case 0x80000002: return "datatype misalignment";
    case 0xC0000409: return "stack buffer overrun";
    case 0xC0000374: return "heap corruption";
    default: return {};
    }
}

void exception_header(line_buffer& line, std::uint32_t code, std::uintptr_t address, std::uint64_t thread) noexcept {
    // The code as Windows writes it: eight uppercase digits.
    char digits[8];
    // Fills from the right, and the fixed count keeps leading zeros: for 0xC0000005, shift 0 puts
    // '5' in digits[7] and shift 28 puts 'C' in digits[0].
    for (int i = 7, shift = 0; i >= 0; --i, shift += 4) digits[i] = "0123456789ABCDEF"[(code >> shift) & 0xF];
    line.text("kintral: unhandled exception 0x").text(std::string_view(digits, 8));
    // An unknown code has an empty name, so the line shows its number alone, without empty
    // parentheses.
    if (const std::string_view name = exception_name(code); !name.empty()) line.text(" (").text(name).text(")");
    line.text(", address ").hex(address).text(", thread ").decimal(thread).text("\n");
}

void terminate_header(line_buffer& line, bool has_exception, std::string_view type, bool has_what,
                      std::string_view what) noexcept {
    if (!has_exception) {
        line.text("kintral: terminate called without an active exception\n");
        return;
    }
    // The message goes in unchanged, so newlines inside it spread the header over several lines.
    line.text("kintral: terminate called after throwing ").text(type.empty() ? std::string_view("an exception") : type);
    if (has_what) line.text(": ").text(what);
    line.text("\n");
}

void raw_frame_line(line_buffer& line, unsigned index, const raw_frame& frame) noexcept {
    line.text("#").decimal(index).text(" ").hex(frame.address);
    // The offset counts only together with a module; without one it is ignored.
    if (!frame.module.empty()) line.text(" (").text(frame.module).text("+").hex(frame.offset).text(")");
    if (frame.fault) line.text(" [fault]");
    if (!frame.build_id.empty()) line.text(" build-id=").text(frame.build_id);
    line.text("\n");
}

std::size_t build_id_hex(const unsigned char* bytes, std::size_t size, char* out, std::size_t out_size) noexcept {
    std::size_t written = 0;
    // Stops before a byte whose two digits don't both fit: an out_size of 5 takes two bytes and
    // returns 4. No terminator is written, so the caller has to use the returned length.
    for (std::size_t i = 0; i < size && written + 2 <= out_size; ++i) {
        out[written++] = "0123456789abcdef"[bytes[i] >> 4];
        out[written++] = "0123456789abcdef"[bytes[i] & 0xF];
    }
    return written;
}

}  // namespace kintral::stacktrace::crash
