#pragma once
// Orderly ends on the signals a desktop session, a service manager, `timeout` or Ctrl+C send
// (SIGTERM, SIGINT, SIGHUP). The handler only records the signal; the frame loop sees it at the
// end of the frame and ends the run with status 128 + the signal's number, so downloads are
// cancelled (their temporary files removed), the settings and the log are on disk and the data
// folder's lock is released by the ordinary shutdown. A second signal while the app is ending
// ends the process at once with 128 + that signal's number.
//
// Process-wide: the program installs the handlers once, before its frame loop; tests of the
// engine never do, so a signal sent to a test process keeps its default meaning. The handler
// runs on whichever thread the signal lands; end_signal() may be read from any thread.
namespace engine {

// Replaces the handlers of SIGTERM, SIGINT and SIGHUP (also any that SDL would install).
void catch_end_signals();
// The first of those signals caught so far, 0 when none was.
int end_signal();

}  // namespace engine
