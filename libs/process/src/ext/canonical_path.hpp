// Paths that exe and cwd return: canonical, resolved against the calling
// process's current directory.
#pragma once

#include <kintral/filesystem/path.hpp>

namespace kintral::process::v2::detail::ext {

// The empty path of a failed accessor, made by the path library from empty
// narrow text.
inline filesystem::path empty_path() {
    filesystem::path path;
    const char* nothing = "";
    filesystem::path_traits::convert(nothing, nothing, path.text(), nullptr);
    return path;
}

// Decides on this call's own steps: a failure that the caller's code held
// before the call does not turn a resolved path into an empty one. A
// failure is copied into `ec`; a success leaves it as it was.
inline filesystem::path canonicalise(const filesystem::path& path, system::error_code& ec) {
    system::error_code own;
    const filesystem::path base = filesystem::detail::current_path(&own);
    if (own) {
        ec = own;
        return {};
    }
    filesystem::path resolved = filesystem::detail::canonical_v3(path, base, &own);
    if (own) ec = own;
    return resolved;
}

}  // namespace kintral::process::v2::detail::ext
