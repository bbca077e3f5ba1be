// exe, cwd, cmd and env on Linux: /proc/<pid>/exe, cwd, cmdline and environ,
// each read whole in one system call (see proc_reader_linux.hpp). The kernel
// gives the links in canonical form already, so they are returned as they
// stand.
#include <cstring>
#include <string>

#include <kintral/process/v2/ext.hpp>

#include "errors/error_site.hpp"
#include "shell_access.hpp"
#include "proc_reader_linux.hpp"

namespace kintral::process::v2::ext {

namespace {

using detail::ext::proc_buffer;
using detail::ext::proc_entry;
using detail::ext::read_by_handle;
using detail::ext::read_by_pid;

// The kernel's argv: NUL-ended words; a last word that a process rewrote
// without its NUL still counts.
// A large one is taken over with its block, which has room for the
// pointers in front.
shell shell_of(proc_buffer& cmdline) {
    const std::size_t size = cmdline.size();
    std::size_t room = 0;
    if (char* block = cmdline.release_block(room)) return detail::shell_access::adopt_argv_block(block, room, size);
    return detail::shell_access::from_argv_block(cmdline.data(), size);
}

// The block's entries, each ended by a zero character, then one more, so
// that every walk ends inside it, whether or not the process left its last
// entry ended. An empty entry (execve allows one) holds no variable and is
// left out: kept, it would end the walk there and hide every entry after it.
env_view view_of(proc_buffer& environ) {
    env_view view;
    view.handle_.reset(new char[environ.size() + 2]);
    char* out = view.handle_.get();
    const char* in = environ.data();
    const char* const end = in + environ.size();
    while (in < end) {
        const char* entry_end = static_cast<const char*>(std::memchr(in, '\0', static_cast<std::size_t>(end - in)));
        if (entry_end == nullptr) entry_end = end;
        const auto length = static_cast<std::size_t>(entry_end - in);
        if (length != 0) {
            std::memcpy(out, in, length);
            out += length;
            *out++ = '\0';
        }
        in = entry_end + 1;
    }
    *out++ = '\0';
    *out = '\0';
    return view;
}

filesystem::path path_of(proc_buffer& link) { return filesystem::path(std::string(link.data(), link.size())); }

int read_entry(pid_type pid, proc_entry entry, proc_buffer& buffer) { return read_by_pid(pid, entry, buffer); }
int read_entry(native_handle_type handle, proc_entry entry, proc_buffer& buffer) {
    return read_by_handle(handle, entry, buffer);
}

// The answer made from what was read, or the read's failure recorded at
// the accessor's site with the empty answer.
template <class Target, class Make>
auto inspect(Target target, proc_entry entry, system::error_code& ec, const kintral::source_location* site,
             Make make) -> decltype(make(std::declval<proc_buffer&>())) {
    proc_buffer buffer;
    if (const int error = read_entry(target, entry, buffer)) {
        ec = system::error_code(error, system::system_category(), site);
        return {};
    }
    return make(buffer);
}

}  // namespace

filesystem::path exe(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::executable, ec, KINTRAL_ERROR_SITE("exe"), path_of);
}
filesystem::path exe(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::executable, ec, KINTRAL_ERROR_SITE("exe"), path_of);
}

filesystem::path cwd(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::directory, ec, KINTRAL_ERROR_SITE("cwd"), path_of);
}
filesystem::path cwd(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::directory, ec, KINTRAL_ERROR_SITE("cwd"), path_of);
}

shell cmd(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::command_line, ec, KINTRAL_ERROR_SITE("cmd"), shell_of);
}
shell cmd(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::command_line, ec, KINTRAL_ERROR_SITE("cmd"), shell_of);
}

env_view env(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::environment, ec, KINTRAL_ERROR_SITE("env"), view_of);
}
env_view env(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::environment, ec, KINTRAL_ERROR_SITE("env"), view_of);
}

}  // namespace kintral::process::v2::ext
