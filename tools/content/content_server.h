#pragma once
// The development content server: serves a published content tree (see publish.h) over
// HTTP, for development, the demo and the tests. The catalogue request
// "/KavuniMediaPlayer/api.php" answers with the tree's catalogue, "?book=ID" with that book's
// details (everything after a "?" inside the value is ignored, so the app's "time" suffix plays
// no part), and every other path with the file of that path below the root.
//
// Addresses inside the answers point at this server: the tree records the base address it was
// published for, and the server puts its own address in its place.
//
// Only regular files inside the root are served, however a path or a link below it points. One
// byte range is served (206); a range past the end gets 416; several ranges get the whole file.
// Files carry a strong ETag (their size and modification time) and a Last-Modified, and a range
// with an If-Range that names neither (the file changed) gets the whole file. A drop, stall or
// truncate fault cuts a ranged answer as it cuts a whole one.
// Connections are bounded, in all and per client address: a request's head must arrive within a
// bound, a connection waiting for its next request is closed to make room for a new one, and a
// client that stops reading, or reads slower than the app would wait for, is dropped, so that
// neither idle, dripping nor slow clients keep the server from answering others. A request whose
// header names a proxy could read differently (white space before the colon) gets a 400.
//
// The HTTP side is the shared core of http_core.h; the files are sandboxed_files.h's, the
// catalogue's answers catalogue_rewrite.h's, and the faults shape replies as fault_reply.h says.
//
// Faults for tests: each one applies to the requests whose path (or path and query) matches its
// glob, the first matching fault wins. The server runs on threads of its own; faults can be
// changed while it runs.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/content/fault.h"

namespace content {

// A fault of the shared vocabulary (fault.h) for the requests whose path, or path and query,
// matches `pattern` (a glob).
struct Fault : FaultSpec {
    std::string pattern;
};

// "PATTERN=SPEC" with SPEC as in fault.h; a failure names the reason when it does not parse.
base::Result<Fault> parse_fault(std::string_view text);

class ContentServer {
public:
    explicit ContentServer(std::filesystem::path root, std::vector<Fault> faults = {});
    ~ContentServer();  // stops; stalled answers end at once
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Binds `host`:`port` (0 picks a free port) and serves on background threads, one per
    // connection. Returns the port; throws std::runtime_error when it cannot bind.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();

    // "http://HOST:PORT", no trailing "/".
    std::string url() const;
    int port() const { return m_port; }

    void set_faults(std::vector<Fault> faults);
    // The requests so far as "PATH" or "PATH?QUERY", in arrival order: the latest ones, a few
    // megabytes of them (far more than a test makes), so that the record stays bounded.
    std::vector<std::string> requests() const;
    size_t request_count(std::string_view glob) const;
    // Called with one line per request ("GET /path 200"), from the serving threads. Control
    // characters, spaces and bytes past ASCII in the method and target are written as %XX.
    void set_request_log(std::function<void(const std::string&)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace content
