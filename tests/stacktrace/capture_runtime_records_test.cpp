// Runtime throw records (0xE06D7363) raised through the platform, with a
// stand-in runtime telling which exception is being handled: the table's
// behaviour end to end through the real vectored handler.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

#include "trace_view.hpp"

extern "C" __declspec(dllimport) void kintral_test_set_current_exception(const EXCEPTION_RECORD* record);

namespace {

using kintral::test::copy_of;

constexpr DWORD runtime_throw_code = 0xE06D7363;
constexpr ULONG_PTR runtime_throw_magic = 0x19930520;

LONG CALLBACK continue_runtime_records(EXCEPTION_POINTERS* pointers) {
    return pointers->ExceptionRecord->ExceptionCode == runtime_throw_code ? EXCEPTION_CONTINUE_EXECUTION
                                                                          : EXCEPTION_CONTINUE_SEARCH;
}

// One thrown object and the record a runtime would keep for it while handling it.
struct thrown {
    int object = 0;
    EXCEPTION_RECORD record{};

    thrown() {
        record.ExceptionCode = runtime_throw_code;
        record.NumberParameters = 3;
        record.ExceptionInformation[0] = runtime_throw_magic;
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&object);
    }
    void raise() const { raise_object(record.ExceptionInformation[1]); }
    static void raise_object(ULONG_PTR object) {
        const ULONG_PTR parameters[3] = {runtime_throw_magic, object, 0};
        RaiseException(runtime_throw_code, 0, 3, parameters);
    }
};

class RuntimeRecords : public testing::Test {
protected:
    void SetUp() override { handler_ = AddVectoredExceptionHandler(0, continue_runtime_records); }
    void TearDown() override {
        kintral_test_set_current_exception(nullptr);
        RemoveVectoredExceptionHandler(handler_);
    }

    // The trace the library hands out while `handled` is being handled.
    static const void* const* trace_while_handling(const thrown* handled) {
        kintral_test_set_current_exception(handled != nullptr ? &handled->record : nullptr);
        return static_cast<const void* const*>(kintral_stacktrace_impl_current_exception_stacktrace());
    }
    static void raise_while_handling(const thrown& exception, const thrown* handled) {
        kintral_test_set_current_exception(handled != nullptr ? &handled->record : nullptr);
        exception.raise();
    }

private:
    void* handler_ = nullptr;
};

TEST_F(RuntimeRecords, WorkedSequence) {
    thrown e1, e2, e3, e4, e5;
    raise_while_handling(e1, nullptr);
    const void* const* e1_trace = trace_while_handling(&e1);
    ASSERT_NE(e1_trace, nullptr);
    EXPECT_EQ(trace_while_handling(nullptr), nullptr);  // outside any handler

    raise_while_handling(e2, &e1);
    const void* const* e2_trace = trace_while_handling(&e2);
    ASSERT_NE(e2_trace, nullptr);
    EXPECT_NE(e2_trace, e1_trace);
    raise_while_handling(e3, &e2);
    ASSERT_NE(trace_while_handling(&e3), nullptr);

    raise_while_handling(e4, &e1);  // back in e1's handler: e2 and e3 are cut off
    EXPECT_EQ(trace_while_handling(&e4), e2_trace);  // e2's buffer, reused
    EXPECT_EQ(trace_while_handling(&e2), nullptr);
    EXPECT_EQ(trace_while_handling(&e3), nullptr);
    EXPECT_EQ(trace_while_handling(&e1), e1_trace);

    raise_while_handling(e5, nullptr);  // all handlers over
    EXPECT_EQ(trace_while_handling(&e5), e1_trace);  // entry 0's buffer, reused
    EXPECT_EQ(trace_while_handling(&e1), nullptr);
    EXPECT_EQ(trace_while_handling(&e4), nullptr);
}

TEST_F(RuntimeRecords, RethrowLeavesTheTableUnchanged) {
    thrown e1;
    raise_while_handling(e1, nullptr);
    const void* const* trace = trace_while_handling(&e1);
    const std::vector<const void*> frames = copy_of(trace);
    ASSERT_FALSE(frames.empty());

    raise_while_handling(e1, &e1);  // the handled object thrown again
    kintral_test_set_current_exception(&e1.record);
    thrown::raise_object(0);  // "throw;"
    EXPECT_EQ(trace_while_handling(&e1), trace);
    EXPECT_EQ(copy_of(trace_while_handling(&e1)), frames);
}

TEST_F(RuntimeRecords, SwitchedOffRecordsNothing) {
    thrown e1, e2;
    raise_while_handling(e1, nullptr);
    const void* const* trace = trace_while_handling(&e1);
    bool& capture = *kintral_stacktrace_impl_ref_capture_stacktraces_at_throw();
    capture = false;
    raise_while_handling(e2, nullptr);
    capture = true;
    EXPECT_EQ(trace_while_handling(&e2), nullptr);
    EXPECT_EQ(trace_while_handling(&e1), trace);
}

}  // namespace
