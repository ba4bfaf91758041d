#include "tools/content/content_server.h"

#include <fnmatch.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/content/tree.h"

namespace fs = std::filesystem;

namespace content {
namespace {

// Serving threads. Stalled answers and idle kept-alive connections each hold one, so there
// are more than a client's six connections plus the stalls a test sets up.
constexpr size_t kServingThreads = 32;
// A stalled answer gives up after this long even when the client never does, so that a
// forgotten client cannot keep the server from stopping.
constexpr auto kLongestStall = std::chrono::seconds(120);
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

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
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
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) {
            return std::nullopt;
        }
        out /= part;
    }
    return out;
}

}  // namespace

std::optional<Fault> parse_fault(std::string_view text, std::string& error) {
    size_t eq = text.rfind('=');
    if (eq == std::string_view::npos || eq == 0) {
        error = "a fault is PATTERN=SPEC";
        return std::nullopt;
    }
    Fault f;
    f.pattern = std::string(text.substr(0, eq));
    std::string_view spec = text.substr(eq + 1);
    size_t colon = spec.find(':');
    if (colon == std::string_view::npos) {
        error = "a fault's SPEC is KIND:VALUE";
        return std::nullopt;
    }
    std::string kind(spec.substr(0, colon));
    std::string value(spec.substr(colon + 1));
    static const std::pair<const char*, Fault::Kind> kinds[] = {
        {"status", Fault::Kind::Status}, {"delay", Fault::Kind::Delay},       {"stall", Fault::Kind::Stall},
        {"drop", Fault::Kind::Drop},     {"truncate", Fault::Kind::Truncate}, {"body", Fault::Kind::Body}};
    bool known = false;
    for (const auto& [name, k] : kinds) {
        if (kind == name) {
            f.kind = k;
            known = true;
        }
    }
    if (!known) {
        error = "unknown fault kind " + kind;
        return std::nullopt;
    }
    if (f.kind == Fault::Kind::Body) {
        f.file = value;
        return f;
    }
    try {
        size_t used = 0;
        f.value = std::stol(value, &used);
        if (used != value.size() || f.value < 0) {
            throw std::invalid_argument(value);
        }
    } catch (const std::exception&) {
        error = "fault " + kind + " needs a whole number, not " + value;
        return std::nullopt;
    }
    if (f.kind == Fault::Kind::Status && (f.value < 100 || f.value > 599)) {
        error = "status faults take 100..599";
        return std::nullopt;
    }
    return f;
}

struct ContentServer::Impl {
    fs::path root;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::string own_url;
    std::string published_url;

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

    // Sleeps up to `d`, in short steps, ending early when the server stops.
    void pause(std::chrono::milliseconds d) {
        auto until = std::chrono::steady_clock::now() + d;
        while (!stopping && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Sends `body` as the answer, shaped by a body fault when one applies.
    void send(httplib::Response& res, std::string body, const std::string& type,
              const std::optional<Fault>& f) {
        auto shared = std::make_shared<std::string>(std::move(body));
        if (!f || f->kind == Fault::Kind::Delay) {
            res.set_content(*shared, type);
            return;
        }
        size_t limit = std::min<size_t>(static_cast<size_t>(f->value), shared->size());
        if (f->kind == Fault::Kind::Drop) {
            res.set_chunked_content_provider(type, [shared, limit](size_t offset, httplib::DataSink& sink) {
                if (offset >= limit) {
                    return false;  // closes the connection with the chunked body unfinished
                }
                sink.write(shared->data() + offset, std::min(kChunk, limit - offset));
                return true;
            });
            return;
        }
        Fault::Kind kind = f->kind;
        res.set_content_provider(
            shared->size(), type,
            [this, shared, limit, kind](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset < limit) {
                    sink.write(shared->data() + offset, std::min({kChunk, length, limit - offset}));
                    return true;
                }
                if (kind == Fault::Kind::Stall) {
                    pause(kLongestStall);
                }
                return false;
            });
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::string target = req.path;
        if (!req.params.empty()) {
            std::string query;
            for (const auto& [k, v] : req.params) {
                query += (query.empty() ? "" : "&") + k + "=" + v;
            }
            target += "?" + query;
        }
        {
            std::lock_guard lock(mutex);
            requests.push_back(target);
        }
        auto f = fault_for(req.path, target);
        if (f && f->kind == Fault::Kind::Delay) {
            pause(std::chrono::milliseconds(f->value));
        }
        if (f && f->kind == Fault::Kind::Status) {
            res.status = static_cast<int>(f->value);
            res.set_content("error " + std::to_string(f->value) + "\n", "text/plain");
            return;
        }
        if (f && f->kind == Fault::Kind::Body) {
            res.status = 200;
            res.set_content(read_whole(f->file), content_type_of(f->file));
            return;
        }
        if (req.path == "/") {
            // The app's reachability probe defaults to the server's own address.
            res.status = 200;
            res.set_content("Kavuni content server\n", "text/plain");
            return;
        }
        std::optional<fs::path> file;
        bool answer = false;
        if (req.path == kApiPath) {
            answer = true;
            if (req.has_param("book")) {
                std::string id = req.get_param_value("book");
                id = id.substr(0, id.find('?'));
                if (is_tree_book_id(id)) {
                    file = root / book_answer_file(id);
                }
            } else {
                file = root / std::string(kCatalogueFile);
            }
        } else {
            file = tree_file(root, req.path);
        }
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec)) {
            res.status = 404;
            res.set_content(answer ? "{\"error\": \"no such book\"}" : "not found\n",
                            answer ? "application/json" : "text/plain");
            return;
        }
        std::string body = read_whole(*file);
        if (answer) {
            replace_all(body, published_url, own_url);
        }
        res.status = 200;
        send(res, std::move(body), answer ? "application/json" : content_type_of(*file), f);
    }
};

ContentServer::ContentServer(fs::path root, std::vector<Fault> faults) : m_impl(std::make_unique<Impl>()) {
    m_impl->root = std::move(root);
    m_impl->faults = std::move(faults);
    std::error_code ec;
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
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
    impl.server.set_keep_alive_timeout(5);
    impl.server.Get(".*",
                    [&impl](const httplib::Request& req, httplib::Response& res) { impl.handle(req, res); });
    impl.server.set_logger([&impl](const httplib::Request& req, const httplib::Response& res) {
        std::function<void(const std::string&)> log;
        {
            std::lock_guard lock(impl.mutex);
            log = impl.log;
        }
        if (log) {
            log(req.method + " " + req.target + " " + std::to_string(res.status));
        }
    });
    int bound =
        port == 0 ? impl.server.bind_to_any_port(host) : (impl.server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
    m_port = bound;
    impl.own_url = "http://" + host + ":" + std::to_string(bound);
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    return bound;
}

void ContentServer::stop() {
    if (!m_impl->thread.joinable()) {
        return;
    }
    m_impl->stopping = true;
    m_impl->server.stop();
    m_impl->thread.join();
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
