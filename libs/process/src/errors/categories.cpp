#include <kintral/process/v2/error.hpp>
#include <kintral/process/v2/shell.hpp>

namespace kintral::process::v2::error {

namespace {
constinit const detail::utf8_category utf8_category_instance{};
constinit const detail::exit_code_category exit_code_category_instance{};
}  // namespace

const system::error_category& get_utf8_category() { return utf8_category_instance; }
const system::error_category& get_exit_code_category() { return exit_code_category_instance; }

}  // namespace kintral::process::v2::error

namespace kintral::process::v2 {

// A shell's errors are system errors; this names their category.
const system::error_category& get_shell_category() { return system::system_category(); }

}  // namespace kintral::process::v2
