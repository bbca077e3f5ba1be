/*
 * Marks declarations as exported when KINTRAL_PROCESS_BUILDING is defined, as imported otherwise.
 */
#pragma once

#include <kintral/config.hpp>

#if defined(KINTRAL_PROCESS_BUILDING)
#define KINTRAL_PROCESS_DECL KINTRAL_SYMBOL_EXPORT
#else
#define KINTRAL_PROCESS_DECL KINTRAL_SYMBOL_IMPORT
#endif
