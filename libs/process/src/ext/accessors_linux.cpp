// exe, cwd, cmd and env on Linux: /proc/<pid>/exe, cwd, cmdline and environ,
// read while a pidfd holds the process. The kernel gives the links in
// canonical form already, so they are returned as they stand.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kintral/process/v2/ext.hpp>

#include "../error_site.hpp"
#include "../shell_access.hpp"
#include "proc_reader_linux.hpp"

namespace kintral::process::v2::ext {

namespace {

using detail::ext::proc_entry;
using detail::ext::read_by_handle;
using detail::ext::read_by_pid;

// The kernel's argv: NUL-ended words; a last word that a process rewrote
// without its NUL still counts.
shell shell_of(std::string& cmdline) {
    std::vector<std::string_view> argv;
    std::size_t start = 0;
    while (start < cmdline.size()) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        argv.emplace_back(cmdline.data() + start, end - start);
        start = end + 1;
    }
    return detail::shell_access::from_argv(argv);
}

// The block followed by two zero characters, so that every walk ends inside
// it, whether or not the process left its last entry ended.
env_view view_of(std::string& environ) {
    env_view view;
    view.handle_.reset(new char[environ.size() + 2]);
    std::memcpy(view.handle_.get(), environ.data(), environ.size());
    view.handle_[environ.size()] = '\0';
    view.handle_[environ.size() + 1] = '\0';
    return view;
}

filesystem::path path_of(std::string& link) { return filesystem::path(std::move(link)); }

int read_entry(pid_type pid, proc_entry entry, std::string& data) { return read_by_pid(pid, entry, data); }
int read_entry(native_handle_type handle, proc_entry entry, std::string& data) {
    return read_by_handle(handle, entry, data);
}

// The answer made from what was read, or the read's failure recorded at
// the accessor's site with the empty answer.
template <class Target, class Make>
auto inspect(Target target, proc_entry entry, system::error_code& ec, const kintral::source_location* site,
             Make make) -> decltype(make(std::declval<std::string&>())) {
    std::string data;
    if (const int error = read_entry(target, entry, data)) {
        ec = system::error_code(error, system::system_category(), site);
        return {};
    }
    return make(data);
}

}  // namespace

filesystem::path exe(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::exe, ec, KINTRAL_ERROR_SITE("exe"), path_of);
}
filesystem::path exe(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::exe, ec, KINTRAL_ERROR_SITE("exe"), path_of);
}

filesystem::path cwd(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::cwd, ec, KINTRAL_ERROR_SITE("cwd"), path_of);
}
filesystem::path cwd(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::cwd, ec, KINTRAL_ERROR_SITE("cwd"), path_of);
}

shell cmd(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::cmdline, ec, KINTRAL_ERROR_SITE("cmd"), shell_of);
}
shell cmd(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::cmdline, ec, KINTRAL_ERROR_SITE("cmd"), shell_of);
}

env_view env(pid_type pid, system::error_code& ec) {
    return inspect(pid, proc_entry::environ, ec, KINTRAL_ERROR_SITE("env"), view_of);
}
env_view env(native_handle_type handle, system::error_code& ec) {
    return inspect(handle, proc_entry::environ, ec, KINTRAL_ERROR_SITE("env"), view_of);
}

}  // namespace kintral::process::v2::ext
