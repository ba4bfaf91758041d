#include "engine/url.h"

#include <curl/curl.h>

#include <cctype>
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

std::string file_url(const std::string& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> file_url_path(const std::string& url) {
    std::string_view rest = url;
    if (!rest.starts_with("file://")) {
        return std::nullopt;
    }
    rest.remove_prefix(7);
    if (rest.starts_with("localhost/")) {
        rest.remove_prefix(9);
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            out += rest[i];
            continue;
        }
        int hi = i + 2 < rest.size() ? digit(rest[i + 1]) : -1;
        int lo = i + 2 < rest.size() ? digit(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace engine
