#include "tools/content/content_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/content/tree.h"

namespace fs = std::filesystem;

namespace content {
namespace {

using Clock = std::chrono::steady_clock;

// Open connections. The app keeps six per host and a test a few more; past the bound the
// connection that has waited longest for a request (idle, or still sending its head) is
// closed to make room, and when every one is busy answering, the newcomer gets a 503.
constexpr size_t kMaxConnections = 64;
// A request's head must arrive whole within this, counted from when the connection starts
// waiting for it: a client that drips its headers byte by byte is cut off.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
// A client that takes none of the answer's bytes for this long is dropped.
constexpr auto kSendTimeout = std::chrono::seconds(30);
// A stalled answer gives up after this long even when the client never does, so that a
// forgotten client cannot keep the server from stopping.
constexpr auto kLongestStall = std::chrono::seconds(120);
// The request line and headers: far more than any client of ours sends.
constexpr size_t kMaxHead = 16 * 1024;
// Body bytes handed to the socket per write.
constexpr size_t kChunk = 64 * 1024;

bool glob_match(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string content_type_of(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext == ".png")
        return "image/png";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".mp3")
        return "audio/mpeg";
    if (ext == ".json")
        return "application/json";
    if (ext == ".xml")
        return "application/xml";
    if (ext == ".html")
        return "text/html";
    return "application/octet-stream";
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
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

// Percent escapes decoded ('+' too, in a query); an escape that is not one stays as written.
std::string decode(std::string_view text, bool query) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (query && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// A path below the root that stays there: no "..", no empty or "." segments.
std::optional<fs::path> tree_file(const fs::path& root, const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    fs::path out = root;
    std::stringstream parts(path.substr(1));
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        out /= part;
    }
    return out;
}

// `file` opened for reading when it is a regular file whose real place, links resolved, is
// inside `real_root`; -1 otherwise. The descriptor is checked, not the name, so a link swapped
// in between the check and the open gains nothing.
int open_inside(const fs::path& real_root, const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    auto [root_end, real_at] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ec || root_end != real_root.end() ||
        real_at == real.end()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Range {
    std::uint64_t first = 0, last = 0;
};
enum class RangeAsk { Whole, One, Unsatisfiable };

// One "bytes=" range of a body of `size` bytes. A header that does not parse, or asks for more
// than one range, is answered with the whole body: a server may ignore Range, and that bounds
// what a request for a thousand overlapping ranges costs.
RangeAsk parse_range(std::string_view header, std::uint64_t size, Range& out) {
    while (!header.empty() && header.front() == ' ') {
        header.remove_prefix(1);
    }
    if (!header.starts_with("bytes=")) {
        return RangeAsk::Whole;
    }
    std::string_view spec = header.substr(6);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) {
        spec.remove_suffix(1);
    }
    if (spec.find(',') != std::string_view::npos) {
        return RangeAsk::Whole;
    }
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return RangeAsk::Whole;
    }
    auto number = [](std::string_view s, std::uint64_t& v) {
        auto [at, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && at == s.data() + s.size();
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {  // the last N bytes
        if (!number(b, last)) {
            return RangeAsk::Whole;
        }
        if (last == 0 || size == 0) {
            return RangeAsk::Unsatisfiable;
        }
        out = {size - std::min(last, size), size - 1};
        return RangeAsk::One;
    }
    if (!number(a, first) || (!b.empty() && (!number(b, last) || last < first))) {
        return RangeAsk::Whole;
    }
    if (first >= size) {
        return RangeAsk::Unsatisfiable;
    }
    out = {first, b.empty() ? size - 1 : std::min(last, size - 1)};
    return RangeAsk::One;
}

// What an answer sends: the head, then its body from memory or from a file.
struct Body {
    std::string text;  // when fd < 0
    int fd = -1;
    std::uint64_t offset = 0, size = 0;

    Body() = default;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

base::Result<Fault> parse_fault(std::string_view text) {
    size_t eq = text.rfind('=');
    if (eq == std::string_view::npos || eq == 0) {
        return base::Error("a fault is PATTERN=SPEC");
    }
    Fault f;
    static_cast<FaultSpec&>(f) = TRY(parse_fault_spec(text.substr(eq + 1)));
    f.pattern = std::string(text.substr(0, eq));
    return f;
}

struct ContentServer::Impl {
    fs::path root;
    fs::path real_root;
    int listen_fd = -1;
    int stop_fd = -1;  // eventfd: readable once the server stops
    std::thread acceptor;
    std::string own_url;
    std::string published_url;

    struct Connection {
        int fd = -1;  // closed by the acceptor once the thread is joined, so it is never reused early
        std::thread thread;
        std::atomic<bool> finished{false};
        std::atomic<bool> answering{false};  // otherwise it waits for a request: may be closed for room
        std::atomic<std::int64_t> waiting_since{0};
        bool closing = false;  // the acceptor's: already closed to make room
    };
    std::list<Connection> connections;  // the acceptor's, until the server stops

    mutable std::mutex mutex;
    std::vector<Fault> faults;
    std::vector<std::string> requests;
    std::function<void(const std::string&)> log;

    std::optional<Fault> fault_for(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex);
        for (const auto& f : faults) {
            if (glob_match(f.pattern, path) || glob_match(f.pattern, target)) {
                return f;
            }
        }
        return std::nullopt;
    }

    // Waits for `d` while watching the client: false when it hung up or the server stops.
    bool pause(int fd, std::chrono::milliseconds d) {
        const auto until = Clock::now() + d;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return true;
            }
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLRDHUP, 0}};
            int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
            if (n < 0 && errno != EINTR) {
                return false;
            }
            if (fds[0].revents || (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                return false;
            }
        }
    }

    bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                bytes.remove_prefix(static_cast<size_t>(sent));
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return false;
            }
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLOUT, 0}};
            int n = ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kSendTimeout).count()));
            if (n == 0 || fds[0].revents || (n < 0 && errno != EINTR)) {
                return false;  // the client stopped reading, or the server stops
            }
        }
        return true;
    }

    // Sends `count` body bytes from `from` on.
    bool send_body(int fd, const Body& body, std::uint64_t from, std::uint64_t count) {
        if (body.fd < 0) {
            return send_all(fd, std::string_view(body.text).substr(from, count));
        }
        std::vector<char> buffer(kChunk);
        while (count > 0) {
            ssize_t got = ::pread(body.fd, buffer.data(), std::min<std::uint64_t>(count, kChunk),
                                  static_cast<off_t>(body.offset + from));
            if (got <= 0) {
                return false;  // the file shrank under us
            }
            if (!send_all(fd, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
                return false;
            }
            from += static_cast<std::uint64_t>(got);
            count -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // Reads up to the end of a request's head into `buffer` (which may already hold some of it).
    // False when the client hangs up, sends too much, or takes longer than the bound.
    bool read_head(Connection& c, std::string& buffer, size_t& head_end) {
        const auto until = Clock::now() + kHeadTimeout;
        for (;;) {
            head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                head_end += 4;
                return true;
            }
            if (buffer.size() > kMaxHead) {
                return false;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {c.fd, POLLIN, 0}};
            int n = ::poll(fds, 2, static_cast<int>(left));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || fds[0].revents) {
                return false;
            }
            if (n == 0) {
                continue;
            }
            char chunk[4096];
            ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            buffer.append(chunk, static_cast<size_t>(got));
        }
    }

    void write_log(const std::string& line) {
        std::function<void(const std::string&)> sink;
        {
            std::lock_guard lock(mutex);
            sink = log;
        }
        if (sink) {
            sink(line);
        }
    }

    // Serves requests on one connection until either side ends it.
    void serve(Connection& c) {
        std::string buffer;
        for (;;) {
            c.waiting_since = Clock::now().time_since_epoch().count();
            size_t head_end = 0;
            if (!read_head(c, buffer, head_end)) {
                return;
            }
            std::string head = buffer.substr(0, head_end);
            buffer.erase(0, head_end);
            c.answering = true;
            bool more = answer(c.fd, head);
            c.answering = false;
            if (!more) {
                return;
            }
        }
    }

    // Answers one request; false when the connection is to be closed after it.
    bool answer(int fd, const std::string& head) {
        std::string line = head.substr(0, head.find("\r\n"));
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
            send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        const std::string method = line.substr(0, first);
        const std::string raw_target = line.substr(first + 1, second - first - 1);
        const std::string version = line.substr(second + 1);
        bool keep_alive = version == "HTTP/1.1";
        std::string range_header;
        bool has_body = false;
        std::stringstream lines(head.substr(line.size() + 2));
        std::string h;
        while (std::getline(lines, h) && h != "\r") {
            if (!h.empty() && h.back() == '\r') {
                h.pop_back();
            }
            size_t colon = h.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = h.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
            std::string value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (name == "range") {
                range_header = value;
            } else if (name == "connection") {
                std::string v = value;
                std::transform(v.begin(), v.end(), v.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
                keep_alive = keep_alive ? v.find("close") == std::string::npos
                                        : v.find("keep-alive") != std::string::npos;
            } else if ((name == "content-length" && value != "0") || name == "transfer-encoding") {
                has_body = true;  // not read: the connection ends after the answer
            }
        }
        if (has_body) {
            keep_alive = false;
        }

        size_t q = raw_target.find('?');
        const std::string path = decode(raw_target.substr(0, q), false);
        std::multimap<std::string, std::string> params;
        if (q != std::string::npos) {
            std::stringstream pairs(raw_target.substr(q + 1));
            std::string pair;
            while (std::getline(pairs, pair, '&')) {
                size_t eq = pair.find('=');
                params.emplace(decode(pair.substr(0, eq), true),
                               eq == std::string::npos ? "" : decode(pair.substr(eq + 1), true));
            }
        }
        std::string target = path;
        if (!params.empty()) {
            std::string query;
            for (const auto& [k, v] : params) {
                query += (query.empty() ? "" : "&") + k + "=" + v;
            }
            target += "?" + query;
        }

        int status = 200;
        std::string type = "text/plain";
        Body body;
        std::optional<Fault> f;
        std::vector<std::string> extra;  // more header lines
        const bool head_only = method == "HEAD";
        if (method != "GET" && method != "HEAD") {
            status = 405;
            body.text = "only GET and HEAD\n";
            extra.push_back("Allow: GET, HEAD");
        } else {
            {
                std::lock_guard lock(mutex);
                requests.push_back(target);
            }
            f = fault_for(path, target);
            if (f && f->kind == Fault::Kind::Delay && !pause(fd, std::chrono::milliseconds(f->value))) {
                return false;
            }
            if (f && f->kind == Fault::Kind::Status) {
                status = static_cast<int>(f->value);
                body.text = "error " + std::to_string(f->value) + "\n";
            } else if (f && f->kind == Fault::Kind::Body) {
                body.text = read_whole(f->file);
                type = content_type_of(f->file);
            } else {
                resolve(path, params, status, type, body);
            }
        }
        body.size = body.fd >= 0 ? body.size : body.text.size();

        // One range of a whole answer, when asked for and no fault shapes the body.
        const std::uint64_t whole = body.size;
        std::uint64_t from = 0, count = whole;
        if (status == 200 && !range_header.empty() && (!f || f->kind == Fault::Kind::Delay)) {
            Range r;
            switch (parse_range(range_header, whole, r)) {
                case RangeAsk::Whole:
                    break;
                case RangeAsk::One:
                    status = 206;
                    from = r.first;
                    count = r.last - r.first + 1;
                    extra.push_back("Content-Range: bytes " + std::to_string(r.first) + "-" +
                                    std::to_string(r.last) + "/" + std::to_string(whole));
                    break;
                case RangeAsk::Unsatisfiable:
                    status = 416;
                    extra.push_back("Content-Range: bytes */" + std::to_string(whole));
                    count = 0;
                    break;
            }
        }
        if (status == 200 || status == 206) {
            extra.push_back("Accept-Ranges: bytes");
        }

        const bool shaped = f && (f->kind == Fault::Kind::Stall || f->kind == Fault::Kind::Drop ||
                                  f->kind == Fault::Kind::Truncate);
        const std::uint64_t limit =
            shaped ? std::min<std::uint64_t>(static_cast<std::uint64_t>(f->value), count) : count;
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        out += "Content-Type: " + (status == 416 ? std::string("text/plain") : type) + "\r\n";
        if (shaped && f->kind == Fault::Kind::Drop) {
            out += "Transfer-Encoding: chunked\r\n";
        } else {
            out += "Content-Length: " + std::to_string(count) + "\r\n";
        }
        for (const auto& e : extra) {
            out += e + "\r\n";
        }
        out += keep_alive && !shaped ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
        write_log(method + " " + raw_target + " " + std::to_string(status));
        if (!send_all(fd, out)) {
            return false;
        }
        if (head_only) {
            return keep_alive;
        }
        if (shaped && f->kind == Fault::Kind::Drop) {
            // One chunk of `limit` bytes and no last chunk: the body is visibly unfinished.
            if (limit > 0) {
                std::stringstream size;
                size << std::hex << limit;
                if (!send_all(fd, size.str() + "\r\n") || !send_body(fd, body, from, limit) ||
                    !send_all(fd, "\r\n")) {
                    return false;
                }
            }
            return false;
        }
        if (!send_body(fd, body, from, limit)) {
            return false;
        }
        if (shaped) {
            if (f->kind == Fault::Kind::Stall) {
                pause(fd, kLongestStall);
            }
            return false;
        }
        return keep_alive;
    }

    // The answer of a request that no fault took: status, type and body.
    void resolve(const std::string& path, const std::multimap<std::string, std::string>& params, int& status,
                 std::string& type, Body& body) {
        if (path == "/") {
            // The app's reachability probe defaults to the server's own address.
            body.text = "Kavuni content server\n";
            return;
        }
        std::optional<fs::path> file;
        const bool api = path == kApiPath;
        if (api) {
            auto book = params.find("book");
            if (book != params.end()) {
                std::string id = book->second.substr(0, book->second.find('?'));
                if (is_tree_book_id(id)) {
                    file = root / book_answer_file(id);
                }
            } else {
                file = root / std::string(kCatalogueFile);
            }
        } else {
            file = tree_file(root, path);
        }
        int fd = file ? open_inside(real_root, *file) : -1;
        if (fd < 0) {
            status = 404;
            body.text = api ? "{\"error\": \"no such book\"}" : "not found\n";
            type = api ? "application/json" : "text/plain";
            return;
        }
        struct stat st {};
        ::fstat(fd, &st);
        if (api) {
            std::string text(static_cast<size_t>(st.st_size), '\0');
            ssize_t got = ::pread(fd, text.data(), text.size(), 0);
            ::close(fd);
            text.resize(got > 0 ? static_cast<size_t>(got) : 0);
            replace_all(text, published_url, own_url);
            body.text = std::move(text);
            type = "application/json";
            return;
        }
        body.fd = fd;
        body.size = static_cast<std::uint64_t>(st.st_size);
        type = content_type_of(*file);
    }

    // Room for one more connection: the one that has waited longest for a request is closed.
    // False when every connection is busy answering.
    bool make_room() {
        Connection* oldest = nullptr;
        for (auto& c : connections) {
            if (!c.finished && !c.closing && !c.answering &&
                (!oldest || c.waiting_since.load() < oldest->waiting_since.load())) {
                oldest = &c;
            }
        }
        if (!oldest) {
            return false;
        }
        oldest->closing = true;
        ::shutdown(oldest->fd, SHUT_RDWR);  // its thread sees the hang-up and ends
        return true;
    }

    void reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->finished) {
                it->thread.join();
                ::close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void accept_loop() {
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
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until one closes
                }
                continue;
            }
            reap();
            if (connections.size() >= kMaxConnections && !make_room()) {
                constexpr std::string_view busy =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\nConnection: "
                    "close\r\n\r\nbusy\n";
                (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                continue;
            }
            Connection& c = connections.emplace_back();
            c.fd = fd;
            c.waiting_since = Clock::now().time_since_epoch().count();
            try {
                c.thread = std::thread([this, &c] {
                    serve(c);
                    ::shutdown(c.fd, SHUT_RDWR);
                    c.finished = true;
                });
            } catch (const std::system_error&) {
                ::close(fd);
                connections.pop_back();
            }
        }
    }
};

ContentServer::ContentServer(fs::path root, std::vector<Fault> faults) : m_impl(std::make_unique<Impl>()) {
    m_impl->root = std::move(root);
    m_impl->faults = std::move(faults);
    std::error_code ec;
    m_impl->real_root = fs::canonical(m_impl->root, ec);
    fs::path publish = m_impl->root / std::string(kPublishFile);
    if (fs::is_regular_file(publish, ec)) {
        auto j = nlohmann::json::parse(read_whole(publish), nullptr, false);
        if (j.is_object() && j.contains("base_url") && j["base_url"].is_string()) {
            m_impl->published_url = j["base_url"].get<std::string>();
        }
    }
}

ContentServer::~ContentServer() {
    stop();
}

int ContentServer::start(const std::string& host, int port) {
    Impl& impl = *m_impl;
    if (impl.real_root.empty() || !fs::is_directory(impl.real_root)) {
        throw std::runtime_error("the root " + impl.root.string() + " is not a folder");
    }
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
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + service + ": " + std::strerror(errno));
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int bound = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    impl.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl.stop_fd < 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot start: ") + std::strerror(errno));
    }
    impl.listen_fd = fd;
    m_port = bound;
    const bool v6 = host.find(':') != std::string::npos;
    impl.own_url = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound);
    impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
    return bound;
}

void ContentServer::stop() {
    Impl& impl = *m_impl;
    if (!impl.acceptor.joinable()) {
        return;
    }
    std::uint64_t one = 1;
    (void)!::write(impl.stop_fd, &one, sizeof one);
    impl.acceptor.join();
    for (auto& c : impl.connections) {
        c.thread.join();
        ::close(c.fd);
    }
    impl.connections.clear();
    ::close(impl.listen_fd);
    ::close(impl.stop_fd);
    impl.listen_fd = impl.stop_fd = -1;
}

std::string ContentServer::url() const {
    return m_impl->own_url;
}

void ContentServer::set_faults(std::vector<Fault> faults) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults = std::move(faults);
}

std::vector<std::string> ContentServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

size_t ContentServer::request_count(std::string_view glob) const {
    std::lock_guard lock(m_impl->mutex);
    size_t n = 0;
    for (const auto& r : m_impl->requests) {
        n += glob_match(std::string(glob), r) ? 1 : 0;
    }
    return n;
}

void ContentServer::set_request_log(std::function<void(const std::string&)> log) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->log = std::move(log);
}

}  // namespace content
