#pragma once
// HTTP GETs for the app. The asynchronous client runs every transfer on one libcurl multi
// handle driven by a network thread of its own, so transfers move on between frames and no
// request ever blocks a frame; the frame loop collects the finished ones once per frame
// (poll), and only then do requests complete, on the main thread. The blocking GET serves
// only the reachability probe. Every transfer has a connect time-out and
// a low-speed time-out, so a stalled server fails the request instead of hanging it.
// A client belongs to the thread that made it (the main thread); the blocking GET runs on any.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// A catalogue of ten thousand books is a few megabytes.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;
// A hundred times the largest word file (a target database of a few megabytes).
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
// Left free on the data folder's disk, so that the database and the settings can still be written.
inline constexpr std::uint64_t kMinFreeBytes = std::uint64_t{64} << 20;

// Bounds of one transfer. The defaults make a stalled server fail a request in about 30 s.
struct HttpOptions {
    // Name lookup and connection set-up.
    std::chrono::milliseconds connect_timeout{10'000};
    // A transfer slower than `low_speed_bytes` per second for this long fails. Curl counts it
    // in whole seconds: shorter values round up to one second.
    // The default is far below any network a child would use, and far above a server that
    // drips a few bytes a second to keep a transfer alive for ever.
    std::chrono::milliseconds low_speed_time{30'000};
    long low_speed_bytes = 1024;
    // Bound on the whole exchange; zero means none beyond the two above.
    std::chrono::milliseconds total_timeout{0};
    // An answer kept in memory (no `to_file`, no `max_body`) longer than this fails the
    // request ("answer larger than N bytes"): a catalogue that never ends cannot fill memory.
    size_t max_answer_bytes = kMaxAnswerBytes;
    // A file streamed to `to_file` that announces or brings more than this fails the request,
    // and so does one that would leave less than `min_free_bytes` on the file's disk; its
    // partial file is removed.
    std::uint64_t max_file_bytes = kMaxFileBytes;
    std::uint64_t min_free_bytes = kMinFreeBytes;
    // Bytes of body kept; zero keeps all of it (up to `max_answer_bytes`). Once more arrives the transfer
    // stops early and still counts as complete, so a caller that needs only the head of a page never waits
    // for the rest of it.
    size_t max_body = 0;
    // When set, the body streams into a temporary file in this file's folder (created when
    // missing) instead of memory, and is renamed onto it only when the answer had a status in
    // 200..299 and all of it arrived (as many bytes as its Content-Length announced). Any
    // other outcome removes the temporary file and leaves what lay at `to_file` untouched; a
    // file that cannot be written fails the request. The response's body stays empty. The
    // file's bytes are on disk before its name appears; the new name itself is durable once
    // the caller flushes the folder (engine::sync_folder), which it does once for a batch.
    std::filesystem::path to_file;
    // With `to_file`, Placement::Staged leaves a whole body under its temporary name, neither
    // flushed nor renamed, and names that file in the response's `staged`: the caller then owns
    // it and puts a batch of such files in place at once (engine/staged_files.h), one flush for
    // the batch instead of one per file.
    enum class Placement { Now, Staged };
    Placement placement = Placement::Now;
    // With `to_file`: what the whole body must be, when the caller knows it (a book's list of
    // sizes and hashes). The SHA-256 is computed as the bytes arrive, so the file is never read
    // a second time; a body of another size or digest fails the request with `mismatch` set,
    // and its temporary goes.
    struct Expected {
        std::uint64_t size = 0;
        std::string sha256;  // 64 hex digits, either case
    };
    std::optional<Expected> expected;
    // With `to_file`: the file's address as a resume knows it (without per-request suffixes);
    // empty, the download is not resumable. A resumable download that breaks (a drop, a stall,
    // a cancel, the client or the process ending) keeps what arrived under a fixed temporary
    // name beside the file, with a record of the address, the whole size and the answer's strong
    // ETag or Last-Modified, when the answer had a length, one of those and no content coding.
    // The next GET of the same file, in this run or a later one, asks for the rest (Range,
    // If-Range, Accept-Encoding: identity) and appends only a 206 whose Content-Range starts
    // where the part ends and gives the whole size; a 200 starts the part afresh, and a 416 or
    // any other mismatch starts over with a plain GET. Nothing is ever appended to a part but
    // its own rest; `expected` catches what a server gets wrong beyond that.
    std::string resumable_as;
};

// The outcome of a GET. Redirects are followed (at most 5, http and https only) before the
// status is judged.
struct HttpResponse {
    long status = 0;                 // of the last answer; 0 when none arrived
    std::vector<std::uint8_t> body;  // as received (possibly cut at `max_body`)
    // Empty when the transfer completed with a status in 200..299. Otherwise the reason: the
    // answer's status line for other statuses ("HTTP/1.1 404 Not Found"), curl's message for a
    // transport failure ("Failed to connect to ...", "Operation timed out ..."), "cancelled".
    std::string error;
    // The whole answer (or `max_body` of it) arrived, whatever its status; false when the
    // transfer failed or was cancelled.
    bool complete = false;
    // HttpOptions::Placement::Staged only: the temporary file holding the whole body, on success.
    std::filesystem::path staged;
    // The body did not have the size or SHA-256 of HttpOptions::expected (`error` says which).
    bool mismatch = false;
    // HttpOptions::resumable_as only: the bytes an earlier attempt had brought, which this one
    // continued; and, for a transfer that broke, the bytes kept for the next attempt.
    std::uint64_t resumed_from = 0;
    std::uint64_t kept = 0;

    bool ok() const { return error.empty(); }
    std::string text() const { return std::string(body.begin(), body.end()); }
};

// A request in flight; the client fills it in when the transfer ends.
class HttpRequest {
public:
    bool done() const { return m_done; }
    const HttpResponse& response() const { return m_response; }
    // Body bytes of the current answer received so far, and its announced length (-1 when the
    // answer has none, or none has come yet): for progress and stall checks.
    std::uint64_t bytes_received() const { return m_received.load(std::memory_order_relaxed); }
    std::int64_t bytes_expected() const { return m_expected.load(std::memory_order_relaxed); }
    // The request has a connection and has been sent; false while it waits for one of its
    // host's connections, which is no stall of its own.
    bool on_wire() const { return m_on_wire.load(std::memory_order_relaxed); }
    const std::string& url() const { return m_url; }

private:
    friend class HttpClient;
    std::string m_url;
    bool m_done = false;
    std::atomic<std::uint64_t> m_received{0};  // written by the client's network thread
    std::atomic<std::int64_t> m_expected{-1};
    std::atomic<bool> m_on_wire{false};
    HttpResponse m_response;
};

// Transfers to one host share at most this many connections, kept open for reuse; more
// requests wait for a free one.
inline constexpr long kMaxConnectionsPerHost = 6;
// Transfers under way at once, all hosts together; more wait in the client's queue, holding no
// socket and no file (a library of ten thousand books asks for every cover at once).
inline constexpr size_t kMaxTransfersInFlight = 32;

class HttpClient {
public:
    HttpClient();
    ~HttpClient();  // aborts what is still in flight: those requests complete as "cancelled"
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET. An address that is not an absolute http:// or https:// URL completes at
    // once with an error; nothing is sent for it.
    std::shared_ptr<HttpRequest> get(const std::string& url, const HttpOptions& options);
    // The same with the default bounds. An overload rather than a default argument: GCC 12
    // destroys a default argument's temporary twice when the call sits in a co_await.
    std::shared_ptr<HttpRequest> get(const std::string& url);
    // Abandons a request: it completes with the error "cancelled". Requests that are already
    // done, or that belong to another client, are left as they are.
    void cancel(const std::shared_ptr<HttpRequest>& request);
    // Completes the requests whose transfer ended since the last call, without waiting for
    // the network (call it once per frame).
    void poll();
    size_t in_flight() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// GET on the calling thread, blocking it until the transfer ends or a bound in `options`
// fails it; the same rules as the client's. The reachability probe is its one user.
HttpResponse http_get_blocking(const std::string& url, const HttpOptions& options = {});

}  // namespace engine
