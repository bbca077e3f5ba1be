// Exceptions raised through the platform rather than thrown by this program's
// runtime: an access violation, and records shaped like the Visual C++
// runtime's throws. A handler registered last lets each one continue.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

#include "trace_view.hpp"

namespace {

using kintral::test::copy_of;
using kintral::test::current_trace;

constexpr DWORD runtime_throw_code = 0xE06D7363;
constexpr ULONG_PTR runtime_throw_magic = 0x19930520;

constexpr DWORD gcc_throw_code = 0x20474343;
// The parameters of the forged GCC throw records below: only those are let
// continue (GCC's real throws raise the same code and must go on unwinding).
constexpr ULONG_PTR forged_parameters[] = {0x10, 0x1000, ~ULONG_PTR{0} - 8};

bool is_forged(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode != gcc_throw_code || record.NumberParameters != 1) return false;
    for (const ULONG_PTR forged : forged_parameters) {
        if (record.ExceptionInformation[0] == forged) return true;
    }
    return false;
}

LONG CALLBACK continue_raised(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_ACCESS_VIOLATION || code == runtime_throw_code || is_forged(*pointers->ExceptionRecord)) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

class last_handler {
public:
    last_handler() : handle_(AddVectoredExceptionHandler(0, continue_raised)) {}
    ~last_handler() { RemoveVectoredExceptionHandler(handle_); }
    last_handler(const last_handler&) = delete;
    last_handler& operator=(const last_handler&) = delete;

private:
    void* handle_;
};

void raise_runtime_record(DWORD parameter_count, ULONG_PTR magic, ULONG_PTR object) {
    const ULONG_PTR parameters[4] = {magic, object, 0, 0};
    RaiseException(runtime_throw_code, 0, parameter_count, parameters);
}

struct marker {};

// Runs `raise` inside the handler of a real throw and reports whether the
// handler's trace survived it.
template <class Raise>
bool outer_trace_survives(Raise&& raise) {
    try {
        throw marker{};
    } catch (const marker&) {
        const void* const* outer = current_trace();
        EXPECT_NE(outer, nullptr);
        const std::vector<const void*> outer_frames = copy_of(outer);
        raise();
        return current_trace() == outer && copy_of(current_trace()) == outer_frames;
    }
    return false;
}

TEST(CaptureWindows, AccessViolationLeavesTheTableAlone) {
    const last_handler handler;
    EXPECT_TRUE(outer_trace_survives([] { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); }));
}

TEST(CaptureWindows, MalformedRuntimeRecordsAreNotRecorded) {
    const last_handler handler;
    int object = 0;
    const auto address = reinterpret_cast<ULONG_PTR>(&object);
    EXPECT_TRUE(outer_trace_survives([&] { raise_runtime_record(2, runtime_throw_magic, address); }));
    EXPECT_TRUE(outer_trace_survives([&] { raise_runtime_record(5, runtime_throw_magic, address); }));
    EXPECT_TRUE(outer_trace_survives([&] { raise_runtime_record(3, 0x19930521, address); }));
    EXPECT_TRUE(outer_trace_survives([&] { raise_runtime_record(3, runtime_throw_magic, 0); }));  // a rethrow
}

// Anyone can raise GCC's throw code with any parameter: one that points at
// nothing readable is passed over, not followed (the hook sees every
// exception of the process).
TEST(CaptureWindows, ForgedGccThrowRecordsAreNotFollowed) {
    const last_handler handler;
    for (const ULONG_PTR forged : forged_parameters) {
        EXPECT_TRUE(outer_trace_survives([&] { RaiseException(gcc_throw_code, 0, 1, &forged); })) << forged;
    }
}

TEST(CaptureWindows, RuntimeThrowRecordIsRecorded) {
    // No Visual C++ runtime here, so the record counts as thrown outside any
    // handler: it takes slot 0 and the handler's own entry goes.
    const last_handler handler;
    int object = 0;
    const auto address = reinterpret_cast<ULONG_PTR>(&object);
    for (const DWORD parameter_count : {3u, 4u}) {
        EXPECT_FALSE(outer_trace_survives([&] { raise_runtime_record(parameter_count, runtime_throw_magic, address); }));
    }
}

}  // namespace
