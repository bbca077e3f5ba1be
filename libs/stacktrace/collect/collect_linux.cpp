// Frame collection on Linux. On x86-64 a walker of its own steps from frame
// to frame with each code address's unwind rule (CFA, return address, saved
// frame pointer), read once from the call-frame information that the
// platform's FDE search finds and then kept in a lock-free cache. The cache
// is dropped whenever a library has been loaded or unloaded since it was
// filled, and holds no code outside the loaded objects (a JIT's), so a rule
// never outlives its code. Anything the walker does not
// understand sends the whole walk to the unwinder's _Unwind_Backtrace, which
// gives the same addresses, only slower. The first frame reported, and so
// the first one skipped, is collect's own.
#include <dlfcn.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <kintral/stacktrace/this_thread_frames.hpp>

#if defined(__x86_64__)
#include <ucontext.h>

#include "collect/cfi_rules.hpp"

// The platform unwinder's FDE search (libgcc), the one _Unwind_Backtrace uses.
struct dwarf_eh_bases {
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);
#endif

namespace kintral::stacktrace::detail {

namespace {

// At most as many frames as a 16-bit count can tell, as on Windows.
constexpr unsigned int max_reported_frames = 65535;

struct walk {
    const void** out;
    unsigned int capacity;
    unsigned int skip;
    unsigned int written;

    // False once the array is full.
    bool report(std::uintptr_t address) noexcept {
        if (skip > 0) {
            --skip;
            return true;
        }
        if (written == capacity) return false;
        out[written++] = reinterpret_cast<const void*>(address);
        return written < capacity;
    }
};

// A frame that a signal interrupted is reported as its pc plus one, as a
// return address would be: "less one" then gives back the pc itself, and a
// fault at a function's first instruction names that function.
_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* argument) {
    auto& state = *static_cast<walk*>(argument);
    int before_instruction = 0;
    const auto address = _Unwind_GetIPInfo(context, &before_instruction);
    if (address == 0) return _URC_END_OF_STACK;  // the outermost frame
    return state.report(before_instruction != 0 ? address + 1 : address) ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// The whole walk by the platform's unwinder; its first frame is this
// function's own, which the caller's skip accounts for.
__attribute__((noinline)) unsigned int collect_slowly(walk state) noexcept {
    _Unwind_Backtrace(visit_frame, &state);
    return state.written;
}

#if defined(__x86_64__)

// ---- the rule cache --------------------------------------------------------

// A rule packed into 64 bits: kind (2 bits), CFA from rbp, rbp saved, the
// CFA offset (32 bits) and the rbp offset (28 bits).
constexpr std::uint64_t pack(const cfi::frame_rule& rule) noexcept {
    return std::uint64_t(rule.kind) | std::uint64_t(rule.cfa_from_rbp) << 2 | std::uint64_t(rule.rbp_saved) << 3 |
           std::uint64_t(std::uint32_t(rule.cfa_offset)) << 4 |
           (std::uint64_t(std::uint32_t(rule.rbp_offset)) & 0xFFFFFFF) << 36;
}
constexpr cfi::frame_rule unpack(std::uint64_t packed) noexcept {
    cfi::frame_rule rule;
    rule.kind = static_cast<cfi::frame_rule::kind_type>(packed & 3);
    rule.cfa_from_rbp = (packed >> 2) & 1;
    rule.rbp_saved = (packed >> 3) & 1;
    rule.cfa_offset = static_cast<std::int32_t>(std::uint32_t(packed >> 4));
    rule.rbp_offset = static_cast<std::int32_t>(std::uint32_t(packed >> 36) << 4) >> 4;  // sign from bit 27
    return rule;
}
constexpr bool packs(const cfi::frame_rule& rule) noexcept {
    return rule.rbp_offset >= -(1 << 27) && rule.rbp_offset < (1 << 27);
}

// One slot, guarded by a sequence number: odd while a writer fills it. A
// reader that sees the number change takes the slot as empty; a writer that
// finds it odd leaves it. Nothing waits, so signal handlers may use it.
struct cache_slot {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uintptr_t> pc{0};
    std::atomic<std::uint64_t> rule{0};
    std::atomic<std::uint64_t> generation{0};
};

constexpr std::size_t cache_slots = 4096;
cache_slot rule_cache[cache_slots];

std::size_t slot_of(std::uintptr_t pc) noexcept {
    return static_cast<std::size_t>((pc * 0x9E3779B97F4A7C15ull) >> 52) & (cache_slots - 1);
}

bool cached_rule(std::uintptr_t pc, std::uint64_t generation, cfi::frame_rule& rule) noexcept {
    cache_slot& slot = rule_cache[slot_of(pc)];
    const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if (before & 1) return false;
    // Acquire loads: a value that a writer stored makes its odd sequence
    // number visible to the check that follows.
    const std::uintptr_t slot_pc = slot.pc.load(std::memory_order_acquire);
    const std::uint64_t packed = slot.rule.load(std::memory_order_acquire);
    const std::uint64_t slot_generation = slot.generation.load(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before) return false;
    if (slot_pc != pc || slot_generation != generation || before == 0) return false;
    rule = unpack(packed);
    return true;
}

void remember_rule(std::uintptr_t pc, std::uint64_t generation, const cfi::frame_rule& rule) noexcept {
    if (!packs(rule)) return;
    cache_slot& slot = rule_cache[slot_of(pc)];
    std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) || !slot.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire)) {
        return;
    }
    slot.pc.store(pc, std::memory_order_release);
    slot.rule.store(pack(rule), std::memory_order_release);
    slot.generation.store(generation, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

// Counts of the libraries ever loaded and unloaded: a rule learnt under one
// pair of counts holds only while they stay the same.
int read_counts(dl_phdr_info* info, std::size_t, void* data) noexcept {
    *static_cast<std::uint64_t*>(data) = (std::uint64_t(info->dlpi_adds) << 32) ^ info->dlpi_subs;
    return 1;  // the first object is enough
}

std::uint64_t library_generation() noexcept {
    std::uint64_t generation = 0;
    dl_iterate_phdr(read_counts, &generation);
    return generation;
}

// True when `pc` lies in an object the loader mapped. Code outside every
// one (a JIT's, whose frames __register_frame and __deregister_frame add
// and take away without touching the loader's counts) is never cached.
bool in_loaded_object(std::uintptr_t pc) noexcept {
#if defined(DLFO_STRUCT_HAS_EH_DBASE)
    dl_find_object found;
    return _dl_find_object(reinterpret_cast<void*>(pc), &found) == 0;  // lock-free, no allocation
#else
    Dl_info info;
    return dladdr(reinterpret_cast<void*>(pc), &info) != 0;
#endif
}

// The rule at `lookup_pc`, from the cache or from the tables. Code without
// call-frame information ends the walk, as it does for the platform's unwinder.
cfi::frame_rule rule_for(std::uintptr_t lookup_pc, std::uint64_t generation) noexcept {
    cfi::frame_rule rule;
    if (cached_rule(lookup_pc, generation, rule)) return rule;
    dwarf_eh_bases bases{};
    const void* fde = _Unwind_Find_FDE(reinterpret_cast<void*>(lookup_pc), &bases);
    if (fde == nullptr) {
        rule.kind = cfi::frame_rule::unknown_code;
    } else {
        const cfi::eh_bases where{reinterpret_cast<std::uintptr_t>(bases.tbase),
                                  reinterpret_cast<std::uintptr_t>(bases.dbase),
                                  reinterpret_cast<std::uintptr_t>(bases.func)};
        rule = cfi::rule_at(static_cast<const unsigned char*>(fde), where, lookup_pc);
    }
    if (rule.kind != cfi::frame_rule::unsupported && in_loaded_object(lookup_pc)) {
        remember_rule(lookup_pc, generation, rule);
    }
    return rule;
}

// ---- the walk --------------------------------------------------------------

// True when the 8 bytes at `address` can be read, asked of the kernel
// without a fault: rt_sigprocmask copies its set before it refuses an
// invalid `how`, and says EFAULT where the copy fails. A system call, so
// made only where the walk cannot know otherwise; errno is left as found
// (the walk may run in a signal handler).
bool word_readable(std::uintptr_t address) noexcept {
    const int saved = errno;
    const long result = ::syscall(SYS_rt_sigprocmask, -1, address, 0, 8);
    const bool readable = !(result != 0 && errno == EFAULT);
    errno = saved;
    return readable;
}

// glibc's signal return trampoline, __restore_rt: mov $15, %rax; syscall.
// A pc that no FDE holds may point anywhere (a call through a wild
// pointer, a return address overwritten): its bytes are read only where
// they can be. One an FDE holds lies in a loaded module's code.
bool is_signal_return(std::uintptr_t pc, bool code_known) noexcept {
    static constexpr unsigned char restore_rt[] = {0x48, 0xC7, 0xC0, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0x05};
    if (!code_known &&
        (pc > UINTPTR_MAX - sizeof restore_rt || !word_readable(pc) || !word_readable(pc + sizeof restore_rt - 8))) {
        return false;
    }
    return std::memcmp(reinterpret_cast<const void*>(pc), restore_rt, sizeof restore_rt) == 0;
}

// Runs of stack pages that this thread's walks found readable, each packed
// into one word (first page's number, count of pages), so that a walk in a
// signal handler, which may replace one, never sees half of one. A
// thread's stack stays mapped while it runs, so later walks trust what
// earlier ones found, as libunwind trusts the pages it validated before.
// Several runs, since a large frame leaves pages between two that a walk
// reads unasked, and a signal handler may walk another stack.
constexpr unsigned remembered_runs = 4;
constinit thread_local std::uint64_t readable_runs[remembered_runs] __attribute__((tls_model("initial-exec"))) = {};
constinit thread_local unsigned next_replaced_run __attribute__((tls_model("initial-exec"))) = 0;

// The stack slots a walk may read: the page of collect's own frame, the
// thread's runs, and each new page asked of the kernel once (word_readable),
// which then grows the run it touches or takes the place of one.
class readable_stack {
public:
    explicit readable_stack(std::uintptr_t start) noexcept : start_page_(page_of(start)) {}

    // True when the 8 bytes at `address` can be read; a slot out of every
    // mapping (a rule that does not describe the code's state, a frame
    // pointer used as a plain register) ends the walk instead of faulting.
    bool holds(std::uintptr_t address) noexcept {
        if (address > UINTPTR_MAX - 8) return false;
        const std::uintptr_t first = page_of(address);
        const std::uintptr_t last = page_of(address + 7);
        if (first == start_page_ && last == start_page_) return true;
        for (const std::uint64_t run : readable_runs) {
            if (first >= low_of(run) && last < high_of(run)) return true;
        }
        if (!word_readable(address)) return false;
        remember(first, last + page_bytes);
        return true;
    }

private:
    static constexpr std::uintptr_t page_bytes = 4096;  // the smallest page: never more than one is assumed
    static constexpr unsigned count_bits = 12;
    static constexpr std::uint64_t max_pages = (std::uint64_t{1} << count_bits) - 1;
    static std::uintptr_t page_of(std::uintptr_t address) noexcept { return address & ~(page_bytes - 1); }
    static std::uintptr_t low_of(std::uint64_t run) noexcept {
        return static_cast<std::uintptr_t>(run >> count_bits) * page_bytes;
    }
    static std::uintptr_t high_of(std::uint64_t run) noexcept {
        return low_of(run) + static_cast<std::uintptr_t>(run & max_pages) * page_bytes;
    }
    static std::uint64_t run_of(std::uintptr_t low, std::uintptr_t high) noexcept {
        return std::uint64_t(low / page_bytes) << count_bits | (high - low) / page_bytes;
    }

    // Pages [low, high) are readable: an adjacent run takes them on, while
    // it can count them; else they replace the run replaced longest ago.
    void remember(std::uintptr_t low, std::uintptr_t high) noexcept {
        for (std::uint64_t& run : readable_runs) {
            if (run == 0) continue;
            const std::uintptr_t run_low = low_of(run);
            const std::uintptr_t run_high = high_of(run);
            if ((high == run_low || low == run_high) &&
                ((run_high - run_low) + (high - low)) / page_bytes <= max_pages) {
                run = run_of(low < run_low ? low : run_low, high > run_high ? high : run_high);
                return;
            }
        }
        const unsigned victim = next_replaced_run % remembered_runs;
        next_replaced_run = victim + 1;
        readable_runs[victim] = run_of(low, high);
    }

    std::uintptr_t start_page_;
};

struct registers {
    std::uintptr_t pc;
    std::uintptr_t rsp;
    std::uintptr_t rbp;
    bool interrupted;  // pc is where a signal interrupted the code, not a return address
};

enum class walk_end { done, unsupported };

walk_end walk_fast(registers frame, walk& state) noexcept {
    const std::uint64_t generation = library_generation();
    readable_stack stack(frame.rsp);
    while (frame.pc != 0) {
        if (!state.report(frame.interrupted ? frame.pc + 1 : frame.pc)) return walk_end::done;
        const cfi::frame_rule rule = rule_for(frame.interrupted ? frame.pc : frame.pc - 1, generation);
        // Only a frame without an ordinary rule can be the signal return
        // trampoline (its own rule is marked for signal frames): its code is
        // read there, not on every frame.
        if (rule.kind != cfi::frame_rule::step &&
            is_signal_return(frame.pc, rule.kind != cfi::frame_rule::unknown_code)) {
            // The frame above the handler's: the kernel's ucontext lies at
            // the handler's CFA, which is this frame's stack pointer.
            const auto* context = reinterpret_cast<const ucontext_t*>(frame.rsp);
            const greg_t* saved = context->uc_mcontext.gregs;
            for (const int reg : {REG_RIP, REG_RSP, REG_RBP}) {
                if (!stack.holds(reinterpret_cast<std::uintptr_t>(&saved[reg]))) return walk_end::done;
            }
            frame = {static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]),
                     static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]),
                     static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RBP]), true};
            continue;
        }
        if (rule.kind == cfi::frame_rule::unsupported) return walk_end::unsupported;
        if (rule.kind == cfi::frame_rule::outermost || rule.kind == cfi::frame_rule::unknown_code) {
            return walk_end::done;
        }
        const std::uintptr_t cfa = (rule.cfa_from_rbp ? frame.rbp : frame.rsp) + rule.cfa_offset;
        if (!stack.holds(cfa - 8) || (rule.rbp_saved && !stack.holds(cfa + rule.rbp_offset))) {
            return walk_end::done;
        }
        frame.pc = *reinterpret_cast<const std::uintptr_t*>(cfa - 8);
        if (rule.rbp_saved) frame.rbp = *reinterpret_cast<const std::uintptr_t*>(cfa + rule.rbp_offset);
        frame.rsp = cfa;
        frame.interrupted = false;
    }
    return walk_end::done;
}

__attribute__((noinline)) std::uintptr_t caller_address() noexcept {
    return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

#endif

}  // namespace

// Built with frame pointers (see CMakeLists.txt): its frame record gives
// the caller's registers without reading any table.
unsigned int this_thread_frames::collect(const void** out_frames, unsigned int max_frames_count,
                                         unsigned int skip) noexcept {
    if (max_frames_count == 0) return 0;
    const unsigned int capacity = max_frames_count < max_reported_frames ? max_frames_count : max_reported_frames;
#if defined(__x86_64__)
    walk state{out_frames, capacity, skip, 0};
    const auto* record = static_cast<const std::uintptr_t*>(__builtin_frame_address(0));
    if (state.report(caller_address())) {
        const registers caller{record[1], reinterpret_cast<std::uintptr_t>(record + 2), record[0], false};
        if (walk_fast(caller, state) == walk_end::done) return state.written;
    } else {
        return state.written;
    }
#endif
    // The slow walk's first frame is collect_slowly's: skipped, so that the
    // next, collect's own, comes first as on the fast way.
    const unsigned int written = collect_slowly(walk{out_frames, capacity, skip + 1, 0});
    asm volatile("" ::: "memory");  // a real call, not a jump: collect's frame stays on the stack
    return written;
}

}  // namespace kintral::stacktrace::detail
