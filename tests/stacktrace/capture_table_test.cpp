// The capture table's logic, driven directly with a heap that can fail on
// demand and a frame collector that makes up a stack of any depth.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "capture/capture_table.hpp"

namespace {

using namespace kintral::stacktrace::impl;

// A heap over malloc that knows every live block and fails when told to.
class test_heap {
public:
    // The two failure flags are separate because the table grows through reallocation while
    // buffers come from plain allocation, so a test can fail either step and let the other
    // succeed.
    bool fail_allocate = false;
    bool fail_reallocate = false;

    // The returned table of functions carries this object's address as its context, so each call
    // lands in the same list of live blocks and sees the flags as they are at that moment.
    heap ops() { return {this, allocate, reallocate_zeroed, release}; }
    std::size_t live_blocks() const { return sizes_.size(); }

private:
    static test_heap& self(void* context) { return *static_cast<test_heap*>(context); }

    static void* allocate(void* context, std::size_t bytes, bool zeroed) noexcept {
        test_heap& heap = self(context);
        if (heap.fail_allocate) return nullptr;
        void* block = std::malloc(bytes);
        std::memset(block, zeroed ? 0 : 0xA5, bytes);  // unzeroed blocks hold garbage
        heap.sizes_.emplace_back(block, bytes);
        return block;
    }
    // On a forced failure the old block stays live and untouched, as with realloc, so the caller
    // still owns it.
    static void* reallocate_zeroed(void* context, void* block, std::size_t bytes) noexcept {
        test_heap& heap = self(context);
        if (heap.fail_reallocate) return nullptr;
        // Taking the block off the list also yields its old size, which bounds the copy below: a
        // shrink copies only the new length, a growth copies the old length and zeroes the rest.
        const std::size_t old_bytes = heap.forget(block);
        void* moved = std::malloc(bytes);  // always moves, to catch stale pointers
        std::memcpy(moved, block, old_bytes < bytes ? old_bytes : bytes);
        if (bytes > old_bytes) std::memset(static_cast<char*>(moved) + old_bytes, 0, bytes - old_bytes);
        std::free(block);
        heap.sizes_.emplace_back(moved, bytes);
        return moved;
    }
    static void release(void* context, void* block) noexcept {
        if (block == nullptr) return;
        self(context).forget(block);
        std::free(block);
    }
    // Removes a live block from the list and returns its size. A block that is not listed, such as
    // one released twice, fails the test and counts as zero bytes.
    std::size_t forget(void* block) {
        for (auto it = sizes_.begin(); it != sizes_.end(); ++it) {
            if (it->first == block) {
                const std::size_t bytes = it->second;
                sizes_.erase(it);
                return bytes;
            }
        }
        ADD_FAILURE() << "freed a block that is not live";
        return 0;
    }

    std::vector<std::pair<void*, std::size_t>> sizes_;
};

// A made-up stack: frame i is 0x1000 + i, `depth` frames deep.
struct fake_stack {
    // Static, because the collector is passed as a plain function without a context. Tests set
    // depth and marker; last_capacity and last_skip report what the latest call asked for.
    static inline unsigned int depth = 10;
    static inline unsigned int last_capacity = 0;
    static inline unsigned int last_skip = 0;
    static inline std::uintptr_t marker = 0x1000;

    // Writes frames from index skip up to depth or until capacity is used up, and returns how
    // many. With depth 10 and skip 5 that is frames 5 to 9, so five. It writes no terminating
    // null; that is left to the caller.
    static unsigned int collect(const void** frames, unsigned int capacity, unsigned int skip) noexcept {
        last_capacity = capacity;
        last_skip = skip;
        unsigned int written = 0;
        for (unsigned int i = skip; i < depth && written < capacity; ++i) {
            frames[written++] = reinterpret_cast<const void*>(marker + i);
        }
        return written;
    }
};

// One pointer slot of the buffer is kept back for the null that ends a trace.
constexpr unsigned int max_frames = trace_buffer_bytes / sizeof(void*) - 1;

class CaptureTable : public testing::Test {
protected:
    // The fake stack's settings outlive a test, so a depth of 5000 or 3 left by another one must
    // be undone here.
    void SetUp() override {
        fake_stack::depth = 10;
        fake_stack::marker = 0x1000;
    }
    void TearDown() override {
        // Destruction has to come before the count: only then does a block still listed mean a
        // leak or a lost pointer.
        destroy_state(state, heap_.ops());
        EXPECT_EQ(heap_.live_blocks(), 0u) << "the state's destruction left blocks behind";
    }

    // A throw of `object` while `handled` is being handled, marked by `marker`.
    void throw_object(std::uintptr_t object, handled_exception handled, std::uintptr_t marker = 0x1000) {
        // The marker must be set before the throw is recorded, since the collector reads it during
        // that call.
        fake_stack::marker = marker;
        record_throw(state, object, handled, heap_.ops(), fake_stack::collect);
    }
    std::vector<std::uintptr_t> objects() const {
        std::vector<std::uintptr_t> result;
        // Stops at entry_count, because the table's block can be longer than the entries in use,
        // as after a failed shrink.
        for (std::uint32_t i = 0; i < state.entry_count; ++i) result.push_back(state.entries[i].object);
        return result;
    }
    std::uintptr_t first_frame(std::uint32_t entry) const {
        // Reads through the entry's buffer, so it may only be asked about an entry that has a
        // trace.
        return reinterpret_cast<std::uintptr_t>(state.entries[entry].frames[0]);
    }
    static handled_exception handling(std::uintptr_t object) { return {true, object}; }

    test_heap heap_;
    thread_capture_state state;
};

// A new throw takes the slot right after the handled object's entry, or slot 0 when nothing is
// handled, and entries beyond that slot are dropped. For e4, e1 sits at index 0, so the slot is 1:
// e2's entry is overwritten and e3's goes.
TEST_F(CaptureTable, WorkedSequence) {
    throw_object(1, nothing_handled, 0x100);  // e1
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1}));
    throw_object(2, handling(1), 0x200);  // e2 in e1's handler
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1, 2}));
    throw_object(3, handling(2), 0x300);  // e3 in e2's handler
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1, 2, 3}));
    // The buffer's address is compared, not the entry's: the test heap moves the table on each
    // successful reallocation, while a reused buffer stays where it is.
    const void** e2_buffer = state.entries[1].frames;

    throw_object(4, handling(1), 0x400);  // e4 back in e1's handler
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1, 4}));
    EXPECT_EQ(state.entries[1].frames, e2_buffer);  // reused in place
    EXPECT_EQ(first_frame(1), 0x400u + 5);
    EXPECT_EQ(first_frame(0), 0x100u + 5);  // e1's trace untouched

    const void** e1_buffer = state.entries[0].frames;
    throw_object(5, nothing_handled, 0x500);  // e5 outside every handler
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{5}));
    EXPECT_EQ(state.entries[0].frames, e1_buffer);
    EXPECT_EQ(first_frame(0), 0x500u + 5);
    EXPECT_EQ(heap_.live_blocks(), 2u);  // the table and one buffer
}

TEST_F(CaptureTable, TraceBufferHoldsTheFramesAndANullSlot) {
    throw_object(7, nothing_handled);
    EXPECT_EQ(fake_stack::last_capacity, max_frames);
    // The extra one is added by fill_trace_buffer to the skip it is given. The total is 5 here,
    // which is why the first recorded frame is the marker plus 5 and a stack of 10 leaves five
    // frames before the null.
    EXPECT_EQ(fake_stack::last_skip, hook_skip_request + 1);
    const void** frames = state.entries[0].frames;
    for (unsigned int i = 0; i < 5; ++i) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frames[i]), 0x1000u + 5 + i);
    EXPECT_EQ(frames[5], nullptr);
}

TEST_F(CaptureTable, DeepStackIsCutAtTheBufferSize) {
    // The depth has to exceed max_frames by at least the skipped frames, or the last slots would
    // not be filled and the cut would go untested.
    fake_stack::depth = 5000;
    throw_object(7, nothing_handled);
    const void** frames = state.entries[0].frames;
    for (unsigned int i = 0; i < max_frames; ++i) ASSERT_NE(frames[i], nullptr) << i;
    EXPECT_EQ(frames[max_frames], nullptr);
}

TEST_F(CaptureTable, LookupsFindTheNewestEntryOfTheHandledObject) {
    throw_object(1, nothing_handled, 0x100);
    // Recording does not compare the thrown object with the handled one, so this adds a second
    // entry for address 1. Lookups must then prefer index 1, the inner throw.
    throw_object(1, handling(1), 0x200);  // the same address again, one level in
    EXPECT_EQ(handled_entry_index(state, handling(1)), 1u);
    EXPECT_EQ(current_trace(state, handling(1)), state.entries[1].frames);
    // An index equal to entry_count means that no entry was found, so it must not be used to read
    // the table.
    EXPECT_EQ(handled_entry_index(state, handling(9)), state.entry_count);
    EXPECT_EQ(current_trace(state, handling(9)), nullptr);
    EXPECT_EQ(current_trace(state, nothing_handled), nullptr);
}

TEST_F(CaptureTable, HandledObjectWithoutEntryStartsAtSlotZero) {
    throw_object(1, nothing_handled);
    throw_object(2, handling(1));
    // Object 42 has no entry, so the throw is treated as if nothing were handled: it replaces
    // entry 0 and drops the other, instead of being appended at index 2.
    throw_object(3, handling(42));  // handling something never recorded
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{3}));
}

TEST(CaptureRecords, RuntimeThrowTests) {
    struct record_case {
        throw_record record;
        bool runtime_throw;
    };
    // The third to seventh rows each change one field of the first: the count falls just outside 3
    // to 4, the magic differs by a digit, or the code is another one.
    const record_case cases[] = {
        {{0xE06D7363, 3, 0x19930520, 1}, true},
        {{0xE06D7363, 4, 0x19930520, 1}, true},
        {{0xE06D7363, 2, 0x19930520, 1}, false},
        {{0xE06D7363, 5, 0x19930520, 1}, false},
        {{0xE06D7363, 3, 0x19930521, 1}, false},
        {{0xE06D7363, 3, 0x19990520, 1}, false},
        {{0xC0000005, 3, 0x19930520, 1}, false},  // an access violation
        {{0x20474343, 1, 0, 0}, false},
    };
    for (const record_case& c : cases) {
        EXPECT_EQ(is_runtime_throw(c.record), c.runtime_throw)
            << std::hex << c.record.code << " " << c.record.parameter_count << " " << c.record.magic;
    }
}

// A null object is a rethrow whatever is being handled. Any other object is one only if it is the
// very object being handled, so 5 with nothing handled is a new throw.
TEST(CaptureRecords, Rethrow) {
    EXPECT_TRUE(is_rethrow(0, nothing_handled));
    EXPECT_TRUE(is_rethrow(0, {true, 5}));
    EXPECT_FALSE(is_rethrow(5, nothing_handled));
    EXPECT_TRUE(is_rethrow(5, {true, 5}));
    EXPECT_FALSE(is_rethrow(6, {true, 5}));
}

TEST_F(CaptureTable, GrowthFailureLeavesTheTableAsItWas) {
    throw_object(1, nothing_handled, 0x100);
    heap_.fail_reallocate = true;
    // The table must grow from one entry to two here. That fails before anything is changed, so
    // the throw goes unrecorded and entry 0 keeps its trace.
    throw_object(2, handling(1), 0x200);
    heap_.fail_reallocate = false;
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1}));
    EXPECT_EQ(first_frame(0), 0x100u + 5);

    // The old blocks must be released before the state is overwritten, or their addresses would be
    // lost and the final block count would fail.
    destroy_state(state, heap_.ops());
    state = {};
    heap_.fail_allocate = true;  // no table yet: the first allocation fails
    throw_object(1, nothing_handled);
    heap_.fail_allocate = false;
    EXPECT_EQ(state.entry_count, 0u);
    EXPECT_EQ(state.entries, nullptr);
}

TEST_F(CaptureTable, ShrinkFailureDropsTheSlotsEntryUnrecorded) {
    throw_object(1, nothing_handled);
    throw_object(2, handling(1));
    throw_object(3, handling(2));
    heap_.fail_reallocate = true;
    throw_object(4, handling(1));  // slot 1, n = 2: entry 2 goes, then entry 1 with it
    heap_.fail_reallocate = false;
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1}));
    // Entries 1 and 2 lie past entry_count but still inside the block, which kept its three-entry
    // length. Their pointers must be null because the buffers are already released, and a later
    // throw into these slots would otherwise take up a dead one.
    EXPECT_EQ(state.entries[1].frames, nullptr);
    EXPECT_EQ(state.entries[2].frames, nullptr);
    EXPECT_EQ(heap_.live_blocks(), 2u);  // the table at its old length and e1's buffer

    throw_object(5, handling(1), 0x500);  // grows into the kept block again
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1, 5}));
    EXPECT_EQ(first_frame(1), 0x500u + 5);
}

TEST_F(CaptureTable, BufferFailureKeepsTheEntryWithoutTrace) {
    heap_.fail_allocate = true;
    state.entries = nullptr;
    throw_object(1, nothing_handled);  // the table itself cannot be made either
    EXPECT_EQ(state.entry_count, 0u);
    heap_.fail_allocate = false;

    throw_object(1, nothing_handled);
    heap_.fail_allocate = true;
    // The entry stays even without a buffer, so object 2 is still known and its lookup gives null
    // instead of another exception's trace.
    throw_object(2, handling(1));  // table grows (reallocation), buffer fails
    heap_.fail_allocate = false;
    EXPECT_EQ(objects(), (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(state.entries[1].frames, nullptr);
    EXPECT_EQ(current_trace(state, handling(2)), nullptr);
    EXPECT_NE(current_trace(state, handling(1)), nullptr);
}

TEST(CaptureTrace, FillTraceBuffer) {
    fake_stack::depth = 3;
    fake_stack::marker = 0x1000;
    const void* buffer[8];
    // Filled with nonzero bytes so that a null found later must have been written by the call.
    std::memset(buffer, 0xEE, sizeof buffer);
    // Eight slots leave a capacity of 7, and a requested skip of 0 reaches the collector as 1.
    // Depth 3 then gives frames 1 and 2, and the returned 3 counts the null as well.
    EXPECT_EQ(fill_trace_buffer(buffer, sizeof buffer, 0, fake_stack::collect), 3u);  // 2 frames + null
    EXPECT_EQ(fake_stack::last_skip, 1u);
    EXPECT_EQ(fake_stack::last_capacity, 7u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer[0]), 0x1001u);
    EXPECT_EQ(buffer[2], nullptr);
    // A buffer too small for even one pointer cannot hold the null, so the result is 0.
    EXPECT_EQ(fill_trace_buffer(buffer, sizeof(void*) - 1, 0, fake_stack::collect), 0u);
    EXPECT_EQ(fill_trace_buffer(buffer, sizeof(void*), 0, fake_stack::collect), 1u);  // only the null slot
    EXPECT_EQ(buffer[0], nullptr);
}

}  // namespace
