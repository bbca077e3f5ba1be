// Pipe ends on Windows, and the reading of two pipes at once (anonymous
// pipes have no overlapped reads: stderr is read by a thread of its own).
#include <windows.h>

#include <algorithm>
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

namespace {

// One stream read to its end by a thread of its own (a Win32 thread, whose
// blocking read can be called off), into a text of its own, so that a
// reader given up at a deadline leaves the caller's alone.
struct stream_reader {
    pipe_end* end = nullptr;
    std::string text;
    system::error_code ec;
    HANDLE thread = nullptr;

    static DWORD WINAPI read(void* self) {
        auto& r = *static_cast<stream_reader*>(self);
        r.text = r.end->read_all(r.ec);
        return 0;
    }
    // False when no thread could be started: then the stream is read here.
    void start() {
        if (!end->is_open()) return;
        thread = CreateThread(nullptr, 0, read, this, 0, nullptr);
        if (thread == nullptr) read(this);
    }
    bool done_within(DWORD milliseconds) const {
        return thread == nullptr || WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    }
    void finish() {
        if (thread == nullptr) return;
        while (!done_within(0)) {  // a read that a grandchild's end keeps waiting is called off
            CancelSynchronousIo(thread);
            Sleep(1);
        }
        CloseHandle(thread);
        thread = nullptr;
    }
};

}  // namespace

bool read_both(pipe_end& out, pipe_end& err, std::string& out_text, std::string& err_text, system::error_code& ec,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) {
        system::error_code err_ec;
        std::thread err_reader;
        if (err.is_open()) err_reader = std::thread([&] { err_text = err.read_all(err_ec); });
        if (out.is_open()) out_text = out.read_all(ec);
        if (err_reader.joinable()) err_reader.join();
        if (!ec && err_ec) ec = err_ec;
        return true;
    }
    stream_reader readers[2];
    readers[0].end = &out;
    readers[1].end = &err;
    for (stream_reader& r : readers) r.start();
    bool ended = true;
    for (stream_reader& r : readers) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFE));
        if (!r.done_within(wait)) ended = false;
    }
    for (stream_reader& r : readers) r.finish();
    out_text = std::move(readers[0].text);
    err_text = std::move(readers[1].text);
    if (ended) ec = readers[0].ec ? readers[0].ec : readers[1].ec;
    return ended;
}

}  // namespace detail::launch

}  // namespace kintral::process::v2
