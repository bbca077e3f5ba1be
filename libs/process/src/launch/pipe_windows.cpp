// Pipe ends on Windows, and the reading of two pipes at once (anonymous
// pipes have no overlapped reads: stderr is read by a thread of its own).
#include <windows.h>

#include <thread>

#include "errors/error_site.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2 {

void pipe_end::close() noexcept {
    if (is_open()) CloseHandle(handle_);
    handle_ = invalid_file();
}

std::size_t pipe_end::read_some(void* buffer, std::size_t size, system::error_code& ec) {
    ec.clear();
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handle_, buffer, wanted, &count, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer has gone: the end of the stream
        KINTRAL_RECORD_LAST_ERROR(ec, "read_some");
        return 0;
    }
    return count;
}

void pipe_end::write_all(std::string_view data, system::error_code& ec) {
    ec.clear();
    while (!data.empty()) {
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!WriteFile(handle_, data.data(), wanted, &count, nullptr)) {
            KINTRAL_RECORD_LAST_ERROR(ec, "write_all");
            return;
        }
        data.remove_prefix(count);
    }
}

namespace detail::launch {

void read_both(pipe_end& out, pipe_end& err, std::string& out_text, std::string& err_text, system::error_code& ec) {
    system::error_code err_ec;
    std::thread err_reader;
    if (err.is_open()) err_reader = std::thread([&] { err_text = err.read_all(err_ec); });
    if (out.is_open()) out_text = out.read_all(ec);
    if (err_reader.joinable()) err_reader.join();
    if (!ec && err_ec) ec = err_ec;
}

}  // namespace detail::launch

}  // namespace kintral::process::v2
