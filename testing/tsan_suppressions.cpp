// The thread sanitizer's suppressions, built into every program of the tsan build: the tools
// the build itself runs, the test programs and the programs the test scripts start all read the
// same list, with no environment variable to pass along. Third-party libraries only, each with
// its reason; a race in our own code is fixed, never listed here.
extern "C" const char* __tsan_default_suppressions() {
    return
        // GDAL, which the picture codecs load, takes two mutexes of its own in both orders on
        // the one thread that tears down its driver list at exit: an inversion inside the
        // library, with no thread of ours involved.
        "deadlock:libgdal.so\n"
        // TBB, the thread pool under the picture operations of the AR engine, hands memory
        // between its own threads through atomics of an uninstrumented library, which the
        // sanitizer cannot see: it reports its pool's own frees and reads racing.
        "race:libtbb.so\n"
        // Mesa's software renderer, which draws the window on a machine without a GPU, hands
        // its state between its own drawing threads in the same uninstrumented way.
        "race:swrast_dri.so\n"
        // glibc keeps a finished thread's stack and its thread-local blocks for the next thread
        // it starts, handed over under a lock of its own that the sanitizer does not see; the
        // new thread freeing those blocks at its exit reads as racing the old thread's writes.
        "race:_dl_deallocate_tls\n";
}
