// Where a thrown object's trace lives on Linux: in the object's own block,
// in a record in front of the runtime's header. The capture library makes
// every exception's block (it defines __cxa_allocate_exception), so a trace
// is born with its object, dies with it, and belongs to no other: an object
// that no throw recorded, one from make_exception_ptr, or one made by
// another runtime (a plugin's static one) carries no trace of ours.
//
//   [ trace_record ][ refcounted header (the runtime's) ][ thrown object ]
//   ^ malloc's block                                      ^ what the runtime sees
//
// Plain layout arithmetic over any memory, so that tests can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capture/itanium_abi.hpp"

namespace kintral::stacktrace::impl {

struct alignas(16) trace_record {
    const void** frames;  // null-terminated trace, or null: none recorded
    std::uintptr_t tag;   // block_tag(object) when the block is ours
};

// libstdc++'s header: a reference count in front of the exception header.
struct alignas(16) cxa_refcounted_exception {
    int reference_count;
    itanium::cxa_exception exception;
};

inline constexpr std::size_t runtime_header_bytes = sizeof(cxa_refcounted_exception);
inline constexpr std::size_t record_bytes = sizeof(trace_record);
#if defined(__x86_64__)
static_assert(runtime_header_bytes == 128, "the header libstdc++ lays out");
#endif
static_assert(record_bytes % alignof(std::max_align_t) == 0, "the object stays aligned as malloc aligns");

// Tells a block of ours from the bytes in front of anyone else's header.
inline std::uintptr_t block_tag(const void* object) noexcept {
    return reinterpret_cast<std::uintptr_t>(object) ^ std::uintptr_t{0x6B696E7472616C5A};
}

// Bytes of a block for a thrown object of `object_bytes`; 0 when that overflows.
inline std::size_t block_bytes(std::size_t object_bytes) noexcept {
    constexpr std::size_t overhead = record_bytes + runtime_header_bytes;
    return object_bytes > SIZE_MAX - overhead ? 0 : object_bytes + overhead;
}

// Makes `block` (block_bytes of it) an exception block, as the runtime
// makes its own: a zeroed header, and a record without a trace. Returns the
// object's address.
inline void* start_block(void* block) noexcept {
    char* header = static_cast<char*>(block) + record_bytes;
    std::memset(header, 0, runtime_header_bytes);
    void* object = header + runtime_header_bytes;
    *static_cast<trace_record*>(block) = {nullptr, block_tag(object)};
    return object;
}

inline void* block_of(void* object) noexcept {
    return static_cast<char*>(object) - runtime_header_bytes - record_bytes;
}

// The record of `object`, or null when its block is not ours. The bytes in
// front of another allocator's header (the heap's own bookkeeping, or a
// sanitizer's red zone) are only compared, never followed.
__attribute__((no_sanitize("address", "hwaddress"))) inline trace_record* record_of(void* object) noexcept {
    auto* record = static_cast<trace_record*>(block_of(object));
    const std::uintptr_t tag = record->tag;  // a plain load: no sanitizer check, no call
    return tag == block_tag(object) ? record : nullptr;
}

// Takes the trace of an exception that has ended: it stays readable until
// the freeing thread's next recorded throw (the export's promise).
void retire_trace(const void** frames) noexcept;

}  // namespace kintral::stacktrace::impl
