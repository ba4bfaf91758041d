#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests of every layer. Each test sets what the
// server answers per path (status, body, headers, a delay before answering, a pause after the
// headers, a dripping body, a fault) and reads back the requests it received. Faults are those
// of the development content server's --fault, read by the same parser and shaped by the same
// code (tools/content/fault_reply.h), on the same HTTP core (tools/content/http_core.h).
//
// Every connection is served on its own thread and closed after one answer, so a stalled
// answer never holds up another request. Waits end early when the client hangs up or the
// server is destroyed; the destructor returns promptly even while answers are stalled.
// Setting answers and reading requests is safe from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/content/fault.h"

namespace testkit {

// A wait that lasts until the client hangs up or the server stops.
inline constexpr std::chrono::milliseconds forever = std::chrono::milliseconds::max();

// A fault spec of tools/content/fault.h ("truncate:5000", "drop:0", "stall:100", "status:503",
// "delay:200", "body:FILE"). Throws std::invalid_argument for one that does not parse.
content::FaultSpec fault(std::string_view spec);

struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // sent after the standard ones
    std::chrono::milliseconds delay{0};                        // before the status line
    std::chrono::milliseconds pause{0};                        // after the headers, before the body
    std::chrono::milliseconds drip{0};                         // between the body's bytes, sent one by one
    std::optional<content::FaultSpec> fault;                   // shapes the answer as the content server does
};

struct Request {
    std::string path;   // as sent, still percent-encoded
    std::string query;  // after '?', without it; empty when there is none
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name (any case); empty when there is none.
    std::string header(std::string_view name) const;
    std::string target() const { return query.empty() ? path : path + "?" + query; }
};

using Handler = std::function<Answer(const Request&)>;

class HttpServer {
public:
    // Binds 127.0.0.1 on a free port and starts serving. Throws std::runtime_error when the
    // socket cannot be set up.
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" followed by `target` (which should start with '/').
    std::string url(std::string_view target = "/") const;

    // Answers for an exact path (the query plays no part in the match). Paths without an
    // answer get the fallback, a 404 with the body "not found" unless set otherwise.
    void answer(const std::string& path, Answer answer);
    void answer(const std::string& path, Handler handler);
    void set_fallback(Answer answer);

    std::vector<Request> requests() const;
    size_t request_count(std::string_view path) const;
    void clear_requests();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// An address on 127.0.0.1 where nothing listens (the port was free a moment ago), for
// refused-connection cases.
std::string refused_url(std::string_view target = "/");

}  // namespace testkit
