#include "testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/files.h"

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t max_request_head = size_t{64} * 1024;

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool has_no_body(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int bind_loopback(int& port_out) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("test server: socket: ") + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("test server: bind: ") + std::strerror(err));
    }
    port_out = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

struct HttpServer::State {
    int listen_fd = -1;
    int stop_fd = -1;  // eventfd: readable once the server stops
    int port = 0;
    std::thread acceptor;

    struct Connection {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    std::list<Connection> connections;  // touched by the acceptor thread only, until joined

    mutable std::mutex mutex;
    std::map<std::string, Handler, std::less<>> handlers;
    Answer fallback{404, "not found"};
    std::vector<Request> requests;

    void accept_loop();
    void serve(int fd);
    bool wait(int fd, std::chrono::milliseconds how_long);
    bool send_all(int fd, std::string_view bytes);
    bool read_head(int fd, std::string& head);
    Answer answer_for(const Request& request);
};

// Waits while watching the client: false when the client hung up or the server is stopping.
bool HttpServer::State::wait(int fd, std::chrono::milliseconds how_long) {
    if (how_long <= std::chrono::milliseconds::zero()) {
        return true;
    }
    const bool endless = how_long == forever;
    const auto until = endless ? Clock::time_point::max() : Clock::now() + how_long;
    for (;;) {
        int timeout = -1;
        if (!endless) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return true;
            }
            timeout = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (fds[0].revents) {
            return false;
        }
        if (fds[1].revents) {
            char scratch[512];
            ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return false;
            }
        }
    }
}

bool HttpServer::State::send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLOUT, 0}};
                ::poll(fds, 2, -1);
                if (fds[0].revents) {
                    return false;
                }
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool HttpServer::State::read_head(int fd, std::string& head) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > max_request_head) {
            return false;
        }
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents) {
            return false;
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        head.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

Answer HttpServer::State::answer_for(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        auto it = handlers.find(request.path);
        if (it == handlers.end()) {
            return fallback;
        }
        handler = it->second;
    }
    return handler(request);
}

void HttpServer::State::serve(int fd) {
    std::string head;
    if (!read_head(fd, head)) {
        return;
    }
    // Request line: METHOD SP TARGET SP VERSION
    std::string line = head.substr(0, head.find("\r\n"));
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos) {
        send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string target = line.substr(first + 1, second - first - 1);
    Request request;
    size_t q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos) {
        request.query = target.substr(q + 1);
    }

    Answer a = answer_for(request);
    using Kind = content::FaultSpec::Kind;
    const std::optional<content::FaultSpec>& f = a.fault;
    if (f && f->kind == Kind::Status) {
        a.status = static_cast<int>(f->value);
        a.body = "error " + std::to_string(f->value) + "\n";
    } else if (f && f->kind == Kind::Body) {
        a.status = 200;
        auto bytes = engine::read_file(f->file);
        a.body = bytes ? std::string(bytes->begin(), bytes->end()) : "";
    } else if (f && f->kind == Kind::Delay) {
        a.delay += std::chrono::milliseconds(f->value);
    }
    const bool shaped = f && (f->kind == Kind::Stall || f->kind == Kind::Drop || f->kind == Kind::Truncate);
    const bool drop = shaped && f->kind == Kind::Drop;
    if (!wait(fd, a.delay)) {
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    const bool bodyless = has_no_body(a.status);
    if (drop) {
        out += "Transfer-Encoding: chunked\r\n";  // and no last chunk: visibly unfinished
    } else if (!bodyless) {
        out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n";
    for (const auto& [name, value] : a.headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    out += "\r\n";
    if (!send_all(fd, out) || !wait(fd, a.pause) || bodyless) {
        return;
    }
    std::string_view body = a.body;
    if (shaped) {
        body = body.substr(0, static_cast<size_t>(std::min<long>(f->value, static_cast<long>(body.size()))));
        if (drop) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            if (!body.empty()) {
                send_all(fd, std::string(size) + std::string(body) + "\r\n");
            }
            return;
        }
    }
    if (a.drip > std::chrono::milliseconds::zero()) {
        for (size_t i = 0; i < body.size(); ++i) {
            if (!send_all(fd, body.substr(i, 1)) || !wait(fd, a.drip)) {
                return;
            }
        }
        return;
    }
    if (!send_all(fd, body)) {
        return;
    }
    if (shaped && f->kind == Kind::Stall) {
        wait(fd, forever);
    }
}

void HttpServer::State::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents) {
            return;
        }
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Join the connections that are over, so a long test does not pile up threads.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->finished.load()) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        Connection& c = connections.emplace_back();
        c.thread = std::thread([this, fd, &c] {
            serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            c.finished.store(true);
        });
    }
}

HttpServer::HttpServer() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.listen_fd = bind_loopback(s.port);
    if (::listen(s.listen_fd, 128) != 0) {
        close_fd(s.listen_fd);
        throw std::runtime_error(std::string("test server: listen: ") + std::strerror(errno));
    }
    s.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (s.stop_fd < 0) {
        close_fd(s.listen_fd);
        throw std::runtime_error(std::string("test server: eventfd: ") + std::strerror(errno));
    }
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

HttpServer::~HttpServer() {
    State& s = *m_state;
    std::uint64_t one = 1;
    (void)!::write(s.stop_fd, &one, sizeof one);
    s.acceptor.join();
    for (auto& c : s.connections) {
        c.thread.join();
    }
    close_fd(s.listen_fd);
    close_fd(s.stop_fd);
}

int HttpServer::port() const {
    return m_state->port;
}

std::string HttpServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(m_state->port) + std::string(target);
}

void HttpServer::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(m_state->mutex);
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

content::FaultSpec fault(std::string_view spec) {
    auto f = content::parse_fault_spec(spec);
    if (!f) {
        throw std::invalid_argument("fault " + std::string(spec) + ": " + f.error());
    }
    return *f;
}

std::string refused_url(std::string_view target) {
    int port = 0;
    int fd = bind_loopback(port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

}  // namespace testkit
