// A command line split by the platform's CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include <kintral/process/v2/shell.hpp>
#include <kintral/system/system_error.hpp>

#include "error_site.hpp"

namespace kintral::process::v2 {

shell::~shell() {
    if (arg_list_ != nullptr) LocalFree(arg_list_);
}

const wchar_t* shell::args() const { return line_; }

// An empty text gives one argument, the path of the calling program.
void shell::parse_() {
    arg_list_ = CommandLineToArgvW(line_, &arg_count_);
    if (arg_list_ != nullptr) return;
    arg_count_ = 0;
    const system::error_code code(detail::get_last_error(), KINTRAL_ERROR_SITE("parse_"));
    throw system::system_error(code, "shell::parse");
}

}  // namespace kintral::process::v2
