/*
 * Passes each line to one process-wide sink, or to stderr while none is set.
 */
#include "ar/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ar {
namespace {
std::mutex g_mutex;
LogSink g_sink;
}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void log(std::string_view line) {
    // The sink runs under this lock, so it must not log itself.
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace ar
