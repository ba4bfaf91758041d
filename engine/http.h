#pragma once
// HTTP GETs for the app. The asynchronous client runs every transfer on one libcurl multi
// handle that the frame loop polls once per frame, so no request ever blocks a frame; the
// blocking GET serves only the reachability probe. Every transfer has a connect time-out and
// a low-speed time-out, so a stalled server fails the request instead of hanging it.
// Main thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    // A transfer slower than `low_speed_bytes` per second for this long fails.
    std::chrono::milliseconds low_speed_time{30'000};
    long low_speed_bytes = 1;
    // Bound on the whole exchange; zero means none beyond the two above.
    std::chrono::milliseconds total_timeout{0};
    // Bytes of body kept; zero keeps all of it.
    size_t max_body = 0;
};

struct HttpResponse {
    long status = 0;                 // 0 when no response arrived
    std::vector<std::uint8_t> body;  // as received
    std::string error;               // empty when a response with status 200..299 arrived

    bool ok() const { return error.empty(); }
    std::string text() const { return std::string(body.begin(), body.end()); }
};

// A request in flight; the client fills it in when the transfer ends.
class HttpRequest {
public:
    bool done() const { return m_done; }
    const HttpResponse& response() const { return m_response; }
    const std::string& url() const { return m_url; }

private:
    friend class HttpClient;
    std::string m_url;
    bool m_done = false;
    HttpResponse m_response;
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();  // aborts what is still in flight
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET. A URL that curl refuses completes at once with an error.
    std::shared_ptr<HttpRequest> get(const std::string& url, const HttpOptions& options = {});
    // Abandons a request: it completes with the error "cancelled".
    void cancel(const std::shared_ptr<HttpRequest>& request);
    // Moves every transfer on without waiting; completes the finished requests.
    void poll();
    size_t in_flight() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Blocking GET on the calling thread (the reachability probe's one use).
HttpResponse http_get_blocking(const std::string& url, const HttpOptions& options = {});

}  // namespace engine
