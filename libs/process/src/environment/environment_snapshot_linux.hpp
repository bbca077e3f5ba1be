// The calling process's environment copied under the library's environment
// lock, for a child's launch.
#pragma once

#include <string>
#include <vector>

namespace kintral::process::v2::detail {

std::vector<std::string> environment_snapshot();

}  // namespace kintral::process::v2::detail
