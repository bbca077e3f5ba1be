#pragma once

#if defined(_WIN32)
#include <kintral/system/detail/system_message_windows.hpp>
#else
#include <kintral/system/detail/system_message_posix.hpp>
#endif
