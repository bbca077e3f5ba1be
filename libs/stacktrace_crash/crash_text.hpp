// The lines of a crash report, made without allocating (a fixed buffer per
// line), so that a signal handler can make them: plain code that tests
// drive directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kintral::stacktrace::crash {

// One line of text in a fixed buffer; what does not fit is cut.
class line_buffer {
public:
    static constexpr std::size_t capacity = 4096 + 256;  // a full path and the rest of the line

    line_buffer& text(std::string_view part) noexcept;
    line_buffer& hex(std::uint64_t value) noexcept;  // "0x" and lowercase digits
    line_buffer& decimal(std::uint64_t value) noexcept;
    std::string_view view() const noexcept { return {data_, size_}; }
    void clear() noexcept { size_ = 0; }

private:
    char data_[capacity];
    std::size_t size_ = 0;
};

// "SIGSEGV" and the like for the signals a report covers, else "signal".
std::string_view signal_name(int signal) noexcept;

// "kintral: fatal signal SIGSEGV (11), address 0x0, thread 12345\n"; the
// address only where the signal carries one (a fault's).
void signal_header(line_buffer& line, int signal, bool has_address, std::uintptr_t address,
                   std::uint64_t thread) noexcept;

// The name of a Windows exception code, e.g. "access violation"; empty when unknown.
std::string_view exception_name(std::uint32_t code) noexcept;

// "kintral: unhandled exception 0xC0000005 (access violation), address 0x0, thread 1234\n"
void exception_header(line_buffer& line, std::uint32_t code, std::uintptr_t address, std::uint64_t thread) noexcept;

// "kintral: terminate called after throwing TYPE: WHAT\n", or without an
// exception "kintral: terminate called without an active exception\n". An
// empty type means none; what() only where the exception has one.
void terminate_header(line_buffer& line, bool has_exception, std::string_view type, bool has_what,
                      std::string_view what) noexcept;

// One raw frame: "#N 0xADDRESS (module+0xoffset)", then " [fault]" for the
// faulting instruction and " build-id=HEX" where the module has one; the
// token is left out where no module holds the address. Ends with '\n'.
struct raw_frame {
    std::uintptr_t address = 0;
    std::string_view module;  // empty: none holds it
    std::uintptr_t offset = 0;
    std::string_view build_id;  // lowercase hex; empty: none
    bool fault = false;
};
void raw_frame_line(line_buffer& line, unsigned index, const raw_frame& frame) noexcept;

// A build id's bytes as lowercase hex into `out` (two characters a byte,
// cut to what fits); returns the characters written.
std::size_t build_id_hex(const unsigned char* bytes, std::size_t size, char* out, std::size_t out_size) noexcept;

}  // namespace kintral::stacktrace::crash
