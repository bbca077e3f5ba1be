// Another process's environment, as a private copy of its block.
//
//   auto view = kintral::process::v2::ext::env(pid);      // throws on failure
//   for (auto entry : view) ...                            // "NAME=value", in block order
//
// Windows: the UTF-16 block read from the process's memory. Linux: the bytes
// of /proc/<pid>/environ, as the process started with them (later changes
// that a process makes to its own environment are not seen there), read in
// one system call; as for cmd, a process caught in the middle of exec fails
// with EAGAIN after some 15 ms of trying. A view is a copy: the process may
// change or end meanwhile. An empty view (the result of a failure) walks no
// entries.
#pragma once

#include <iterator>
#include <memory>
#include <string_view>

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::process::v2 {

namespace detail::ext {

#if defined(_WIN32)
using env_char = wchar_t;
#else
using env_char = char;
#endif

struct native_env_handle_deleter {
    KINTRAL_PROCESS_DECL void operator()(env_char* block) const;
};

// The walk of a block: the position of the block's final NUL; the entry
// after the one at a position; the entry at a position.
KINTRAL_PROCESS_DECL env_char* find_end(env_char* position);
KINTRAL_PROCESS_DECL env_char* next(env_char* position);
KINTRAL_PROCESS_DECL const env_char* dereference(env_char* position);

}  // namespace detail::ext

namespace ext {

struct env_view {
    using char_type = detail::ext::env_char;
    using value_type = std::basic_string_view<char_type>;

    std::unique_ptr<char_type[], detail::ext::native_env_handle_deleter> handle_;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = env_view::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        iterator() = default;
        explicit iterator(char_type* position) noexcept : position_(position) {}
        value_type operator*() const { return detail::ext::dereference(position_); }
        iterator& operator++() {
            position_ = detail::ext::next(position_);
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.position_ == b.position_;
        }

    private:
        char_type* position_ = nullptr;
    };

    // A block without entries ("\0\0") walks none, like a view holding null.
    iterator begin() const { return has_entries() ? iterator(handle_.get()) : end(); }
    iterator end() const {
        return has_entries() ? iterator(detail::ext::find_end(handle_.get())) : iterator(handle_.get());
    }
    bool empty() const noexcept { return !has_entries(); }

private:
    bool has_entries() const noexcept { return handle_ && handle_[0] != char_type(0); }

public:
};

KINTRAL_PROCESS_DECL env_view env(pid_type pid);
KINTRAL_PROCESS_DECL env_view env(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL env_view env(native_handle_type handle);
KINTRAL_PROCESS_DECL env_view env(native_handle_type handle, system::error_code& ec);

}  // namespace ext

}  // namespace kintral::process::v2
