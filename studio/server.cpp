/*
 * Serves the studio's pages and API under /studio and the published content tree everywhere else,
 * from one port. Server::start gives http_core two callbacks: body_limit, which sets a body's
 * bound from the request's head, and answer, which makes the reply. Studio requests pass through
 * studio_answer, which handles the login, finds the session and person behind the cookie and
 * checks the page's token before signed_in picks the reply; tree requests need no session. The
 * store is used under shared.mutex, which is released while a password is being checked.
 */
#include "studio/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <semaphore>
#include <sstream>

#include "studio/auth.h"
#include "studio/book_tree.h"
#include "studio/server_internal.h"
#include "studio/takes.h"
#include "studio/web_files.h"
#include "tools/content/catalogue_rewrite.h"
#include "tools/content/sandboxed_files.h"
#include "tools/content/tree.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace studio {
namespace detail {

// dump throws on text that is not valid UTF-8; while a studio request is being answered, the catch
// in Impl::answer turns that into a 500.
http_core::Reply json_reply(int status, const json& body) {
    http_core::Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = http_core::Body(body.dump());
    return r;
}

// Gives the studio's JSON errors one shape, {"error": message}. The JSON writer escapes the
// message, so quotes in it do no harm.
http_core::Reply error_reply(int status, const std::string& message) {
    return json_reply(status, {{"error", message}});
}

}  // namespace detail

namespace {

using detail::error_reply;

// Open connections: a class of twenty working at once, each browser keeping a few.
constexpr size_t kMaxConnections = 128;
// This and the send timeout go to http_core with the other limits, so that a stalled client does
// not keep one of the connections for good.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
constexpr auto kSendTimeout = std::chrono::seconds(30);
// A request body: the API's JSON is small. Uploads (a picture up to 40 MB, a take up to 8 MiB,
// each checked again by its own code before anything is written) may be larger, but only with
// a live session: a body is read whole before its request is answered.
constexpr size_t kMaxBody = 1024 * 1024;
// So one address may hold at most this many connections (and so 32 MiB of bodies without a
// session), whatever the others do; a browser keeps about six.
constexpr size_t kMaxPerClient = 32;
// A session lasts a working day.
constexpr std::int64_t kSessionSeconds = 12 * 3600;
// Wrong passwords: at most this many per name and per address within the window; then that
// name (or address) is refused until the window has passed, right password or not.
constexpr int kMaxFailuresPerName = 5;
// Several people can share one address: four of them with five wrong passwords each reach this
// bound.
constexpr int kMaxFailuresPerAddress = 20;
// 900 seconds. The message in Impl::login names the 15 minutes in plain text and has to change
// with this.
constexpr std::int64_t kFailureWindowSeconds = 15 * 60;

// Password hashes checked at once: each takes 64 MiB and a good fraction of a second, so a burst
// of logins waits its turn instead of spending the machine's memory.
constexpr std::ptrdiff_t kHashesAtOnce = 4;

// Login, logout and both session lookups use this name. A logout clears the cookie only if its
// name and path match those it was set with.
constexpr const char* kCookie = "kavuni_session";

// What the studio's answers say to the browser: no caching, no framing, no scripts or styles
// but its own (the login page's style is inline).
void add_page_headers(http_core::Reply& r) {
    r.headers.emplace_back("Cache-Control", "no-store");
    // Holds the browser to the Content-Type it is given, which for media files comes from
    // content_type_of.
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Referrer-Policy", "same-origin");
    // media-src admits blob: addresses, which a page needs to play sound it holds in memory.
    // frame-ancestors says the same as X-Frame-Options, for browsers that go by the policy.
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                           "media-src 'self' blob:; frame-ancestors 'none'; form-action 'self'");
}

// The type is sent as given, so a caller with text beyond ASCII names the charset in it.
http_core::Reply text_reply(int status, std::string text, const std::string& type) {
    http_core::Reply r;
    r.status = status;
    r.headers = {{"Content-Type", type}};
    r.body = http_core::Body(std::move(text));
    return r;
}

// Status 303 makes the browser fetch the new address with GET, even after the POST of a login or
// logout. The cookie, if there is one, travels in the same answer.
http_core::Reply redirect(const std::string& to, const std::string& cookie = {}) {
    http_core::Reply r = text_reply(303, "", "text/plain");
    r.headers.emplace_back("Location", to);
    if (!cookie.empty()) {
        r.headers.emplace_back("Set-Cookie", cookie);
    }
    return r;
}

// Splits the header at semicolons and skips the spaces before each name. In "a=1;
// kavuni_session=XYZ" the second part starts at 1, its 14 letters and the equals sign are
// compared, and the value is read from 16. An absent cookie gives an empty string, which the
// callers treat as no session.
std::string cookie_value(const std::string& header, const std::string& name) {
    std::stringstream parts(header);
    std::string part;
    while (std::getline(parts, part, ';')) {
        const size_t start = part.find_first_not_of(' ');
        // Comparing the equals sign along with the name keeps a longer name, such as
        // kavuni_session2, from matching.
        if (start != std::string::npos && part.compare(start, name.size() + 1, name + "=") == 0) {
            return part.substr(start + name.size() + 1);
        }
    }
    return {};
}

// Reads both the login form and the catalogue's query. Pairs are split before they are decoded, so
// user=ana+b&password=x%26y gives "ana b" and "x&y". A pair without an equals sign becomes a key
// with an empty value.
content::QueryParams form_fields(const std::string& text) {
    content::QueryParams out;
    std::stringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        const size_t eq = pair.find('=');
        out.emplace(http_core::percent_decode(pair.substr(0, eq), http_core::Plus::Space),
                    eq == std::string::npos
                        ? ""
                        : http_core::percent_decode(pair.substr(eq + 1), http_core::Plus::Space));
    }
    return out;
}

// A missing field reads as an empty one, so a login form without a name is handled like one with a
// blank name.
std::string field(const content::QueryParams& fields, const std::string& name) {
    auto f = fields.find(name);
    return f == fields.end() ? std::string() : f->second;
}

// The login page with one of its fixed messages (never text from the request).
http_core::Reply login_page(int status, const std::string& message) {
    std::string page(web_file("login.html"));
    const std::string mark = "<!--message-->";
    // The message is put in as HTML without escaping, so the caller must pass plain fixed text.
    // Without a message the mark stays in the page, where the browser takes it for a comment.
    if (const size_t at = page.find(mark); at != std::string::npos && !message.empty()) {
        page.replace(at, mark.size(), "<p class=\"error\" role=\"alert\">" + message + "</p>");
    }
    return text_reply(status, page, "text/html; charset=utf-8");
}

// The address an answer's links should use: the one the client asked for, when it is a plain
// host and port; the server's own otherwise.
std::string asked_base(const http_core::Request& r, const std::string& own) {
    const std::string host = r.header("Host");
    // The host ends up inside the JSON that tree_answer rewrites, so quotes, slashes and spaces
    // must not get through. The colon and brackets allow for a port and an IPv6 host: pad:8080
    // passes, while pad/x falls back to the server's own address.
    const bool plain =
        !host.empty() && host.size() < 256 &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
            std::string::npos;
    return plain ? "http://" + host : own;
}

}  // namespace

// What the requests share, kept for the server's whole life. The callbacks made in start hold a
// reference to this object, so http has to be stopped before it is destroyed.
struct Server::Impl {
    detail::Shared shared;
    // Null until Server::start, which is why Server::stop tests it.
    std::unique_ptr<http_core::Server> http;
    // Written by start before serving begins and only read after that, so requests use it without
    // the lock.
    std::string own_url;
    std::counting_semaphore<kHashesAtOnce> hashing{kHashesAtOnce};

    explicit Impl(const fs::path& dir) : shared(dir) {}

    // Cuts the query off before decoding, so an encoded question mark stays in the path. Paths
    // outside the studio go to tree_answer and do not get the studio's headers.
    std::optional<http_core::Reply> answer(const http_core::Request& request) {
        const std::string raw = request.target.substr(0, request.target.find('?'));
        const std::string path = http_core::percent_decode(raw);
        // The slash in the prefix matters: a path such as /studiox belongs to the published tree.
        if (path != "/studio" && path.rfind("/studio/", 0) != 0) {
            return tree_answer(request, path);
        }
        http_core::Reply r;
        // An exception in the studio's code becomes a 500 for this one request. The headers are
        // added after the catch, so error answers carry them as well.
        try {
            r = studio_answer(request, path);
        } catch (const std::exception& e) {
            r = error_reply(500, std::string("the studio failed: ") + e.what());
        }
        add_page_headers(r);
        return r;
    }

    // The order of the checks matters: the login page has to be reachable without a session, then
    // a person must be found, then a changing request must prove that it came from the studio's
    // page.
    http_core::Reply studio_answer(const http_core::Request& request, const std::string& path) {
        if (path == "/studio/login") {
            if (request.method == "POST") {
                return login(request);
            }
            return login_page(200, "");
        }
        const std::string token = cookie_value(request.header("Cookie"), kCookie);
        std::optional<Session> session;
        std::optional<Person> person;
        if (!token.empty()) {
            std::lock_guard lock(shared.mutex);
            // The store knows a session by the hash of its token, so the cookie's value is hashed
            // before the lookup. The person is looked up anew at each request instead of being
            // kept in the session.
            session = shared.store.session(auth::token_hash(token), now_seconds());
            person = session ? shared.store.person(session->person) : std::nullopt;
        }
        const bool api = path.rfind("/studio/api/", 0) == 0;
        // A script needs a status it can read, so API calls and anything but a GET receive 401 as
        // JSON; a person opening a page is sent to the login. Past this point the session is set
        // too, because a person is only looked up through one.
        if (!person) {
            return api || request.method != "GET" ? error_reply(401, "log in first")
                                                  : redirect("/studio/login");
        }
        // GET and HEAD pass without the page's token, so a request that changes the books must use
        // another method. The page learns its token from /studio/api/session and returns it in
        // X-CSRF-Token.
        const bool changes = request.method != "GET" && request.method != "HEAD";
        if (changes && !auth::same(request.header("X-CSRF-Token"), session->csrf)) {
            return error_reply(403, "this request lacks the page's token: reload the page");
        }
        return signed_in(request, path, *person, *session, token);
    }

    // The bound of a request's body, known from its head: an upload's own for a person signed
    // in, the API's otherwise.
    size_t body_limit(const http_core::Request& head) {
        const std::string path = http_core::percent_decode(head.target.substr(0, head.target.find('?')));
        std::int64_t id = 0;
        // Takes are recognised here and picture uploads by body_limit_for. path_matches needs
        // somewhere to put the id, which is not used further.
        const bool take =
            head.method == "POST" && detail::path_matches("/studio/api/words/{id}/takes", path, id);
        const size_t upload = take ? takes::kMaxBytes : detail::body_limit_for(head, kMaxBody);
        const std::string token = cookie_value(head.header("Cookie"), kCookie);
        // An ordinary request, or one without a cookie, is settled here without taking the lock or
        // asking the store.
        if (upload == kMaxBody || token.empty()) {
            return kMaxBody;
        }
        // Only the session is checked at this point. The person's role and the page's token are
        // looked at once the body has been read.
        std::lock_guard lock(shared.mutex);
        return shared.store.session(auth::token_hash(token), now_seconds()) ? upload : kMaxBody;
    }

    // Goes from the exact paths to the prefixes. The session request has to come before the
    // general API branch, whose prefix matches it as well.
    http_core::Reply signed_in(const http_core::Request& request, const std::string& path,
                               const Person& person, const Session& session, const std::string& token) {
        if (path == "/studio/api/session") {
            return detail::json_reply(
                200, {{"name", person.name}, {"role", role_name(person.role)}, {"csrf", session.csrf}});
        }
        // A logout is a POST, so it has passed the token check; a GET of this path falls through
        // to the 404 at the end.
        if (path == "/studio/logout" && request.method == "POST") {
            std::lock_guard lock(shared.mutex);
            // The session ends in the store first, so its token stops working even if a browser
            // keeps the cookie. Max-Age=0 then tells the browser to drop it.
            shared.store.end_session(auth::token_hash(token));
            return redirect("/studio/login",
                            std::string(kCookie) + "=; Path=/studio; HttpOnly; SameSite=Strict; Max-Age=0");
        }
        if (path.rfind("/studio/api/", 0) == 0) {
            auto r = detail::api_answer(shared, {request, path, person});
            return r ? std::move(*r) : error_reply(404, "no such request");
        }
        if (path.rfind("/studio/media/", 0) == 0) {
            // The part removed has no closing slash, so the rest keeps its leading one:
            // /studio/media/a/b.png becomes /a/b.png.
            return media(path.substr(std::string("/studio/media").size()));
        }
        if (request.method != "GET" && request.method != "HEAD") {
            return error_reply(405, "not with this method");
        }
        if (path == "/studio" || path == "/studio/") {
            return text_reply(200, std::string(web_file("index.html")), "text/html; charset=utf-8");
        }
        // Only these four names are served, so web_file is never given a name taken from the
        // request. A new script or style has to be listed here with its type.
        for (const auto& [name, type] : {std::pair{"studio.js", "text/javascript; charset=utf-8"},
                                         {"studio.css", "text/css; charset=utf-8"},
                                         {"record.js", "text/javascript; charset=utf-8"},
                                         {"pictures.js", "text/javascript; charset=utf-8"}}) {
            if (path == "/studio/" + std::string(name)) {
                return text_reply(200, std::string(web_file(name)), type);
            }
        }
        return error_reply(404, "no such page");
    }

    // Refuses first, then looks the person up, then checks the password, and last records the
    // outcome. The lock is taken for each of the store's steps and released in between.
    http_core::Reply login(const http_core::Request& request) {
        const auto fields = form_fields(request.body);
        const std::string user = field(fields, "user"), password = field(fields, "password");
        // The prefixes keep the two counts apart, even when someone's name reads like an address.
        const std::string by_name = "name:" + user, by_address = "address:" + request.peer;
        const std::int64_t now = now_seconds();
        {
            std::lock_guard lock(shared.mutex);
            // Failures since 900 seconds ago are counted before the password is looked at. With
            // five on record for a name, the sixth attempt is refused even if its password is
            // right.
            if (shared.store.failures(by_name, now - kFailureWindowSeconds) >= kMaxFailuresPerName ||
                shared.store.failures(by_address, now - kFailureWindowSeconds) >= kMaxFailuresPerAddress) {
                return login_page(429, "Too many wrong passwords. Try again in 15 minutes.");
            }
        }
        // Stays empty for an unknown name. Such a login still goes through a check and ends in the
        // same 401 text as a wrong password, so the answer does not tell which names exist.
        std::optional<Person> person;
        {
            std::lock_guard lock(shared.mutex);
            person = shared.store.person_named(user);
        }
        // The hash is checked outside the lock: it takes a good fraction of a second.
        const bool right =
            person ? auth::verify_password(person->hash, password) : (auth::verify_nothing(password), false);
        std::lock_guard lock(shared.mutex);
        if (!right) {
            // Unknown names are counted too. The time is the one read at the start of the login,
            // before the password check.
            shared.store.add_failure(by_name, now);
            shared.store.add_failure(by_address, now);
            return login_page(401, "That name and password do not match.");
        }
        // Only the name's count is cleared. The address keeps its own until the window passes, so
        // one successful login does not reset the count for other names tried from there.
        shared.store.clear_failures(by_name);
        // The browser receives the token itself and the store only its hash. A second random token
        // is stored with the session, separate from the one in the cookie.
        const std::string token = auth::random_token();
        shared.store.add_session(auth::token_hash(token), person->id, auth::random_token(),
                                 now + kSessionSeconds);
        // Max-Age is the same 43200 seconds as the session's end in the store. HttpOnly hides the
        // cookie from scripts, SameSite=Strict keeps it off requests started by other sites, and
        // the path keeps it off requests for the published tree.
        return redirect("/studio/", std::string(kCookie) + "=" + token +
                                        "; Path=/studio; HttpOnly; SameSite=Strict; Max-Age=" +
                                        std::to_string(kSessionSeconds));
    }

    http_core::Reply media(const std::string& rest) {
        const fs::path root = media_folder(shared.data_dir);
        std::error_code ec;
        // Fails when the media folder does not exist yet; ec then leads to the same 404 as a
        // missing file.
        const fs::path real_root = fs::canonical(root, ec);
        auto file = content::tree_file(root, rest);
        const int fd = file && !ec ? content::open_inside(real_root, *file) : -1;
        if (fd < 0) {
            return error_reply(404, "no such file");
        }
        return file_reply(fd, *file);
    }

    // Expects an open descriptor, which both callers make sure of, and hands it to the Body with
    // the file's size, so the content is not read into memory here.
    static http_core::Reply file_reply(int fd, const fs::path& file) {
        struct stat st {};
        ::fstat(fd, &st);
        http_core::Reply r;
        r.headers = {{"Content-Type", content::content_type_of(file)}};
        r.body = http_core::Body(fd, 0, static_cast<std::uint64_t>(st.st_size));
        return r;
    }

    // The published tree, as the content server answers it; the link to the served tree is
    // read once per request, so one answer never mixes two trees.
    std::optional<http_core::Reply> tree_answer(const http_core::Request& request, const std::string& path) {
        if (request.method != "GET" && request.method != "HEAD") {
            auto r = text_reply(405, "only GET and HEAD\n", "text/plain");
            r.headers.emplace_back("Allow", "GET, HEAD");
            return r;
        }
        if (path == "/") {
            return text_reply(200, "Kavuni content server\n", "text/plain");
        }
        std::error_code ec;
        const fs::path root = fs::canonical(served_tree(shared.data_dir), ec);
        // The served tree's link does not resolve before the first publish, and 503 tells the
        // client to try again later.
        if (ec) {
            return text_reply(503, "nothing published yet\n", "text/plain");
        }
        const bool api = path == content::kApiPath;
        const size_t q = request.target.find('?');
        // The test for npos is needed: npos + 1 wraps to 0, and the whole target would be read as
        // the query.
        const auto params = form_fields(q == std::string::npos ? "" : request.target.substr(q + 1));
        auto file = api ? content::catalogue_answer_file(root, params) : content::tree_file(root, path);
        const int fd = file ? content::open_inside(root, *file) : -1;
        // A missing file and one that open_inside refuses get the same answer, as JSON for the
        // catalogue and as plain text for the rest.
        if (fd < 0) {
            return api ? text_reply(404, "{\"error\": \"no such book\"}", "application/json")
                       : text_reply(404, "not found\n", "text/plain");
        }
        if (!api) {
            // Other files go out as they are stored. The catalogue's answer has to be read into
            // memory, because replacing the addresses in it can change its length.
            return file_reply(fd, *file);
        }
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        // A client may reach this server under another name than its own_url, and the links it
        // receives should work from where it stands. The address the tree was published with is
        // replaced by this one.
        const std::string own = asked_base(request, own_url);
        return text_reply(200,
                          content::rewrite_addresses(std::move(text), content::published_base_url(root), own),
                          "application/json");
    }
};

// Nothing listens yet after construction; that begins with start.
Server::Server(fs::path data_dir) : m_impl(std::make_unique<Impl>(data_dir)) {}

// Stops the requests before m_impl is destroyed, since the callbacks use it.
Server::~Server() {
    stop();
}

// The order is fixed: bind yields the port in use, own_url is built from it, and serving begins
// last because requests read own_url.
int Server::start(const std::string& host, int port) {
    Impl& impl = *m_impl;
    impl.http = std::make_unique<http_core::Server>(
        [&impl](const http_core::Request& r, const http_core::Exchange&) { return impl.answer(r); },
        http_core::Limits{
            .max_connections = kMaxConnections,
            .max_per_client = kMaxPerClient,
            .head_timeout = kHeadTimeout,
            .send_timeout = kSendTimeout,
            .max_body = kMaxBody,
            .body_limit = [&impl](const http_core::Request& head) { return impl.body_limit(head); },
            .too_large_text = "That is too large: a picture may have up to 40 MB, a recording 8 MB, "
                              "any other request 1 MB.\n"});
    const int bound = impl.http->bind(host, port);
    // An IPv6 host contains colons and needs brackets in a URL, or its end could not be told from
    // the port.
    const bool v6 = host.find(':') != std::string::npos;
    impl.own_url = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound);
    impl.http->serve();
    return bound;
}

// Does nothing before start. The pointer is kept, so after an explicit stop the destructor calls
// http's stop a second time.
void Server::stop() {
    if (m_impl->http) {
        m_impl->http->stop();
    }
}

// Empty until start has bound the port.
std::string Server::url() const {
    return m_impl->own_url;
}

}  // namespace studio
