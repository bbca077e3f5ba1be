// What the inspection accessors share on every platform: the throwing forms
// and the walk of an environment copy.
#include <kintral/process/v2/ext.hpp>

#include "environment/environment_block.hpp"
#include "errors/throw_on_error.hpp"

namespace kintral::process::v2 {

filesystem::path ext::exe(pid_type pid) {
    return detail::throw_on_error("exe", [&](system::error_code& ec) { return exe(pid, ec); });
}
filesystem::path ext::exe(native_handle_type handle) {
    return detail::throw_on_error("exe", [&](system::error_code& ec) { return exe(handle, ec); });
}
filesystem::path ext::cwd(pid_type pid) {
    return detail::throw_on_error("cwd", [&](system::error_code& ec) { return cwd(pid, ec); });
}
filesystem::path ext::cwd(native_handle_type handle) {
    return detail::throw_on_error("cwd", [&](system::error_code& ec) { return cwd(handle, ec); });
}
shell ext::cmd(pid_type pid) {
    return detail::throw_on_error("cmd", [&](system::error_code& ec) { return cmd(pid, ec); });
}
shell ext::cmd(native_handle_type handle) {
    return detail::throw_on_error("cmd", [&](system::error_code& ec) { return cmd(handle, ec); });
}
ext::env_view ext::env(pid_type pid) {
    return detail::throw_on_error("env", [&](system::error_code& ec) { return env(pid, ec); });
}
ext::env_view ext::env(native_handle_type handle) {
    return detail::throw_on_error("env", [&](system::error_code& ec) { return env(handle, ec); });
}

namespace detail::ext {

void native_env_handle_deleter::operator()(env_char* block) const { delete[] block; }

// Copies end with two zero characters, so the search stays inside them.
env_char* find_end(env_char* position) { return const_cast<env_char*>(block_end<env_char>(position)); }

const env_char* dereference(env_char* position) { return position; }

#if !defined(_WIN32)
// Windows has this routine under its second name, for its own block.
env_char* next(env_char* position) { return const_cast<env_char*>(next_entry<env_char>(position)); }
#endif

}  // namespace detail::ext

}  // namespace kintral::process::v2
