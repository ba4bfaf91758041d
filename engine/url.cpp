#include "engine/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace engine {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parse(const std::string& url) {
    UrlHandle h(curl_url());
    // Keep the address as written: no guessing a scheme, no second escaping of what is already
    // escaped. Servers hand out addresses with literal spaces; those are taken and stored as
    // "%20", so the local file name is the same whether the address came escaped or not.
    constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
        return nullptr;
    }
    return h;
}

std::optional<std::string> part(CURLU* h, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK || !value) {
        return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<std::string> url_escaped_path(const std::string& url) {
    UrlHandle h = parse(url);
    if (!h) {
        return std::nullopt;
    }
    // file:///x has an empty host and is still an absolute address of a file.
    auto scheme = part(h.get(), CURLUPART_SCHEME);
    if (!part(h.get(), CURLUPART_HOST) && scheme != "file") {
        return std::nullopt;
    }
    auto path = part(h.get(), CURLUPART_PATH);
    if (path) {
        // One spelling per address: the escapes curl adds to raw bytes are lower-case, the
        // ones servers send are upper-case (as RFC 3986 recommends); both are the same octet.
        for (size_t i = 0; i + 2 < path->size(); ++i) {
            if ((*path)[i] == '%' && std::isxdigit(static_cast<unsigned char>((*path)[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>((*path)[i + 2]))) {
                (*path)[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>((*path)[i + 1])));
                (*path)[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>((*path)[i + 2])));
                i += 2;
            }
        }
    }
    return path;
}

bool is_http_url(const std::string& url) {
    if (url.size() > kMaxUrlBytes) {
        return false;
    }
    UrlHandle h = parse(url);
    if (!h || !part(h.get(), CURLUPART_HOST)) {
        return false;
    }
    auto scheme = part(h.get(), CURLUPART_SCHEME);
    return scheme && (*scheme == "http" || *scheme == "https");
}

}  // namespace engine
