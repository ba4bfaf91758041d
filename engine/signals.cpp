#include "engine/signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace engine {
namespace {

volatile std::sig_atomic_t g_signal = 0;

void on_end_signal(int number) {
    if (g_signal != 0) {
        _exit(128 + number);  // asked twice: the orderly end is taking too long for the sender
    }
    g_signal = number;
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
    return g_signal;
}

}  // namespace engine
