// A stand-in for the Visual C++ runtime DLL (vcruntime140.dll): only its
// __current_exception, whose slot the tests set themselves, so that they can
// say which exception the thread is "handling" when they raise runtime
// throw records.
#include <windows.h>

namespace {
void* current_exception_slot = nullptr;
}

extern "C" __declspec(dllexport) void** __current_exception() { return &current_exception_slot; }

extern "C" __declspec(dllexport) void kintral_test_set_current_exception(const EXCEPTION_RECORD* record) {
    current_exception_slot = const_cast<EXCEPTION_RECORD*>(record);
}
