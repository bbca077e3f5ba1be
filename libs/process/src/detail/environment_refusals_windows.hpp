// The platform calls of the calling process's environment, with what they
// must not be handed refused first, as the platform refuses a bad
// parameter (ERROR_INVALID_PARAMETER, 87, in the thread's last error):
// - a key or value that a caller's text with a NUL inside made null (see
//   cstring_ref.hpp): a null value would remove the variable;
// - a key that holds "=" after its first character, for get as set refuses
//   it (the platform might otherwise read "X=Y" as part of X's entry).
#pragma once

#include <windows.h>

namespace kintral::process::v2::environment::detail {

template <class Char>
bool refuse_key(const Char* key) noexcept {
    bool refused = key == nullptr;
    for (const Char* c = key == nullptr || *key == 0 ? key : key + 1; !refused && *c != 0; ++c) refused = *c == Char('=');
    if (refused) SetLastError(ERROR_INVALID_PARAMETER);
    return refused;
}

inline DWORD get_variable(const wchar_t* key, wchar_t* buffer, DWORD size) {
    return refuse_key(key) ? 0 : GetEnvironmentVariableW(key, buffer, size);
}
inline DWORD get_variable(const char* key, char* buffer, DWORD size) {
    return refuse_key(key) ? 0 : GetEnvironmentVariableA(key, buffer, size);
}

inline BOOL set_variable(const wchar_t* key, const wchar_t* value) {
    if (key == nullptr || value == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetEnvironmentVariableW(key, value);
}
inline BOOL set_variable(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetEnvironmentVariableA(key, value);
}

inline BOOL unset_variable(const wchar_t* key) {
    if (key == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetEnvironmentVariableW(key, nullptr);
}
inline BOOL unset_variable(const char* key) {
    if (key == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetEnvironmentVariableA(key, nullptr);
}

}  // namespace kintral::process::v2::environment::detail
