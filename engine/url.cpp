#include "engine/url.h"

#include <curl/curl.h>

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
    if (!h || !part(h.get(), CURLUPART_HOST)) {
        return std::nullopt;
    }
    return part(h.get(), CURLUPART_PATH);
}

bool is_http_url(const std::string& url) {
    UrlHandle h = parse(url);
    if (!h || !part(h.get(), CURLUPART_HOST)) {
        return false;
    }
    auto scheme = part(h.get(), CURLUPART_SCHEME);
    return scheme && (*scheme == "http" || *scheme == "https");
}

}  // namespace engine
