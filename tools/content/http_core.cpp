#include "tools/content/http_core.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace http_core {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes handed to the library per call, and so per write.
constexpr size_t kChunk = 64 * 1024;
// A request's head, and the library's bookkeeping of the connection: far more than any client
// of ours sends.
constexpr size_t kConnectionMemory = 128 * 1024;
// The library's own refusal bound, above ours: a connection that we closed to make room still
// counts until its thread ends, and the newcomer should not be refused for it.
constexpr unsigned kOpenConnectionsWithoutBound = 4096;
constexpr unsigned kOpenConnectionsPastOurBound = 8;
// Connections that the kernel holds until the server takes them: a burst of clients (a test's
// hundreds of idle sockets) beyond it would wait out a SYN retry of a second.
constexpr int kBacklog = SOMAXCONN;
// How often the head timeout is checked.
constexpr auto kWatchEvery = std::chrono::milliseconds(200);

bool iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A listening socket on `host`:`port`; throws when none can be made.
int listen_on(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        throw std::runtime_error("cannot listen on " + host + ":" + service + ": unknown host");
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + service + ": " + std::strerror(errno));
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// How fast a client takes a body: the bytes handed to the library within the current window of
// the time spent waiting on the client, which leaves out the reply's own pauses and drips.
struct Taking {
    bool sending = false;      // a body is on its way out
    bool server_turn = false;  // the reply itself waits (a pause, a drip, a stall)
    Clock::time_point client_since;
    Clock::duration client_time{};
    std::uint64_t bytes = 0;

    Clock::duration waited(Clock::time_point now) const {
        return client_time + (server_turn ? Clock::duration::zero() : now - client_since);
    }
    void new_window(Clock::time_point now) {
        client_since = now;
        client_time = {};
        bytes = 0;
    }
};

// The client's numeric address, without the port: what the bound per client counts by, and
// what a handler sees as the request's peer.
std::string peer_address(MHD_Connection* handle) {
    const auto* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char host[NI_MAXHOST] = "";
    if (!info || !info->client_addr) {
        return {};
    }
    const socklen_t len =
        info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    ::getnameinfo(info->client_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

// One open connection, as the bounds see it.
struct Connection {
    MHD_Connection* handle = nullptr;
    int fd = -1;
    std::string client;      // the client's address, without the port
    bool answering = false;  // otherwise it waits for a request: may be closed for room
    bool closing = false;    // already shut down to make room, for its slow head or slow taking
    bool refused = false;    // opened when every other was busy: its request gets a 503
    Clock::time_point waiting_since = Clock::now();
    Taking taking;
};

// A request between its first line and its answer.
struct Pending {
    Request request;
    bool seen = false;       // the handler was called for its head
    bool too_large = false;  // its body passed its bound
    size_t max_body = 0;     // Limits::max_body, or what Limits::body_limit chose for it
};

// A reply's body on its way out, read by the library on the connection's thread.
struct Sending {
    Reply reply;
    Exchange exchange;
    std::mutex* mutex;  // the server's, which guards `taking`
    Taking* taking;     // the connection's: read_body runs only while the connection is open
    bool started = false;
    std::string buffer;

    // Between the two, the time is the reply's own and not the client's.
    void server_turn() {
        std::lock_guard lock(*mutex);
        taking->client_time = taking->waited(Clock::now());
        taking->server_turn = true;
    }
    void client_turn(ssize_t handed) {
        std::lock_guard lock(*mutex);
        taking->server_turn = false;
        taking->client_since = Clock::now();
        taking->bytes += handed > 0 ? static_cast<std::uint64_t>(handed) : 0;
    }
};

ssize_t read_part(Sending& s, std::uint64_t pos, char* out, size_t max);

ssize_t read_body(void* cls, std::uint64_t pos, char* out, size_t max) {
    auto& s = *static_cast<Sending*>(cls);
    s.server_turn();
    const ssize_t handed = read_part(s, pos, out, max);
    s.client_turn(handed);
    return handed;
}

ssize_t read_part(Sending& s, std::uint64_t pos, char* out, size_t max) {
    const Reply& r = s.reply;
    const bool first = !s.started;
    s.started = true;
    if (!s.exchange.wait(first ? r.pause : r.drip)) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const std::uint64_t limit = std::min(r.sent, r.body.size());
    if (pos >= limit) {
        if (r.ending == Reply::Ending::Stall) {
            s.exchange.wait(r.stall_bound);
        }
        return r.ending == Reply::Ending::Whole ? MHD_CONTENT_READER_END_OF_STREAM
                                                : MHD_CONTENT_READER_END_WITH_ERROR;
    }
    std::uint64_t count = std::min<std::uint64_t>({max, limit - pos, kChunk});
    if (r.drip > std::chrono::milliseconds::zero()) {
        count = 1;
    }
    std::string_view bytes = r.body.read(pos, count, s.buffer);
    if (bytes.empty()) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // the file shrank under us
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<ssize_t>(bytes.size());
}

void free_sending(void* cls) {
    delete static_cast<Sending*>(cls);
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* name, const char* value) {
    static_cast<Request*>(cls)->headers.emplace_back(name, value ? value : "");
    return MHD_YES;
}

// A header's name is a token (RFC 9110 5.1). A name with white space before its colon is refused
// rather than read: a proxy in front may read "Content-Length :" as the length, and the two
// would then disagree on where the next request starts.
bool is_token(std::string_view name) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != std::string_view::npos;
    });
}

// An absolute-form target ("http://host/path?q", which a server must accept) as its path and
// query; the host is ours whatever it says.
std::string origin_form(std::string target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() &&
            iequal(std::string_view(target).substr(0, scheme.size()), scheme)) {
            const size_t path = target.find_first_of("/?", scheme.size());
            std::string origin = "/";
            if (path != std::string::npos) {
                origin.append(target, target[path] == '/' ? path + 1 : path);
            }
            return origin;
        }
    }
    return target;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (plus == Plus::Space && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequal(n, name)) {
            return v;
        }
    }
    return {};
}

Body::Body(Body&& other) noexcept
    : m_text(std::move(other.m_text)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_offset(other.m_offset),
      m_size(other.m_size) {}

Body& Body::operator=(Body&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_text = std::move(other.m_text);
        m_fd = std::exchange(other.m_fd, -1);
        m_offset = other.m_offset;
        m_size = other.m_size;
    }
    return *this;
}

Body::~Body() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string_view Body::read(std::uint64_t from, std::uint64_t count, std::string& buffer) const {
    if (m_fd < 0) {
        return std::string_view(m_text).substr(std::min<std::uint64_t>(from, m_text.size()), count);
    }
    buffer.resize(static_cast<size_t>(count));
    ssize_t got = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(m_offset + from));
    return std::string_view(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

void Body::narrow(std::uint64_t from, std::uint64_t count) {
    if (m_fd < 0) {
        m_text = m_text.substr(std::min<std::uint64_t>(from, m_text.size()), count);
        return;
    }
    m_offset += from;
    m_size = std::min(count, m_size - std::min(from, m_size));
}

bool Exchange::wait(std::chrono::milliseconds how_long) const {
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
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {m_client, POLLRDHUP, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (fds[0].revents || (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return false;
        }
    }
}

struct Server::Impl {
    Handler handler;
    Limits limits;
    MHD_Daemon* daemon = nullptr;
    int listen_fd = -1;  // bound, until serve() hands it to the library
    std::string where;
    int stop_fd = -1;  // eventfd: readable once the server stops
    std::thread watchdog;

    std::mutex mutex;
    std::list<Connection> connections;

    static Impl& of(void* cls) { return *static_cast<Impl*>(cls); }

    // A new connection: room is made for it, or it is marked to be refused. One client's
    // connections are bounded first, so that one address cannot take every one of them.
    void admit(MHD_Connection* handle, void** context) {
        std::lock_guard lock(mutex);
        Connection& c = connections.emplace_back();
        c.handle = handle;
        c.fd = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        c.client = peer_address(handle);
        *context = &c;
        auto same_client = [&](const Connection& o) { return o.client == c.client; };
        while (!c.refused && limits.max_per_client != 0 && open_count(same_client) > limits.max_per_client) {
            make_room(c, same_client);
        }
        auto any = [](const Connection&) { return true; };
        while (!c.refused && limits.max_connections != 0 && open_count(any) > limits.max_connections) {
            make_room(c, any);
        }
    }

    // The connections that hold a place: a refused one is on its way out.
    template <class Among>
    size_t open_count(Among among) const {
        return static_cast<size_t>(
            std::count_if(connections.begin(), connections.end(),
                          [&](const Connection& o) { return !o.closing && !o.refused && among(o); }));
    }

    // Closes the connection among `among` that has waited longest for a request, or marks `c`
    // to be refused when every one of them is answering.
    template <class Among>
    void make_room(Connection& c, Among among) {
        Connection* oldest = nullptr;
        for (auto& o : connections) {
            if (&o != &c && !o.closing && !o.answering && among(o) &&
                (!oldest || o.waiting_since < oldest->waiting_since)) {
                oldest = &o;
            }
        }
        if (!oldest) {
            c.refused = true;
            return;
        }
        close_for_room(*oldest);
    }

    // Its thread sees the hang-up and ends it.
    static void close_for_room(Connection& c) {
        c.closing = true;
        ::shutdown(c.fd, SHUT_RDWR);
    }

    void forget(void* context) {
        std::lock_guard lock(mutex);
        connections.remove_if([&](const Connection& c) { return &c == context; });
    }

    Connection& connection_of(MHD_Connection* handle) {
        return *static_cast<Connection*>(
            MHD_get_connection_info(handle, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    }

    void set_answering(MHD_Connection* handle, bool answering) {
        std::lock_guard lock(mutex);
        Connection& c = connection_of(handle);
        c.answering = answering;
        c.waiting_since = Clock::now();
        c.taking.sending = false;
    }

    Taking& start_taking(MHD_Connection* handle) {
        std::lock_guard lock(mutex);
        Taking& t = connection_of(handle).taking;
        t.sending = true;
        t.server_turn = false;
        t.new_window(Clock::now());
        return t;
    }

    // Closes the connections whose next request's head is late, and those whose client takes
    // an answer slower than the bound, judged over each window of time spent waiting on it.
    void watch_heads() {
        for (;;) {
            pollfd stop{stop_fd, POLLIN, 0};
            if (::poll(&stop, 1, static_cast<int>(kWatchEvery.count())) != 0 &&
                (stop.revents || errno != EINTR)) {
                return;
            }
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            const auto late = now - limits.head_timeout;
            const std::uint64_t least =
                limits.min_send_rate * static_cast<std::uint64_t>(limits.rate_window.count());
            for (auto& c : connections) {
                if (c.closing) {
                    continue;
                }
                if (!c.answering && limits.head_timeout.count() > 0 && c.waiting_since < late) {
                    close_for_room(c);
                } else if (c.taking.sending && least > 0 && c.taking.waited(now) >= limits.rate_window) {
                    if (c.taking.bytes < least) {
                        close_for_room(c);
                    } else {
                        c.taking.new_window(now);
                    }
                }
            }
        }
    }

    MHD_Result send(MHD_Connection* handle, std::optional<Reply> reply, int client_fd) {
        if (!reply) {
            return MHD_NO;
        }
        if (limits.send_timeout.count() > 0) {
            // The handler's own waits are not the client's silence: the clock starts again here.
            MHD_set_connection_option(handle, MHD_CONNECTION_OPTION_TIMEOUT,
                                      static_cast<unsigned>(limits.send_timeout.count()));
        }
        auto* sending =
            new Sending{std::move(*reply), Exchange(client_fd, stop_fd), &mutex, &start_taking(handle)};
        const Reply& r = sending->reply;
        const std::uint64_t size = r.length == Reply::Length::Unknown ? MHD_SIZE_UNKNOWN : r.body.size();
        MHD_Response* response =
            MHD_create_response_from_callback(size, kChunk, read_body, sending, free_sending);
        if (!response) {
            delete sending;
            return MHD_NO;
        }
        for (const auto& [name, value] : r.headers) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        if (r.close) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        }
        MHD_Result queued = MHD_queue_response(handle, static_cast<unsigned>(r.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    MHD_Result refuse_malformed(MHD_Connection* handle) {
        const int fd = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        Reply bad{.status = 400, .headers = {{"Content-Type", "text/plain"}}, .body = Body("bad request\n")};
        bad.close = true;
        return send(handle, std::move(bad), fd);
    }

    MHD_Result answer(MHD_Connection* handle, const Request& request) {
        const int fd = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        bool refused = false;
        {
            std::lock_guard lock(mutex);
            refused = connection_of(handle).refused;
        }
        if (refused) {
            Reply busy{.status = 503, .headers = {{"Content-Type", "text/plain"}}, .body = Body("busy\n")};
            busy.close = true;
            return send(handle, std::move(busy), fd);
        }
        return send(handle, handler(request, Exchange(fd, stop_fd)), fd);
    }

    // The library's callbacks.
    static void* on_uri(void*, const char* uri, MHD_Connection*) {
        auto* pending = new Pending;
        pending->request.target = uri ? uri : "";
        return pending;
    }
    static void on_connection(void* cls, MHD_Connection* handle, void** context,
                              MHD_ConnectionNotificationCode toe) {
        if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
            of(cls).admit(handle, context);
        } else {
            of(cls).forget(*context);
        }
    }
    static void on_completed(void* cls, MHD_Connection* handle, void** request_context,
                             MHD_RequestTerminationCode) {
        delete static_cast<Pending*>(*request_context);
        *request_context = nullptr;
        of(cls).set_answering(handle, false);
    }
    // Called once the head is in, then (for a request without a body) once it is complete: the
    // answer goes out then, so that the connection may carry the next request. A request with a
    // body is answered at once and the connection ends after it, unless bodies are read
    // (Limits::max_body): then the handler is called once the whole body is in.
    static MHD_Result on_request(void* cls, MHD_Connection* handle, const char*, const char* method,
                                 const char* version, const char* data, size_t* upload_size,
                                 void** request_context) {
        Impl& impl = of(cls);
        auto& pending = *static_cast<Pending*>(*request_context);
        size_t& max_body = pending.max_body;
        if (!pending.seen) {
            pending.seen = true;
            impl.set_answering(handle, true);
            Request& r = pending.request;
            r.method = method;
            r.version = version;
            r.target = origin_form(std::move(r.target));
            r.peer = peer_address(handle);
            MHD_get_connection_values(handle, MHD_HEADER_KIND, collect_header, &r);
            if (!std::all_of(r.headers.begin(), r.headers.end(),
                             [](const auto& h) { return is_token(h.first); })) {
                return impl.refuse_malformed(handle);
            }
            const std::string length = r.header("Content-Length");
            r.has_body = (!length.empty() && length != "0") || !r.header("Transfer-Encoding").empty();
            max_body = impl.limits.body_limit ? impl.limits.body_limit(r) : impl.limits.max_body;
            if (!r.has_body || (max_body > 0 && !announced_too_large(length, max_body))) {
                return MHD_YES;
            }
            if (max_body > 0) {
                return impl.refuse_large(handle);
            }
        } else if (*upload_size != 0) {
            if (max_body > 0 && !pending.too_large) {
                pending.too_large = pending.request.body.size() + *upload_size > max_body;
                if (!pending.too_large) {
                    pending.request.body.append(data, *upload_size);
                }
            }
            *upload_size = 0;
            return MHD_YES;
        }
        if (pending.too_large) {
            return impl.refuse_large(handle);
        }
        return impl.answer(handle, pending.request);
    }

    static bool announced_too_large(const std::string& length, size_t max_body) {
        return !length.empty() &&
               (length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(length) > max_body);
    }

    MHD_Result refuse_large(MHD_Connection* handle) {
        const int fd = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        Reply large{
            .status = 413, .headers = {{"Content-Type", "text/plain"}}, .body = Body(limits.too_large_text)};
        large.close = true;
        return send(handle, std::move(large), fd);
    }
};

Server::Server(Handler handler, Limits limits) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->limits = limits;
}

Server::~Server() {
    stop();
}

int Server::bind(const std::string& host, int port) {
    Impl& impl = *m_impl;
    impl.listen_fd = listen_on(host, port);
    impl.where = host + ":" + std::to_string(port);
    m_port = bound_port(impl.listen_fd);
    return m_port;
}

void Server::serve() {
    Impl& impl = *m_impl;
    const int fd = std::exchange(impl.listen_fd, -1);
    impl.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl.stop_fd < 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot start: ") + std::strerror(errno));
    }
    const unsigned most =
        impl.limits.max_connections == 0
            ? kOpenConnectionsWithoutBound
            : static_cast<unsigned>(impl.limits.max_connections * kOpenConnectionsPastOurBound);
    const auto timeout = static_cast<unsigned>(impl.limits.send_timeout.count());
    // clang-format off
    impl.daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
        &Impl::on_request, &impl,
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_uri, &impl,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, &impl,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, &impl,
        MHD_OPTION_CONNECTION_LIMIT, most,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, timeout,
        MHD_OPTION_END);
    // clang-format on
    if (!impl.daemon) {
        ::close(fd);
        ::close(impl.stop_fd);
        impl.stop_fd = -1;
        throw std::runtime_error("cannot start serving on " + impl.where);
    }
    if (impl.limits.head_timeout.count() > 0 || impl.limits.min_send_rate > 0) {
        impl.watchdog = std::thread([&impl] { impl.watch_heads(); });
    }
}

void Server::stop() {
    Impl& impl = *m_impl;
    if (impl.listen_fd >= 0) {
        ::close(std::exchange(impl.listen_fd, -1));
    }
    if (!impl.daemon) {
        return;
    }
    std::uint64_t one = 1;
    (void)!::write(impl.stop_fd, &one, sizeof one);
    MHD_stop_daemon(impl.daemon);
    impl.daemon = nullptr;
    if (impl.watchdog.joinable()) {
        impl.watchdog.join();
    }
    ::close(impl.stop_fd);
    impl.stop_fd = -1;
}

}  // namespace http_core
