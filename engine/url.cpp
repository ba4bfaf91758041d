#include "engine/url.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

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

namespace engine {

std::string file_url(const std::string& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> file_url_path(const std::string& url) {
    constexpr std::string_view kScheme = "file://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) {
        return std::nullopt;
    }
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = kScheme.size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            out += url[i];
            continue;
        }
        if (i + 2 >= url.size() || hex(url[i + 1]) < 0 || hex(url[i + 2]) < 0) {
            return std::nullopt;
        }
        out += char(hex(url[i + 1]) * 16 + hex(url[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace engine
