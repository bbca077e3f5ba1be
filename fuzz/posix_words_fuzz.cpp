// Fuzz target: the POSIX word split of a caller's text. Any bytes split or
// are refused without reading outside them; words that split join into a
// text that splits back into exactly those words (the round trip the shell
// of another process's command line relies on).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/posix_words.hpp"

namespace words = kintral::process::v2::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> split;
    if (!words::split_posix_words(text, split)) return 0;
    const std::string joined = words::join_posix_quoted(split);
    std::vector<std::string> again;
    if (!words::split_posix_words(joined, again) || again != split) std::abort();
    // Any words at all, NULs and quotes included, survive the round trip.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < size; at += 7) pieces.emplace_back(text.substr(at, 7));
    std::vector<std::string> back;
    if (!words::split_posix_words(words::join_posix_quoted(pieces), back) || back != pieces) std::abort();
    return 0;
}
