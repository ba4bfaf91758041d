#include "tools/content/content_server.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/content/catalogue_rewrite.h"
#include "tools/content/fault_reply.h"
#include "tools/content/http_core.h"
#include "tools/content/sandboxed_files.h"
#include "tools/content/tree.h"

namespace fs = std::filesystem;

namespace content {
namespace {

// Open connections. The app keeps six per host and a test a few more; past the bound the
// connection that has waited longest for a request (idle, or still sending its head) is
// closed to make room, and when every one is busy answering, the newcomer gets a 503.
constexpr size_t kMaxConnections = 64;
// Of one client address: four times what the app keeps, and a quarter of the bound, so that one
// client that holds its connections (slow readers) leaves the rest to the others.
constexpr size_t kMaxPerClient = 16;
// A request's head must arrive whole within this, counted from when the connection starts
// waiting for it: a client that drips its headers byte by byte is cut off.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
// A client that takes none of the answer's bytes for this long is dropped.
constexpr auto kSendTimeout = std::chrono::seconds(30);
// A client that takes an answer slower than this over a window is dropped: one that reads a byte
// now and then would otherwise hold its connection for as long as it likes. The app itself
// gives up below 1 KB a second.
constexpr std::uint64_t kMinSendRate = 1024;
constexpr auto kRateWindow = std::chrono::seconds(20);
// A stalled answer gives up after this long even when the client never does, so that a
// forgotten client cannot keep the server from stopping.
constexpr auto kLongestStall = std::chrono::seconds(120);

// The requests kept for requests() and request_count(): the latest, within a bound on their
// text, so that a server left running for days, or a client sending long targets, does not
// grow without end. Far more than any test makes.
constexpr size_t kKeptRequestBytes = 4 * 1024 * 1024;

// What one kept request costs of that bound: its text and its string.
size_t kept_cost(const std::string& recorded) {
    return recorded.size() + sizeof(std::string);
}

bool glob_match(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// What a request asks for: its decoded path and query, and the two together as the requests
// are recorded and as fault patterns match them.
struct Target {
    std::string path;
    QueryParams params;
    std::string recorded;  // "PATH" or "PATH?K=V&..." with the query decoded and sorted
};

Target read_target(const std::string& raw) {
    Target t;
    size_t q = raw.find('?');
    t.path = http_core::percent_decode(raw.substr(0, q));
    if (q != std::string::npos) {
        std::stringstream pairs(raw.substr(q + 1));
        std::string pair;
        while (std::getline(pairs, pair, '&')) {
            size_t eq = pair.find('=');
            t.params.emplace(http_core::percent_decode(pair.substr(0, eq), http_core::Plus::Space),
                             eq == std::string::npos
                                 ? ""
                                 : http_core::percent_decode(pair.substr(eq + 1), http_core::Plus::Space));
        }
    }
    t.recorded = t.path;
    std::string query;
    for (const auto& [k, v] : t.params) {
        query += (query.empty() ? "" : "&") + k + "=" + v;
    }
    if (!query.empty()) {
        t.recorded += "?" + query;
    }
    return t;
}

// A request's method or target as a log line shows it: a byte that could break the line or
// take over a terminal (a line break, a carriage return, an escape), a space, and any byte past
// ASCII written as %XX, so that every request is one line of three words.
std::string loggable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A reply under construction: the core's reply and its Content-Type.
struct Answer {
    http_core::Reply reply;
    std::string type = "text/plain";
    std::string etag, last_modified;  // of a file, so that a client can resume it
};

// A strong ETag of a file as it lies: its size and modification time, which change when it is
// published anew.
std::string etag_of(const struct stat& st) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    return text;
}

std::string http_date(std::time_t when) {
    char text[64];
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

Answer text_answer(int status, std::string text, std::string type = "text/plain") {
    Answer a;
    a.reply.status = status;
    a.reply.body = http_core::Body(std::move(text));
    a.type = std::move(type);
    return a;
}

// One range of a whole answer, when asked for: a 206 with that part, or a 416.
void answer_range(const std::string& header, Answer& a) {
    const std::uint64_t whole = a.reply.body.size();
    const auto [ask, r] = parse_range(header, whole);
    switch (ask) {
        case RangeAsk::Whole:
            return;
        case RangeAsk::One:
            a.reply.status = 206;
            a.reply.body.narrow(r.first, r.last - r.first + 1);
            a.reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                              std::to_string(r.last) + "/" +
                                                              std::to_string(whole));
            return;
        case RangeAsk::Unsatisfiable:
            a.reply.status = 416;
            a.reply.body = http_core::Body();
            a.type = "text/plain";
            a.reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(whole));
            return;
    }
}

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
    std::string own_url;
    std::string published_url;
    std::unique_ptr<http_core::Server> http;

    mutable std::mutex mutex;
    std::vector<Fault> faults;
    std::deque<std::string> requests;  // the latest, kKeptRequestBytes of them at most
    size_t requests_bytes = 0;
    std::function<void(const std::string&)> log;

    // Answers one request: its fault or its file, a range of it, then the fault's cut.
    std::optional<http_core::Reply> answer(const http_core::Request& request,
                                           const http_core::Exchange& exchange) {
        if (request.method != "GET" && request.method != "HEAD") {
            Answer refused = text_answer(405, "only GET and HEAD\n");
            refused.reply.headers.emplace_back("Allow", "GET, HEAD");
            return finish(request, std::move(refused));
        }
        const Target target = read_target(request.target);
        const std::optional<Fault> f = note_request(target);
        if (f && f->kind == Fault::Kind::Delay && !exchange.wait(std::chrono::milliseconds(f->value))) {
            return std::nullopt;
        }
        Answer a = f && answers_in_place(*f) ? fault_answer(*f) : resolve(target);
        const std::string range = request.header("Range");
        // A range is served of the file as it is now, only when the client's copy is of it.
        const std::string if_range = request.header("If-Range");
        const bool same_file = if_range.empty() || if_range == a.etag || if_range == a.last_modified;
        if (a.reply.status == 200 && !range.empty() && same_file && (!f || !answers_in_place(*f))) {
            answer_range(range, a);
        }
        if (f) {
            shape_body(*f, a.reply, kLongestStall);
        }
        return finish(request, std::move(a));
    }

    // Records the request; its fault, the first whose pattern matches.
    std::optional<Fault> note_request(const Target& target) {
        std::lock_guard lock(mutex);
        requests.push_back(target.recorded);
        requests_bytes += kept_cost(target.recorded);
        while (requests_bytes > kKeptRequestBytes && requests.size() > 1) {
            requests_bytes -= kept_cost(requests.front());
            requests.pop_front();
        }
        for (const auto& f : faults) {
            if (glob_match(f.pattern, target.path) || glob_match(f.pattern, target.recorded)) {
                return f;
            }
        }
        return std::nullopt;
    }

    static Answer fault_answer(const Fault& f) {
        Answer a;
        answer_in_place(f, a.reply);
        if (f.kind == Fault::Kind::Body) {
            a.type = content_type_of(f.file);
        }
        return a;
    }

    // The answer of a request that no fault took: the probe's page, the catalogue's, or a file.
    Answer resolve(const Target& target) {
        if (target.path == "/") {
            // The app's reachability probe defaults to the server's own address.
            return text_answer(200, "Kavuni content server\n");
        }
        const bool api = target.path == kApiPath;
        std::optional<fs::path> file =
            api ? catalogue_answer_file(root, target.params) : tree_file(root, target.path);
        int fd = file ? open_inside(real_root, *file) : -1;
        if (fd < 0) {
            return api ? text_answer(404, "{\"error\": \"no such book\"}", "application/json")
                       : text_answer(404, "not found\n");
        }
        struct stat st {};
        ::fstat(fd, &st);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (!api) {
            Answer a;
            a.reply.body = http_core::Body(fd, 0, size);
            a.type = content_type_of(*file);
            a.etag = etag_of(st);
            a.last_modified = http_date(st.st_mtim.tv_sec);
            return a;
        }
        std::string text(static_cast<size_t>(size), '\0');
        ssize_t got = ::pread(fd, text.data(), text.size(), 0);
        ::close(fd);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return text_answer(200, rewrite_addresses(std::move(text), published_url, own_url),
                           "application/json");
    }

    // The last headers and the log line, written as the answer goes out.
    http_core::Reply finish(const http_core::Request& request, Answer a) {
        const int status = a.reply.status;
        a.reply.headers.insert(a.reply.headers.begin(), {"Content-Type", a.type});
        if (status == 200 || status == 206) {
            a.reply.headers.emplace_back("Accept-Ranges", "bytes");
            if (!a.etag.empty()) {
                a.reply.headers.emplace_back("ETag", a.etag);
                a.reply.headers.emplace_back("Last-Modified", a.last_modified);
            }
        }
        write_log(loggable(request.method) + " " + loggable(request.target) + " " + std::to_string(status));
        return std::move(a.reply);
    }

    void write_log(const std::string& line) {
        // The sink is copied under the lock but called outside it. A slow sink then holds up no
        // other request, and one that calls back into the server does not deadlock on the mutex.
        std::function<void(const std::string&)> sink;
        {
            std::lock_guard lock(mutex);
            sink = log;
        }
        if (sink) {
            sink(line);
        }
    }
};

ContentServer::ContentServer(fs::path root, std::vector<Fault> faults) : m_impl(std::make_unique<Impl>()) {
    m_impl->root = std::move(root);
    m_impl->faults = std::move(faults);
    std::error_code ec;
    m_impl->real_root = fs::canonical(m_impl->root, ec);
    m_impl->published_url = published_base_url(m_impl->root);
}

ContentServer::~ContentServer() {
    stop();
}

int ContentServer::start(const std::string& host, int port) {
    Impl& impl = *m_impl;
    if (impl.real_root.empty() || !fs::is_directory(impl.real_root)) {
        throw std::runtime_error("the root " + impl.root.string() + " is not a folder");
    }
    impl.http = std::make_unique<http_core::Server>(
        [&impl](const http_core::Request& r, const http_core::Exchange& e) { return impl.answer(r, e); },
        http_core::Limits{.max_connections = kMaxConnections,
                          .max_per_client = kMaxPerClient,
                          .head_timeout = kHeadTimeout,
                          .send_timeout = kSendTimeout,
                          .min_send_rate = kMinSendRate,
                          .rate_window = kRateWindow});
    // The answers read the own address under no lock: it is set before the first request.
    const int bound = impl.http->bind(host, port);
    const bool v6 = host.find(':') != std::string::npos;
    impl.own_url = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound);
    m_port = bound;
    impl.http->serve();
    return bound;
}

void ContentServer::stop() {
    if (m_impl->http) {
        m_impl->http->stop();
    }
}

std::string ContentServer::url() const {
    // Empty until start has run.
    return m_impl->own_url;
}

void ContentServer::set_faults(std::vector<Fault> faults) {
    std::lock_guard lock(m_impl->mutex);
    // Holds from the next request on; an answer under way keeps the copy of its fault.
    m_impl->faults = std::move(faults);
}

std::vector<std::string> ContentServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return {m_impl->requests.begin(), m_impl->requests.end()};
}

size_t ContentServer::request_count(std::string_view glob) const {
    std::lock_guard lock(m_impl->mutex);
    size_t n = 0;
    for (const auto& r : m_impl->requests) {
        // The pattern must cover the whole entry, query included: "/a" does not count "/a?x=1",
        // but "/a*" does.
        n += glob_match(std::string(glob), r) ? 1 : 0;
    }
    return n;
}

// The sink is called on the connection threads, possibly on several at once, so it has to allow
// for that. An empty function turns logging off.
void ContentServer::set_request_log(std::function<void(const std::string&)> log) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->log = std::move(log);
}

}  // namespace content
