// The collection's path type and the few filesystem operations that the
// process library imports: the current directory and the canonical form of
// a path. Paths hold the platform's native text: UTF-16 on Windows, bytes
// on Linux.
//
//   kintral::system::error_code ec;
//   auto here = kintral::filesystem::detail::current_path(&ec);
//   auto real = kintral::filesystem::detail::canonical_v3("../bin", here, &ec);
//
// Given an error_code, an operation stores its failure there and returns an
// empty path; given null, it throws kintral::system::system_error instead.
// A success leaves the code as it was.
#pragma once

#include <filesystem>
#include <locale>
#include <string>
#include <utility>

#include <kintral/filesystem/export.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::filesystem {

class path {
public:
#if defined(_WIN32)
    using value_type = wchar_t;
#else
    using value_type = char;
#endif
    using string_type = std::basic_string<value_type>;

    path() = default;
    path(string_type text) : text_(std::move(text)) {}
    path(const value_type* text) : text_(text) {}
    explicit path(const std::filesystem::path& other) : text_(other.native()) {}

    const string_type& native() const noexcept { return text_; }
    const value_type* c_str() const noexcept { return text_.c_str(); }
    bool empty() const noexcept { return text_.empty(); }
    // The text as UTF-8 (Windows converts; Linux hands back the bytes).
    std::string string() const {
        const std::u8string utf8 = std::filesystem::path(text_).u8string();
        return std::string(utf8.begin(), utf8.end());
    }
    std::filesystem::path std_path() const { return std::filesystem::path(text_); }

    // The raw text, for the conversion routine that appends to it.
    string_type& text() noexcept { return text_; }

    friend bool operator==(const path& a, const path& b) noexcept { return a.text_ == b.text_; }

private:
    string_type text_;
};

namespace path_traits {

using codecvt_type = std::codecvt<wchar_t, char, std::mbstate_t>;

// Appends the narrow range [from, from_end) to `to`: converted from the
// process's narrow encoding where paths are wide, copied where they are not.
// `cvt` may name a facet to convert with; null means the default one.
KINTRAL_FILESYSTEM_DECL void convert(const char* from, const char* from_end, path::string_type& to,
                                     const codecvt_type* cvt = nullptr);

}  // namespace path_traits

namespace detail {

// The calling process's current directory.
KINTRAL_FILESYSTEM_DECL path current_path(system::error_code* ec);
// The absolute form of `p` (resolved against `base` when relative) with
// every ".", ".." and symbolic link resolved. The path must exist.
KINTRAL_FILESYSTEM_DECL path canonical_v3(const path& p, const path& base, system::error_code* ec);

}  // namespace detail

}  // namespace kintral::filesystem
