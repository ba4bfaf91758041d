/*
 * Serves scripted answers to tests over the shared HTTP core and records what was asked. A request
 * enters through the state's reply function, which splits the target, looks up the handler for the
 * path, turns the test's answer into the core's reply, and applies delay and fault. Serving
 * threads and the test's thread share the handlers, the fallback and the request list, all under
 * one mutex. No handler runs and no delay is waited out while that mutex is held.
 */
#include "testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tools/content/fault_reply.h"
#include "tools/content/http_core.h"

namespace testkit {
namespace {

int bind_loopback(int& port_out) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("test server: socket: ") + std::strerror(errno));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname then reads back which it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("test server: bind: ") + std::strerror(err));
    }
    port_out = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

struct HttpServer::State {
    mutable std::mutex mutex;
    std::map<std::string, Handler, std::less<>> handlers;
    Answer fallback{404, "not found"};
    std::vector<Request> requests;
    // Keep this member last: it is then destroyed first, while the mutex, handlers and request
    // list that its callback uses still exist.
    http_core::Server http{
        [this](const http_core::Request& r, const http_core::Exchange& e) { return reply(r, e); }};

    Answer answer_for(const Request& request);
    std::optional<http_core::Reply> reply(const http_core::Request& raw, const http_core::Exchange& exchange);
};

Answer HttpServer::State::answer_for(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex);
        // Recorded before the lookup, so requests that get the fallback are counted too.
        requests.push_back(request);
        auto it = handlers.find(request.path);
        if (it == handlers.end()) {
            return fallback;
        }
        // Copied out so that it runs without the lock: a handler may call the server's own methods
        // without a deadlock, and a slow one holds up nobody else.
        handler = it->second;
    }
    return handler(request);
}

// The test's answer, with its fault, in the core's terms; one answer per connection, so that a
// stalled answer never holds up another request.
std::optional<http_core::Reply> HttpServer::State::reply(const http_core::Request& raw,
                                                         const http_core::Exchange& exchange) {
    Request request;
    // "/a?b=1" gives the path "/a" and the query "b=1"; without a '?' the whole target is the
    // path.
    size_t q = raw.target.find('?');
    request.path = raw.target.substr(0, q);
    if (q != std::string::npos) {
        request.query = raw.target.substr(q + 1);
    }
    request.headers = raw.headers;
    Answer a = answer_for(request);
    http_core::Reply r;
    r.status = a.status;
    r.body = http_core::Body(std::move(a.body));
    r.headers = std::move(a.headers);
    r.pause = a.pause;
    r.drip = a.drip;
    r.close = true;
    const std::optional<content::FaultSpec>& f = a.fault;
    // A delay fault adds to the answer's own delay: 50 ms and a fault value of 200 wait 250 ms. An
    // endless delay is left alone, since adding to the largest duration would overflow.
    if (f && content::answers_in_place(*f)) {
        content::answer_in_place(*f, r);
    } else if (f && f->kind == content::FaultSpec::Kind::Delay && a.delay != forever) {
        a.delay += std::chrono::milliseconds(f->value);
    }
    // A wait that was cut short ends the exchange with no reply at all.
    if (!exchange.wait(a.delay)) {
        return std::nullopt;
    }
    if (f) {
        content::shape_body(*f, r);
    }
    return r;
}

HttpServer::HttpServer() : m_state(std::make_unique<State>()) {
    m_state->http.start("127.0.0.1", 0);
}

// Defined here because the unique_ptr needs the complete State to delete it.
HttpServer::~HttpServer() = default;

int HttpServer::port() const {
    return m_state->http.port();
}

std::string HttpServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(m_state->http.port()) + std::string(target);
}

void HttpServer::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(m_state->mutex);
    // A fixed answer is stored as a handler that returns a new copy each time, so both kinds share
    // one map and the latest set for a path wins.
    m_state->handlers[path] = [a = std::move(answer)](const Request&) { return a; };
}

void HttpServer::answer(const std::string& path, Handler handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->handlers[path] = std::move(handler);
}

void HttpServer::set_fallback(Answer answer) {
    std::lock_guard lock(m_state->mutex);
    m_state->fallback = std::move(answer);
}

std::vector<Request> HttpServer::requests() const {
    std::lock_guard lock(m_state->mutex);
    // A copy taken under the lock; requests that arrive later do not change it.
    return m_state->requests;
}

size_t HttpServer::request_count(std::string_view path) const {
    std::lock_guard lock(m_state->mutex);
    size_t n = 0;
    for (const auto& r : m_state->requests) {
        n += r.path == path ? 1 : 0;
    }
    return n;
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes are compared first because std::equal reads as many characters of the name as
        // the key has. The casts matter too: tolower is undefined for negative char values.
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return "";
}

content::FaultSpec fault(std::string_view spec) {
    auto f = content::parse_fault_spec(spec);
    if (!f) {
        throw std::invalid_argument("fault " + std::string(spec) + ": " + f.error());
    }
    return *f;
}

std::string refused_url(std::string_view target) {
    int port = 0;
    // Binding only finds a free port number; listen is never called on this socket.
    int fd = bind_loopback(port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

}  // namespace testkit
