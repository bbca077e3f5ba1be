// The frames of a report on Linux: raw lines made in the handler with
// async-signal-safe calls only, and names found in a child process.
#pragma once

#include <cstdint>
#include <string_view>

namespace kintral::stacktrace::crash {

// Where a report goes: stderr and the report file, each where asked.
struct report_sink {
    int report_fd = -1;
    bool to_stderr = true;
    void write(std::string_view text) const noexcept;
};

// The frames a report shows: frame 0 is the faulting instruction itself
// when `first_is_fault`, else every frame is a return address.
struct report_frames {
    const void* const* addresses = nullptr;
    unsigned count = 0;
    bool first_is_fault = false;
};

// "#N 0xADDRESS (module+0xoffset) [fault] build-id=HEX", a line each. The
// program's own path is `program` (the loader names it "").
void write_raw_frames(const report_sink& sink, const report_frames& frames, const char* program) noexcept;

// The same frames in to_string's form, found by a child process within
// `deadline_ms`, which is ended after it; else a line saying the raw
// frames stand.
void write_named_frames(const report_sink& sink, const report_frames& frames, long deadline_ms) noexcept;

}  // namespace kintral::stacktrace::crash
