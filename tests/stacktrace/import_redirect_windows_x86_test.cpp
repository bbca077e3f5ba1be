// The redirect of the C++ runtime's import of _Unwind_RaiseException that
// the x86 capture library places at load: it must keep the import page's
// protection, leave another hooker that came after it in place, and let
// threads throw while it comes and goes.
#include <gtest/gtest.h>

#include <windows.h>
#include <unwind.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/import_redirect_windows.hpp"

namespace {

using kintral::stacktrace::impl::import_redirect;
using raise_function = _Unwind_Reason_Code (*)(_Unwind_Exception*);

constexpr const char* raise_name = "_Unwind_RaiseException";

HMODULE runtime() { return GetModuleHandleW(L"libstdc++-6.dll"); }

DWORD protection_of(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

// A throw made inside the runtime DLL, which raises it through its import.
bool runtime_throw_is_caught() {
    try {
        std::vector<int> empty;
        (void)empty.at(1);
    } catch (const std::out_of_range&) {
        return true;
    }
    return false;
}

// Where our hook goes on: the runtime's own raise, as the redirect found it.
std::atomic<const void*> our_original{nullptr};
std::atomic<int> our_calls{0};
_Unwind_Reason_Code our_hook(_Unwind_Exception* header) {
    ++our_calls;
    return reinterpret_cast<raise_function>(const_cast<void*>(our_original.load()))(header);
}

const void* theirs_before = nullptr;
std::atomic<int> their_calls{0};
_Unwind_Reason_Code their_hook(_Unwind_Exception* header) {
    ++their_calls;
    return reinterpret_cast<raise_function>(const_cast<void*>(theirs_before))(header);
}

// How another hooker writes a slot.
void write_slot(void** slot, const void* value) {
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection));
    *slot = const_cast<void*>(value);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

TEST(ImportRedirect, RedirectsAndRestoresKeepingTheProtection) {
    void** slot = import_redirect::find_slot(runtime(), raise_name);
    ASSERT_NE(slot, nullptr);
    const void* before = *slot;
    const DWORD protection = protection_of(slot);

    import_redirect redirect;
    our_original = before;
    our_calls = 0;
    ASSERT_TRUE(redirect.install(runtime(), raise_name, reinterpret_cast<const void*>(&our_hook)));
    EXPECT_NE(*slot, before);
    EXPECT_EQ(redirect.original(), before);
    EXPECT_EQ(protection_of(slot), protection);
    EXPECT_TRUE(runtime_throw_is_caught());
    EXPECT_EQ(our_calls.load(), 1);

    redirect.remove();
    EXPECT_EQ(*slot, before);
    EXPECT_EQ(protection_of(slot), protection);
    EXPECT_TRUE(runtime_throw_is_caught());
    EXPECT_EQ(our_calls.load(), 1);
}

TEST(ImportRedirect, AnotherHookerThatCameAfterKeepsItsPlace) {
    void** slot = import_redirect::find_slot(runtime(), raise_name);
    ASSERT_NE(slot, nullptr);
    const void* before = *slot;
    import_redirect redirect;
    our_original = before;
    our_calls = 0;
    their_calls = 0;
    ASSERT_TRUE(redirect.install(runtime(), raise_name, reinterpret_cast<const void*>(&our_hook)));
    theirs_before = *slot;  // our stub
    write_slot(slot, reinterpret_cast<const void*>(&their_hook));

    redirect.remove();
    EXPECT_EQ(*slot, reinterpret_cast<const void*>(&their_hook)) << "removal overwrote a later hooker";
    EXPECT_TRUE(runtime_throw_is_caught());  // theirs, then our stub, then the original
    EXPECT_EQ(their_calls.load(), 1);
    EXPECT_EQ(our_calls.load(), 0);
    write_slot(slot, before);
}

TEST(ImportRedirect, ThreadsThrowWhileItComesAndGoes) {
    void** slot = import_redirect::find_slot(runtime(), raise_name);
    ASSERT_NE(slot, nullptr);
    our_original = *slot;
    std::atomic<bool> stop{false};
    std::atomic<int> thrown{0}, caught{0};
    std::vector<std::thread> throwers;
    for (int t = 0; t < 4; ++t) {
        throwers.emplace_back([&] {
            while (!stop) {
                ++thrown;
                if (runtime_throw_is_caught()) ++caught;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        import_redirect redirect;
        ASSERT_TRUE(redirect.install(runtime(), raise_name, reinterpret_cast<const void*>(&our_hook)));
        std::this_thread::yield();
        redirect.remove();
    }
    stop = true;
    for (std::thread& thread : throwers) thread.join();
    EXPECT_GT(thrown.load(), 0);
    EXPECT_EQ(caught.load(), thrown.load());
}

}  // namespace
