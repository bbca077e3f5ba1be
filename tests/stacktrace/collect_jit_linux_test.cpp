// Code that a JIT writes and registers with __register_frame, then
// deregisters and writes again at the same address under another rule: the
// walk must follow the new rule, as the platform's unwinder does.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <kintral/stacktrace/this_thread_frames.hpp>

extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace {

using kintral::stacktrace::detail::this_thread_frames;

// sub $frame, %rsp; call *%rdi; add $frame, %rsp; ret
constexpr std::size_t return_offset = 6;  // the call's return address
std::vector<unsigned char> calling_code(unsigned char frame) {
    return {0x48, 0x83, 0xEC, frame, 0xFF, 0xD7, 0x48, 0x83, 0xC4, frame, 0xC3};
}

void append_u32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void append_u64(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void pad_and_set_length(std::vector<unsigned char>& out, std::size_t start) {
    while ((out.size() - start) % 8 != 0) out.push_back(0);  // DW_CFA_nop
    const auto length = static_cast<std::uint32_t>(out.size() - start - 4);
    std::memcpy(out.data() + start, &length, 4);
}

// One CIE and one FDE for the code at `code` of `size` bytes whose frame
// is `frame` bytes below its return address after the first instruction;
// then the terminating zero.
std::vector<unsigned char> eh_frame_for(std::uintptr_t code, std::size_t size, unsigned char frame) {
    std::vector<unsigned char> out;
    const std::size_t cie = out.size();
    append_u32(out, 0);  // length, set below
    append_u32(out, 0);  // CIE id
    out.insert(out.end(), {1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x00});  // absolute pointers
    out.insert(out.end(), {0x0C, 7, 8, 0x90, 1});  // CFA = rsp + 8; return address at CFA - 8
    pad_and_set_length(out, cie);
    const std::size_t fde = out.size();
    append_u32(out, 0);
    append_u32(out, static_cast<std::uint32_t>(out.size() - cie));  // back to the CIE
    append_u64(out, code);
    append_u64(out, size);
    out.push_back(0);                                                                  // no augmentation data
    out.insert(out.end(), {0x44, 0x0E, static_cast<unsigned char>(frame + 8)});  // after the sub: CFA = rsp + frame + 8
    pad_and_set_length(out, fde);
    append_u32(out, 0);
    return out;
}

std::vector<const void*> ours;
std::vector<const void*> reference;

_Unwind_Reason_Code add_frame(_Unwind_Context* context, void*) {
    reference.push_back(reinterpret_cast<const void*>(_Unwind_GetIP(context)));
    return reference.size() < 64 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Called from the JIT's code: both walks, from here.
__attribute__((noinline)) void walk_both() {
    const void* frames[64];
    const unsigned count = this_thread_frames::collect(frames, 64, 0);
    ours.assign(frames, frames + count);
    reference.clear();
    _Unwind_Backtrace(add_frame, nullptr);
}

// The frames after the JIT's, as a walk gives them: four of them, or fewer
// where the walk ended.
std::vector<const void*> frames_after(const std::vector<const void*>& frames, std::uintptr_t jit_return) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == jit_return) {
            return {frames.begin() + static_cast<std::ptrdiff_t>(i), frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), i + 5))};
        }
    }
    return {};
}

class jit_page {
public:
    jit_page() : page_(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~jit_page() {
        if (page_ != MAP_FAILED) ::munmap(page_, 4096);
    }
    jit_page(const jit_page&) = delete;
    jit_page& operator=(const jit_page&) = delete;

    bool write(const std::vector<unsigned char>& code) {
        if (page_ == MAP_FAILED || ::mprotect(page_, 4096, PROT_READ | PROT_WRITE) != 0) return false;
        std::memcpy(page_, code.data(), code.size());
        return ::mprotect(page_, 4096, PROT_READ | PROT_EXEC) == 0;
    }
    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(page_); }
    void call(void (*callee)()) const { reinterpret_cast<void (*)(void (*)())>(page_)(callee); }

private:
    void* page_;
};

TEST(CollectJit, CodeRegisteredAgainAtTheSameAddressIsWalkedByItsNewRule) {
    jit_page page;
    for (const unsigned char frame : {8, 40, 8}) {
        SCOPED_TRACE(frame);
        const std::vector<unsigned char> code = calling_code(frame);
        ASSERT_TRUE(page.write(code));
        std::vector<unsigned char> tables = eh_frame_for(page.address(), code.size(), frame);
        __register_frame(tables.data());
        for (int repeat = 0; repeat < 2; ++repeat) {  // the second walk may come from a cache
            page.call(walk_both);
            const std::vector<const void*> expected = frames_after(reference, page.address() + return_offset);
            ASSERT_GE(expected.size(), 3u) << "the platform's unwinder did not walk through the code";
            EXPECT_EQ(frames_after(ours, page.address() + return_offset), expected);
        }
        __deregister_frame(tables.data());
    }
}

}  // namespace
