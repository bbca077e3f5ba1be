/*
 * Turns two errno values, EMEDIUMTYPE and EXDEV, into advice on mounting /proc, and gives null for
 * every other code.
 */
#include <cerrno>

#include "hint.hpp"

namespace kintral::proc_tool {

const char* hint_for(const system::error_code& code) noexcept {
    // The category is compared too, since another category may use the same number for something
    // else.
    if (code.category() == system::system_category() && code.value() == EMEDIUMTYPE) {
        return "/proc is not the kernel's process file system; mount it with 'mount -t proc proc /proc'";
    }
    if (code.category() == system::system_category() && code.value() == EXDEV) {
        return "/proc belongs to another pid namespace (unshared without --mount-proc); mount this "
               "namespace's with 'mount -t proc proc /proc'";
    }
    return nullptr;
}

}  // namespace kintral::proc_tool
