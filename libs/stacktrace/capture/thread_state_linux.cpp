// Per-thread capture state on Linux. The state sits in static thread-local
// storage that needs no construction and no destructor registration: glibc
// registers a thread_local's destructor by allocating on first touch, and
// aborts the process when it cannot, which would turn the first throw on a
// new thread under memory exhaustion into an abort inside __cxa_throw. The
// release at thread exit goes through a pthread key instead, created at load;
// setting a key's value allocates nothing for the first keys of a process.
#include <pthread.h>

#include "capture/capture_backend.hpp"

namespace kintral::stacktrace::impl {

namespace {

struct thread_slot {
    thread_capture_state state;
    bool registered = false;  // the key will release the state at thread exit
    bool destroyed = false;   // released: the thread records no more
};

// Initial-exec: the library is loaded at start-up (it must be, to see the
// program's throws), so the slot lies in the thread's static TLS block and
// reaching it never calls into the dynamic loader.
constinit thread_local thread_slot slot __attribute__((tls_model("initial-exec")));

void release_thread_state(void* pointer) noexcept {
    auto* owner = static_cast<thread_slot*>(pointer);
    owner->destroyed = true;
    destroy_state(owner->state, process_heap());
}

// The key behind every thread's release; made at load, deleted at unload,
// when the unloading thread's state is released too. Threads still running
// then keep theirs until they end, unreleased.
class state_key {
public:
    state_key() noexcept : created_(::pthread_key_create(&key_, release_thread_state) == 0) {
        this_thread_state();  // the loading thread's state, made during the load
    }
    state_key(const state_key&) = delete;
    state_key& operator=(const state_key&) = delete;
    ~state_key() {
        if (!created_) return;
        if (slot.registered && !slot.destroyed) {
            ::pthread_setspecific(key_, nullptr);
            release_thread_state(&slot);
        }
        ::pthread_key_delete(key_);
        created_ = false;
    }

    bool register_thread(thread_slot& owner) noexcept {
        return created_ && ::pthread_setspecific(key_, &owner) == 0;
    }

private:
    pthread_key_t key_{};
    bool created_;
};

state_key key;

}  // namespace

thread_capture_state* this_thread_state() noexcept {
    thread_slot& owner = slot;
    if (owner.destroyed) return nullptr;
    if (!owner.registered) {
        // Without a release at thread exit anything allocated would leak:
        // record nothing until the key takes the state.
        if (!key.register_thread(owner)) return nullptr;
        owner.registered = true;
    }
    return &owner.state;
}

bool* stateless_capture_flag() noexcept { return &slot.state.capture_stacktraces_at_throw; }

}  // namespace kintral::stacktrace::impl
