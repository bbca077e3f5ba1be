// Inspecting other processes: executable, current directory, command line,
// environment and what each is doing (stats), each by process id or by native handle, in a throwing
// form and a form that reports through an error_code.
//
// Failures that callers meet: the process does not exist or has ended
// (Windows: ERROR_INVALID_PARAMETER 87 from the open, ERROR_PARTIAL_COPY
// 299 from a read; Linux: ESRCH), and access is refused (Windows:
// ERROR_ACCESS_DENIED 5; Linux: EACCES or EPERM). On Linux an answer by pid
// never describes a later process that reused the id: the process is held
// by a pidfd while it is read and confirmed alive afterwards.
#pragma once

#include <kintral/process/v2/ext/cmd.hpp>
#include <kintral/process/v2/ext/cwd.hpp>
#include <kintral/process/v2/ext/env.hpp>
#include <kintral/process/v2/ext/exe.hpp>
#include <kintral/process/v2/ext/proc_info.hpp>
#include <kintral/process/v2/ext/stats.hpp>
