// A command line split by the platform's CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include <kintral/process/v2/shell.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/error_site.hpp"

namespace kintral::process::v2 {

shell::~shell() {
    if (arg_list_ != nullptr) LocalFree(arg_list_);
}

const wchar_t* shell::args() const { return line_; }

// An empty text gives one argument, the path of the calling program. A
// text with a NUL inside cannot be a command line: it is refused rather
// than split up to the NUL.
void shell::parse_() {
    if (line_ == text_.c_str() && wcslen(line_) != text_.size()) {
        const system::error_code code(ERROR_INVALID_PARAMETER, system::system_category(),
                                      KINTRAL_ERROR_SITE("parse_"));
        throw system::system_error(code, "shell::parse");
    }
    arg_list_ = CommandLineToArgvW(line_, &arg_count_);
    if (arg_list_ != nullptr) return;
    arg_count_ = 0;
    const system::error_code code(detail::get_last_error(), KINTRAL_ERROR_SITE("parse_"));
    throw system::system_error(code, "shell::parse");
}

}  // namespace kintral::process::v2
