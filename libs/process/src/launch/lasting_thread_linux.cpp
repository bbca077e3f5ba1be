/*
 * Hands one call at a time to a detached thread and blocks the caller until it has run. The caller
 * fills a shared slot under `lock` and signals; the thread runs the task, empties the slot and
 * signals back.
 */
#include "launch/lasting_thread_linux.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kintral::process::v2::detail::launch {

namespace {

struct lasting_thread {
    std::mutex one_task_at_a_time;
    std::mutex lock;
    std::condition_variable task_given;
    std::condition_variable task_done;
    void (*task)(void*) = nullptr;
    void* argument = nullptr;
    bool done = false;
    pid_t started_in = 0;  // the process the thread runs in
};

lasting_thread& the_thread() {
    static auto* const instance = new lasting_thread;  // outlives every static destructor
    return *instance;
}

void serve(lasting_thread& t) {
    // No handler of the program's runs here: every signal blocked.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock<std::mutex> held(t.lock);
    for (;;) {
        t.task_given.wait(held, [&] { return t.task != nullptr; });
        t.task(t.argument);
        // Emptied so that the next wait blocks instead of running the same task again.
        t.task = nullptr;
        t.done = true;
        t.task_done.notify_all();
    }
}

}  // namespace

void run_on_lasting_thread(void (*task)(void*), void* argument) {
    lasting_thread& t = the_thread();
    // Held until the task has run, so no second caller overwrites the slot; a task that calls this
    // function itself would deadlock.
    const std::lock_guard<std::mutex> one(t.one_task_at_a_time);
    std::unique_lock<std::mutex> held(t.lock);
    if (t.started_in != ::getpid()) {
        std::thread(serve, std::ref(t)).detach();
        t.started_in = ::getpid();
    }
    t.task = task;
    t.argument = argument;
    // Still true from the previous call; left so, the wait below would return at once.
    t.done = false;
    t.task_given.notify_one();
    t.task_done.wait(held, [&] { return t.done; });
}

}  // namespace kintral::process::v2::detail::launch
