#pragma once
// Jobs that run off the main thread and that nobody waits for. The caller keeps what it needs of
// a job's outcome (a future from a promise it made, a flag), polls it without blocking, and may
// drop it: an index build whose tracker is gone, or that a newer build replaced, runs to its end
// and its result is thrown away.
//
// Threads: any thread may start a job; each job runs on a thread of its own. A job must own, or
// share, everything it touches: it may outlive whatever started it. The program's end waits for
// the jobs still running (static destruction), so none of them runs into torn-down state.
#include <functional>

namespace ar {

// Starts `job` on a thread of its own and returns at once. An exception that leaves the job is
// logged (ar/log.h) and ends only that job.
void run_in_background(std::function<void()> job);

// Waits until no job runs, jobs started meanwhile included. For a benchmark or a test that wants
// a cold start (links::forget() with no build left to fill the store again); never on a frame
// loop.
void finish_background_jobs();

// Where a component runs its background jobs: run_in_background by default; a test passes one
// that holds the jobs until it lets them run.
using BackgroundRunner = std::function<void(std::function<void()> job)>;

}  // namespace ar
