#include "engine/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace engine {
namespace {

// Atomic, not a volatile sig_atomic_t: the handler runs on whichever thread the signal reaches
// (a worker as often as the main thread), and the frame loop reads it on the main thread.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written inside a signal handler");

void on_end_signal(int number) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, number)) {
        _exit(128 + number);  // asked twice: the orderly end is taking too long for the sender
    }
}

}  // namespace

void catch_end_signals() {
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait on the main thread returns early and the loop sees the signal.
    action.sa_flags = 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
}

int end_signal() {
    return g_signal.load();
}

}  // namespace engine
