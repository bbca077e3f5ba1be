// Symbol visibility for every kintral library: each library exports exactly
// the declarations marked with its own macro and hides everything else.
#pragma once

#if defined(_WIN32)
#define KINTRAL_SYMBOL_EXPORT __declspec(dllexport)
#define KINTRAL_SYMBOL_IMPORT __declspec(dllimport)
#else
#define KINTRAL_SYMBOL_EXPORT __attribute__((visibility("default")))
#define KINTRAL_SYMBOL_IMPORT __attribute__((visibility("default")))
#endif
