// Naming addresses of another process: its modules reported in a libdwfl
// session of the caller's (Linux only), named as symbolize names this
// process's own.
#pragma once

#include <elfutils/libdwfl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <kintral/stacktrace/symbols.hpp>

namespace kintral::stacktrace::detail::symbols {

class session_names {
public:
    explicit session_names(Dwfl* session);
    ~session_names();
    session_names(const session_names&) = delete;
    session_names& operator=(const session_names&) = delete;

    // The frames of `pc`: its inlined calls first. A return address is
    // looked up less one, the pc of an interrupted frame (`activation`) as
    // it is.
    void append(std::uint64_t pc, bool activation, std::vector<frame>& out);

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace kintral::stacktrace::detail::symbols
