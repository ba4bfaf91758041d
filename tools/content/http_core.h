#pragma once
// The HTTP/1.1 server core under the development content server and the tests' own server, on
// libmicrohttpd: it parses requests, keeps connections alive, bounds them, and sends each
// reply's body the way the reply asks, whole or shaped by a fault (cut short, stalled, dropped,
// paused, dripped). What a request is answered with is the handler's business.
//
// Threads: every connection is served on a thread of its own, so a handler and a body may
// block; the waits that they use (`Exchange::wait`, the reply's pauses and stalls) end early
// when the client hangs up or the server stops, so that `stop()` returns promptly even while
// answers are stalled. The handler is called on those threads, concurrently.
//
// Bounds (all optional): past `max_per_client` connections from one address, or
// `max_connections` in all, the connection (of that address, or of any) that has waited longest
// for a request (idle, or still sending its head) is closed to make room, and when every one is
// busy answering, the newcomer's request gets a 503. A request's head must arrive within
// `head_timeout` of the connection starting to wait for it; a client that takes none of a
// body's bytes for `send_timeout` is dropped, and so is one that takes fewer than
// `min_send_rate` bytes a second over a `rate_window` of time spent waiting on it (the reply's
// own pauses, drips and stalls are not the client's), so that slow readers cannot hold the
// connections for good.
//
// A request with a header name that is not a token (white space before the colon) gets a 400:
// a proxy in front could read it as a header that the core does not, and the two would split the
// stream into requests differently. A request line or head past the connection's memory gets a
// 414 or a 431 from the library.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_core {

// Percent escapes decoded, and in a query '+' as a space; an escape that is not one stays as
// written. A handler decodes the parts of `Request::target` it reads.
enum class Plus { Literal, Space };
std::string percent_decode(std::string_view text, Plus plus = Plus::Literal);

// A wait that lasts until the client hangs up or the server stops.
inline constexpr std::chrono::milliseconds forever = std::chrono::milliseconds::max();

struct Request {
    std::string method;
    std::string target;   // the path and the query as sent, still percent-encoded; an
                          // absolute-form target ("http://host/path") as its path and query
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    // A body is read into `body` only when the server's `Limits::max_body` allows one; otherwise
    // it is not read and the connection ends after the answer.
    bool has_body = false;
    std::string body;
    std::string peer;  // the client's address, without its port

    // The value of the first header of that name (any case); empty when there is none.
    std::string header(std::string_view name) const;
};

// A reply's body: bytes in memory, or `size` bytes of an open file from `offset` on (the body
// owns the descriptor).
class Body {
public:
    Body() = default;
    explicit Body(std::string text) : m_text(std::move(text)) {}
    Body(int fd, std::uint64_t offset, std::uint64_t size) : m_fd(fd), m_offset(offset), m_size(size) {}
    Body(Body&& other) noexcept;
    Body& operator=(Body&& other) noexcept;
    ~Body();

    std::uint64_t size() const { return m_fd >= 0 ? m_size : m_text.size(); }
    // The part from `from` on, `count` bytes at most; fewer only when a file shrank.
    std::string_view read(std::uint64_t from, std::uint64_t count, std::string& buffer) const;
    // This body limited to `count` bytes from `from` on (a byte range).
    void narrow(std::uint64_t from, std::uint64_t count);

private:
    std::string m_text;
    int m_fd = -1;
    std::uint64_t m_offset = 0, m_size = 0;
};

struct Reply {
    // How the body's length is told: in a Content-Length, or not at all (chunked).
    enum class Length { Announced, Unknown };
    // What follows the body's first `sent` bytes: the rest, a close, or nothing at all until the
    // client gives up (or `stall_bound` passes).
    enum class Ending { Whole, Close, Stall };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is the core's
    Body body;
    Length length = Length::Announced;
    Ending ending = Ending::Whole;
    std::uint64_t sent = std::numeric_limits<std::uint64_t>::max();  // with Close or Stall
    std::chrono::milliseconds stall_bound = forever;
    std::chrono::milliseconds pause{0};  // after the head, before the body
    std::chrono::milliseconds drip{0};   // between the body's bytes, sent one by one
    bool close = false;                  // no further request on this connection
};

// The connection a handler answers on: its waits watch the client and the server.
class Exchange {
public:
    Exchange(int client_fd, int stop_fd) : m_client(client_fd), m_stop(stop_fd) {}
    // Waits `how_long`; false when the client hung up or the server stops first.
    bool wait(std::chrono::milliseconds how_long) const;

private:
    int m_client, m_stop;
};

// The reply to a request; nothing closes the connection without an answer (the client left
// during the handler's waits, or the server stops).
using Handler = std::function<std::optional<Reply>(const Request&, const Exchange&)>;

struct Limits {
    size_t max_connections = 0;            // 0: no bound
    size_t max_per_client = 0;             // of one client address; 0: no bound
    std::chrono::seconds head_timeout{0};  // 0: none
    std::chrono::seconds send_timeout{0};  // 0: none
    std::uint64_t min_send_rate = 0;       // bytes a second; 0: none
    std::chrono::seconds rate_window{0};   // over which `min_send_rate` is judged
    // The largest request body read whole before the handler is called; a longer one is
    // answered 413 without calling it. 0: bodies are not read (the handler sees the head only).
    size_t max_body = 0;
    // When set, the bound for one request's body instead of `max_body`, chosen from its head (a
    // server that takes uploads on a few paths keeps every other body small).
    std::function<size_t(const Request& head)> body_limit;
    // The text of the 413 answer.
    std::string too_large_text = "too large\n";
};

class Server {
public:
    explicit Server(Handler handler, Limits limits = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `host`:`port` (0 picks a free port) and serves. Returns the port; throws
    // std::runtime_error when it cannot bind or start.
    int start(const std::string& host, int port) {
        int bound = bind(host, port);
        serve();
        return bound;
    }
    // The two halves of start(), for a caller that must know its port before the first request.
    int bind(const std::string& host, int port);
    void serve();
    void stop();
    int port() const { return m_port; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace http_core
