// The command line that runs a batch file under cmd.exe. cmd.exe reads it
// by its own rules (%variables%, ^ escapes, & | < > ( ) and ! are live even
// inside quotes in places), so the only arguments written are those it can
// only read as text; the others are refused. Plain functions, for the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kintral::process::v2::detail::launch {

// True for a program that Windows runs through cmd.exe (".bat", ".cmd", in any case).
bool is_batch_file(std::wstring_view program);

// True when cmd.exe could read `argument` as more than text.
bool batch_argument_refused(std::wstring_view argument);

// `cmd.exe /e:ON /v:OFF /d /c ""script" arg ..."`, each argument quoted when it
// holds a separator (space, tab, comma, semicolon, equals) or is empty;
// empty when the script or an argument is refused.
std::wstring batch_command_line(std::wstring_view cmd_path, std::wstring_view script,
                                const std::vector<std::wstring>& arguments);

}  // namespace kintral::process::v2::detail::launch
