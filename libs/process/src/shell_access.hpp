// How the library builds shells beyond the public constructor.
#pragma once

#include <cstddef>

#include <kintral/process/v2/shell.hpp>

namespace kintral::process::v2::detail {

struct shell_access {
#if !defined(_WIN32)
    // A shell holding exactly the NUL-ended words of `block` (a last word
    // without its NUL included), without splitting anything again. Its
    // text, the words joined with POSIX quoting, is made when args() first
    // asks for it.
    static shell from_argv_block(const char* block, std::size_t size);
    // The same, taking over a malloc'd `block` whose words lie `room`
    // bytes in, with at least one byte free after them: the pointers go
    // into the room when they fit, else the words are copied.
    static shell adopt_argv_block(char* block, std::size_t room, std::size_t size);
#endif
};

}  // namespace kintral::process::v2::detail
