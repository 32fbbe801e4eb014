// A process-wide value built at most once, on first use.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "core.h"

namespace vandrels {

// Concurrent first callers wait for the one that builds; a build that throws
// leaves the guard unset, and the next caller starts over. Not std::call_once:
// its retry after an exception is unreliable with some of the thread libraries
// we ship on.
//
// A build may re-enter the module on its own thread: it asks the engine for
// terrain, and the engine may answer by calling another module's hook that
// needs the same value. Waiting on our own lock there would never end, so the
// re-entered use fails as an unexpected failure of that inner hook instead,
// and the outer build goes on.
class OnceGuard {
public:
    bool done() const noexcept { return done_.load(std::memory_order_acquire); }

    template <class Build>
    void run(Build &&build) {
        if (done()) return;
        // Only this thread ever stores its own id, and it clears it before it
        // lets go of the lock, so no other thread's id can match here.
        if (builder_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            panic("process-wide value needed while it is being built");
        std::lock_guard lock(lock_);
        if (done_.load(std::memory_order_relaxed)) return;
        builder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        struct Release {
            std::atomic<std::thread::id> &builder;
            ~Release() { builder.store(std::thread::id(), std::memory_order_relaxed); }
        } release{builder_};
        build();
        done_.store(true, std::memory_order_release);
    }

private:
    std::mutex lock_;
    std::atomic<bool> done_{false};
    std::atomic<std::thread::id> builder_{};
};

}  // namespace vandrels
