#pragma once
// The AR engine's log hook. The engine writes a few lines (refused databases, camera failures);
// the host decides where they go. Without a sink the lines go to stderr. Called from any thread
// (the tracker's worker, background jobs), so the sink must be thread-safe (the app's debug log
// is).
#include <functional>
#include <string_view>

namespace ar {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty function restores stderr. Set it before starting an engine.
void set_log_sink(LogSink sink);
void log(std::string_view line);

}  // namespace ar
