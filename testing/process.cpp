/*
 * Starts a child through posix_spawnp, with file actions that open its standard streams before the
 * program runs, and can wait for its exit status.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

pid_t spawn(const std::vector<std::string>& argv, const Streams& streams) {
    // The argument pointers lead into this copy, so it must stay unchanged until the spawn call
    // returns; a null pointer ends the list.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    if (!streams.in.empty()) {
        posix_spawn_file_actions_addopen(&io, 0, streams.in.c_str(), O_RDONLY, 0);
    }
    if (!streams.out.empty()) {
        int flags = O_WRONLY | O_CREAT | (streams.append_out ? O_APPEND : O_TRUNC);
        posix_spawn_file_actions_addopen(&io, 1, streams.out.c_str(), flags, 0644);
    }
    if (!streams.err.empty()) {
        // Appended, so children that share one error file add to it.
        posix_spawn_file_actions_addopen(&io, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &io, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    return rc == 0 ? pid : 0;
}

int run(const std::vector<std::string>& argv, const Streams& streams) {
    pid_t pid = spawn(argv, streams);
    int status = 0;
    // A child ended by a signal has no exit status and gives -1.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace testkit
