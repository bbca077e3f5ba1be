// The filesystem operations that kintral_process needs, over std::filesystem.
#include <cwchar>
#include <filesystem>
#include <system_error>

#include <kintral/filesystem/path.hpp>
#include <kintral/system/system_error.hpp>

namespace kintral::filesystem {

namespace {

// std::filesystem reports errno values in the generic category and the
// platform's own codes in the system category; each keeps its meaning here.
system::error_code from_std(const std::error_code& code) noexcept {
    if (code.category() == std::generic_category()) return {code.value(), system::generic_category()};
    if (code.category() == std::system_category()) return {code.value(), system::system_category()};
    return system::error_code(code);
}

// Stores a failure where the caller asked for it, or throws it.
path fail(const std::error_code& code, system::error_code* ec, const char* operation) {
    if (ec == nullptr) throw system::system_error(from_std(code), operation);
    *ec = from_std(code);
    return {};
}

}  // namespace

void path_traits::convert(const char* from, const char* from_end, path::string_type& to,
                          const codecvt_type* cvt) {
    if (from == from_end) return;
#if defined(_WIN32)
    if (cvt != nullptr) {
        std::mbstate_t state{};
        std::wstring wide(static_cast<std::size_t>(from_end - from), L'\0');
        const char* from_next = from;
        wchar_t* to_next = wide.data();
        cvt->in(state, from, from_end, from_next, wide.data(), wide.data() + wide.size(), to_next);
        to.append(wide.data(), to_next);
        return;
    }
    // The process's narrow encoding, as std::filesystem reads narrow paths.
    to += std::filesystem::path(std::string(from, from_end)).native();
#else
    (void)cvt;
    to.append(from, from_end);
#endif
}

path detail::current_path(system::error_code* ec) {
    std::error_code code;
    std::filesystem::path here = std::filesystem::current_path(code);
    if (code) return fail(code, ec, "current_path");
    return path(here);
}

path detail::canonical_v3(const path& p, const path& base, system::error_code* ec) {
    std::filesystem::path absolute = p.std_path();
    if (!absolute.is_absolute()) absolute = base.std_path() / absolute;
    std::error_code code;
    std::filesystem::path resolved = std::filesystem::canonical(absolute, code);
    if (code) return fail(code, ec, "canonical");
    return path(resolved);
}

}  // namespace kintral::filesystem
