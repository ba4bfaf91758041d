#pragma once
// Starting programs from tests and benchmarks, without a shell.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

// Where the child's standard streams go: a file path, or "" to keep the parent's.
struct Streams {
    std::string in, out = "/dev/null", err;
    bool append_out = false;
};

// Starts `argv` (searched on PATH); the child's pid, or 0 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, const Streams& streams = {});
// Runs `argv` to its end: its exit status, or -1 when it did not start or did not exit.
int run(const std::vector<std::string>& argv, const Streams& streams = {});

}  // namespace testkit
