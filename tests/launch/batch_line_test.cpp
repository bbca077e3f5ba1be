// The command line that runs a batch file under cmd.exe, driven directly.
#include <gtest/gtest.h>

#include "launch/batch_line.hpp"

namespace {

using namespace kintral::process::v2::detail::launch;

TEST(BatchLine, BatchFilesByTheirExtension) {
    // Case does not matter, and neither do dots and blanks after the extension: "x.bat. " still
    // counts as a batch file.
    for (const wchar_t* name : {L"a.bat", L"C:\\x\\A.BAT", L"run.cmd", L"run.CmD", L"x.bat. ", L"x.bat..."}) {
        EXPECT_TRUE(is_batch_file(name));
    }
    // The last extension decides, so a.bat.exe is no batch file.
    for (const wchar_t* name : {L"a.exe", L"bat", L"a.bat.exe", L"a.batx", L""}) EXPECT_FALSE(is_batch_file(name));
}

TEST(BatchLine, ArgumentsQuotedOrRefused) {
    EXPECT_EQ(batch_command_line(L"C:\\w\\cmd.exe", L"C:\\my dir\\s.bat", {L"plain", L"two words", L"", L"a,b", L"x=y", L"back\\"}),
              L"\"C:\\w\\cmd.exe\" /e:ON /v:OFF /d /c \"\"C:\\my dir\\s.bat\" plain \"two words\" \"\" \"a,b\" \"x=y\" back\\\"");
    for (const wchar_t* hostile : {L"a&b", L"\"", L"%x%", L"a|b", L"a<b", L"a>b", L"a^b", L"(", L")", L"!x!", L"a\nb", L"a\rb"}) {
        EXPECT_TRUE(batch_argument_refused(hostile)) << hostile;
        EXPECT_EQ(batch_command_line(L"cmd.exe", L"s.bat", {hostile}), L"");
    }
    EXPECT_TRUE(batch_argument_refused(std::wstring(L"a\0b", 3)));
    // A quoted argument ending in backslashes: doubled before the closing
    // quote, so that the program behind the batch file (%*) gets it whole
    // and the next argument stays its own.
    EXPECT_EQ(batch_command_line(L"cmd.exe", L"s.bat", {L"C:\\dir with space\\", L"y", L"--evil"}),
              L"\"cmd.exe\" /e:ON /v:OFF /d /c \"\"s.bat\" \"C:\\dir with space\\\\\" y --evil\"");
    EXPECT_EQ(batch_command_line(L"cmd.exe", L"s.bat", {L"two \\\\"}),
              L"\"cmd.exe\" /e:ON /v:OFF /d /c \"\"s.bat\" \"two \\\\\\\\\"\"");
    EXPECT_EQ(batch_command_line(L"cmd.exe", L"100%.bat", {}), L"");
}

}  // namespace
