// The platform-neutral part: one lock around the platform's symbolizer, the
// answers for each address kept until a module is loaded or unloaded, and
// the text form of a trace.
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "symbols_backend.hpp"
#include "symbols_report.hpp"
#include "symbols_text.hpp"

namespace kintral::stacktrace {

namespace {

// Answers already given, by return address; bounds in entries and in bytes
// keep a process that symbolizes ever new addresses (JIT code, many
// libraries, very long names) from growing it without end: at either bound
// the answers are dropped and gathered again.
constexpr std::size_t max_cached_addresses = 16384;
// 8u << 20 is 8,388,608 bytes, set against the estimate of bytes_of.
constexpr std::size_t max_cached_bytes = 8u << 20;

// The members are touched only with `lock` held, and `cached_bytes` stays the sum of bytes_of over
// the entries of `by_address`.
struct symbolizer_state {
    std::mutex lock;
    std::unordered_map<const void*, std::vector<frame>> by_address;
    std::size_t cached_bytes = 0;

    void clear() {
        by_address.clear();
        cached_bytes = 0;
    }
};

// What one answer holds, its node in the table included.
std::size_t bytes_of(const std::vector<frame>& frames) {
    // An estimate: 64 is a flat allowance for the node, and text counts by capacity, not by
    // length.
    std::size_t bytes = 64 + sizeof(std::vector<frame>);
    for (const frame& f : frames) bytes += sizeof(frame) + f.function.capacity() + f.file.capacity() + f.module.capacity();
    return bytes;
}

symbolizer_state& state() {
    static symbolizer_state* const instance = new symbolizer_state;  // outlives every static destructor
    return *instance;
}

void append_frames_of(symbolizer_state& s, const void* address, std::vector<frame>& out) {
    const auto known = s.by_address.find(address);
    if (known != s.by_address.end()) {
        out.insert(out.end(), known->second.begin(), known->second.end());
        return;
    }
    std::vector<frame> frames;
    detail::symbols::resolve(address, frames);
    out.insert(out.end(), frames.begin(), frames.end());
    // Measured before the move below, which would leave `frames` without its contents.
    const std::size_t bytes = bytes_of(frames);
    // With 8,388,000 bytes held, an answer of 1,000 would pass the bound, so the table is emptied
    // first and the count restarts at 1,000. An answer larger than the whole bound is still
    // stored, and the next miss drops it.
    if (s.by_address.size() >= max_cached_addresses || s.cached_bytes + bytes > max_cached_bytes) s.clear();
    s.cached_bytes += bytes;
    s.by_address.emplace(address, std::move(frames));
}

}  // namespace

// The same mutex that symbolize and symbolize_report take; it is not recursive, so a holder must
// not call them.
std::mutex& detail::symbols::serial_lock() { return state().lock; }

std::vector<frame> symbolize(const void* const* addresses, std::size_t count) {
    std::vector<frame> out;
    out.reserve(count);
    symbolizer_state& s = state();
    const std::lock_guard<std::mutex> held(s.lock);
    // Done under the lock and before any lookup: a kept answer may name a module that has since
    // left that address.
    if (detail::symbols::refresh_modules()) s.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // A null address keeps its place as one empty frame and never reaches the backend, which
        // looks up the address less one.
        if (addresses[i] == nullptr) {
            out.emplace_back();
            continue;
        }
        append_frames_of(s, addresses[i], out);
    }
    return out;
}

std::string to_string(const std::vector<frame>& frames) {
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        detail::symbols::append_frame_line(text, i, frames[i], i + 1 < frames.size() ? &frames[i + 1] : nullptr);
    }
    return text;
}

std::string to_string(const void* const* addresses, std::size_t count) {
    return to_string(symbolize(addresses, count));
}

std::string symbolize_report(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    symbolizer_state& s = state();
    // Held for the whole report because the file lookups use the backend too. The address table is
    // left alone: offsets here belong to files, not to this process.
    const std::lock_guard<std::mutex> held(s.lock);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // For "ab\ncd" the first pass takes "ab" and leaves "cd"; the second finds no newline,
        // takes the rest and empties `text`, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const bool ended = end != std::string_view::npos;
        const auto raw = detail::symbols::parse_raw_frame_line(line);
        if (!raw) {
            out += line;
            if (ended) out += '\n';
            continue;
        }
        const std::string module(raw->module);
        std::string note;
        std::vector<frame> frames;
        if (!raw->build_id.empty()) {
            // Offsets mean nothing in another build. An empty id on either side proves no
            // mismatch, so the lookup goes ahead.
            const std::string on_disk = detail::symbols::build_id_of_file(module);
            if (!on_disk.empty() && on_disk != raw->build_id) note = " (left raw: the file on disk is another build)";
        }
        if (note.empty()) {
            frame base;
            base.address = reinterpret_cast<const void*>(raw->address);
            base.module = module;
            base.offset = raw->offset;
            // A fault address is looked up as it stands; other addresses are return addresses,
            // looked up less one.
            if (!detail::symbols::resolve_in_file(module, raw->offset, !raw->fault, base, frames)) {
                note = " (left raw: the file could not be read)";
            }
        }
        if (!note.empty() || frames.empty()) {
            out += line;
            out += note;
            out += '\n';
            continue;
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
            out += raw->indent;
            // One raw line can grow into several: two inlined calls and their function at index 3
            // give three lines, all passed index 3.
            detail::symbols::append_frame_line(out, raw->index, frames[i], i + 1 < frames.size() ? &frames[i + 1] : nullptr);
        }
    }
    return out;
}

void set_debug_directories(const std::vector<std::string>& directories) {
    symbolizer_state& s = state();
    const std::lock_guard<std::mutex> held(s.lock);
    // Kept answers were made with the former directories and would hide what the new ones can
    // name.
    s.clear();
    detail::symbols::use_debug_directories(directories);
}

}  // namespace kintral::stacktrace
