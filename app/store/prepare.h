#pragma once
// The first database access of a process, for callers that must not raise: the start-up
// loader (which shows the reason in its status label and goes on to the library screen) and
// `kavuni --prepare` (which prints it and exits non-zero). The loader calls it on a job: see
// DataService.h for what that job may touch.
#include <atomic>
#include <string>

#include "base/result.h"

namespace store {

// Creates a DataService on vellixConstants::DATABASE_AR, which installs or refreshes the
// data folder from the package (engine::paths() must be set). Succeeds when the database is
// ready, else says why (for example a full disk or an unreadable package), which is also
// written to the debug log after "Database bootstrap failed: ". A failed bootstrap leaves
// isAppStart set, so the next access object tries again.
base::Result<void> prepare_database();

// How much of the archive the install running now has unpacked, 0 to 1, by bytes. Written by
// the thread that unpacks (the loader runs the install as a job) and read by the loader's bar.
std::atomic<float>& install_progress();

}  // namespace store
