/*
 * Turns a report's addresses into symbol text, and the exception being handled into a terminate
 * report's first line. The two jobs share no state. Both build strings and can throw, so a caller
 * in a noexcept path has to catch.
 */
#include "crash_names.hpp"

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <vector>

#include "crash_text.hpp"

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::crash {

std::string named_frames(const void* const* addresses, unsigned count, bool first_is_fault) {
    std::vector<const void*> asked(addresses, addresses + count);
    // symbolize looks each address up less one: the fault's pc plus one is the pc.
    if (first_is_fault && count > 0) asked[0] = static_cast<const char*>(asked[0]) + 1;
    // One address can yield several frames, inlined calls first, so the result may be longer than
    // the input.
    std::vector<frame> named = symbolize(asked.data(), asked.size());
    if (first_is_fault && count > 0) {
        for (frame& f : named) {  // the fault's own frames: its inlined calls, then it
            f.address = addresses[0];
            // Undoes the extra one: a pc at module offset 0x20 was asked as 0x21, so 0x21 - 1
            // gives 0x20. Without a module the offset is the address itself.
            f.offset = f.module.empty() ? reinterpret_cast<std::uintptr_t>(f.address) : f.offset - 1;
            if (!f.inlined) break;
        }
    }
    return to_string(named);
}

namespace {

std::string demangled(const std::type_info* type) {
    if (type == nullptr) return {};
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // A name that can't be demangled is kept in its mangled form.
    std::string text = status == 0 && name != nullptr ? name : type->name();
    std::free(name);
    return text;
}

}  // namespace

std::string terminate_line() {
    const std::exception_ptr current = std::current_exception();
    std::string type;
    std::string what;
    bool has_what = false;
    if (current) {
        type = demangled(abi::__cxa_current_exception_type());
        try {
            // Rethrowing lets the catch clauses test the type; other types leave has_what false.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
            has_what = true;
        } catch (...) {
        }
    }
    line_buffer line;
    terminate_header(line, current != nullptr, type, has_what, what);
    return std::string(line.view());
}

}  // namespace kintral::stacktrace::crash
