// The exception being handled, read from the C++ runtime's per-thread globals
// as the Itanium C++ ABI lays them out (libstdc++ on Linux and on mingw-w64).
// This file must not see <cxxabi.h>, which declares the same functions with
// opaque types.
#pragma once

#include <unwind.h>

#include <cstdint>
#include <cstddef>
#include <typeinfo>

#include "capture/capture_table.hpp"

namespace kintral::stacktrace::impl::itanium {

// The header that the runtime places in front of every thrown object; its
// unwind header is last, so the object starts right after it.
struct cxa_exception {
    std::type_info* exception_type;  // for a dependent exception: the primary object
    void (*exception_destructor)(void*);
    void (*unexpected_handler)();
    void (*terminate_handler)();
    cxa_exception* next_exception;
    int handler_count;
    int handler_switch_value;
    const unsigned char* action_record;
    const unsigned char* language_specific_data;
    void* catch_temp;
    void* adjusted_ptr;
    _Unwind_Exception unwind_header;
};

struct cxa_eh_globals {
    cxa_exception* caught_exceptions;
    unsigned int uncaught_exceptions;
};

// "GNUCC++\0" for a thrown object, "GNUCC++\x01" for one that
// std::rethrow_exception throws again through a dependent header.
inline constexpr std::uint64_t gnu_class_mask = ~std::uint64_t{0xFF};
inline constexpr std::uint64_t gnu_class = 0x474E5543432B2B00;
inline constexpr std::uint64_t gnu_dependent_class = gnu_class | 1;

// The thrown object of a header, or 0 for a foreign exception.
inline std::uintptr_t thrown_object(const cxa_exception* header) noexcept {
    const std::uint64_t exception_class = header->unwind_header.exception_class;
    if ((exception_class & gnu_class_mask) != gnu_class) return 0;
    if (exception_class == gnu_dependent_class) {
        return reinterpret_cast<std::uintptr_t>(header->exception_type);
    }
    return reinterpret_cast<std::uintptr_t>(header + 1);
}

// The thrown object that an unwind header belongs to (GCC's throw records
// on Windows carry the unwind header's address).
inline std::uintptr_t thrown_object_of_unwind_header(std::uintptr_t unwind_header) noexcept {
    const auto* unwind = reinterpret_cast<const _Unwind_Exception*>(unwind_header);
    const std::uint64_t exception_class = unwind->exception_class;
    if ((exception_class & gnu_class_mask) != gnu_class) return 0;
    const auto* header = reinterpret_cast<const cxa_exception*>(
        reinterpret_cast<const char*>(unwind) - offsetof(cxa_exception, unwind_header));
    return thrown_object(header);
}

}  // namespace kintral::stacktrace::impl::itanium

extern "C" kintral::stacktrace::impl::itanium::cxa_eh_globals* __cxa_get_globals() noexcept;

namespace kintral::stacktrace::impl::itanium {

// The exception of the calling thread's innermost active handler.
inline handled_exception caught_exception() noexcept {
    const cxa_eh_globals* globals = __cxa_get_globals();
    if (globals == nullptr || globals->caught_exceptions == nullptr) return nothing_handled;
    const std::uintptr_t object = thrown_object(globals->caught_exceptions);
    if (object == 0) return nothing_handled;  // a foreign exception: no object of ours
    return {true, object};
}

}  // namespace kintral::stacktrace::impl::itanium
