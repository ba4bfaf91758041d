/*
 * Decides which server the app uses and keeps the language site tied to it. The settings hold what
 * outlives a run, vellixConstants holds the addresses of this run, and a static string holds a
 * probe address set apart from the server. save() writes only the settings; it is use() that turns
 * the running app to a server, and it redirects the probe too. A stored language site is given out
 * only while the server it was stored with is the current one.
 */
#include "app/catalogue/book_server.h"

#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "engine/log.h"
#include "engine/settings.h"
#include "engine/url.h"

namespace bookServer {
namespace {

// Empty means that the probe follows the server in use.
std::string& pinned_probe() {
    static std::string url;
    return url;
}

// The catalogue's path below the server's address (vellixConstants).
constexpr std::string_view kApiPath = "/KavuniMediaPlayer/api.php";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string tidy(const std::string& typed) {
    size_t start = 0, end = typed.size();
    while (start < end && is_space(typed[start])) {
        ++start;
    }
    while (end > start && (is_space(typed[end - 1]) || typed[end - 1] == '/')) {
        --end;
    }
    return typed.substr(start, end - start);
}

std::string saved() {
    std::string url = engine::settings().get_string(SERVER_KEY);
    return engine::is_http_url(url) ? url : std::string();
}

bool save(const std::string& typed) {
    std::string url = tidy(typed);
    if (!url.empty() && !engine::is_http_url(url)) {
        return false;
    }
    engine::settings().set_string(SERVER_KEY, url);
    return true;
}

std::string choose(const std::string& command_line, const std::string& fallback) {
    if (!command_line.empty()) {
        return command_line;
    }
    std::string kept = saved();
    return kept.empty() ? fallback : kept;
}

void use(const std::string& url) {
    vellixConstants::configure(tidy(url));
    // The order matters: current() is derived from the catalogue address that configure() has just
    // set.
    networkReachability::setProbeUrl(pinned_probe().empty() ? current() : pinned_probe());
}

void pin_probe(const std::string& url) {
    pinned_probe() = url;
    networkReachability::setProbeUrl(url.empty() ? current() : url);
}

std::string current() {
    // The catalogue's address is the one truth of which server is used: the server is its base.
    std::string_view api = vellixConstants::API_GET_ALL_BOOK;
    const std::size_t path = api.rfind(kApiPath);
    return std::string(path == std::string_view::npos ? api : api.substr(0, path));
}

bool is_set() {
    return engine::is_http_url(current());
}

std::string language_site(const std::string& fallback) {
    std::string site = engine::settings().get_string(SITE_KEY);
    if (engine::is_http_url(site) && engine::settings().get_string(SITE_SERVER_KEY) == current()) {
        return site;
    }
    return engine::is_http_url(fallback) ? fallback : std::string();
}

void remember_site(const std::string& url) {
    if (!engine::is_http_url(url)) {
        if (!url.empty()) {
            engine::log::warn("Ignored a language site that is not a web address: " + url.substr(0, 200));
        }
        return;
    }
    if (engine::settings().get_string(SITE_KEY) != url) {
        engine::settings().set_string(SITE_KEY, url);
    }
    // Compared apart from the site, since two servers can name the same site: the site then stays
    // as it is, but must be bound to the server now in use.
    if (engine::settings().get_string(SITE_SERVER_KEY) != current()) {
        engine::settings().set_string(SITE_SERVER_KEY, current());
    }
}

void forget_site() {
    for (const char* key : {SITE_KEY, SITE_SERVER_KEY}) {
        if (!engine::settings().get_string(key).empty()) {
            engine::settings().set_string(key, "");
        }
    }
}

Check check(const std::string& typed) {
    std::string url = tidy(typed);
    if (url.empty()) {
        return {false, "Type the book server's address first."};
    }
    if (!engine::is_http_url(url)) {
        return {false, "This is not a web address: it starts with http:// or https:// and names a server."};
    }
    engine::HttpResponse r = networkReachability::probe(url);
    // The probe's own rule (a status from 200 to 298) decides, so the panel and the library agree.
    if (r.complete && r.status >= 200 && r.status <= 298) {
        return {true, "The book server answers."};
    }
    // Any other status still proves that something replied, so the user is told to check the
    // address; status 0 falls through to the message for no answer.
    if (r.status != 0) {
        return {false, "The server answered with status " + std::to_string(r.status) +
                           ": check the address with your school."};
    }
    return {false, "No answer from " + url + " (" + (r.error.empty() ? "no reply" : r.error) + ")."};
}

}  // namespace bookServer
