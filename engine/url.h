#pragma once
// Absolute-URI parsing (curl's URL API): the pieces the app needs of a download address.
#include <optional>
#include <string>

namespace engine {

// The path of an absolute URI in its escaped (percent-encoded) form, without query or
// fragment; nothing when `url` is not an absolute URI with a scheme and a host.
std::optional<std::string> url_escaped_path(const std::string& url);

// True for an absolute http:// or https:// address.
bool is_http_url(const std::string& url);

}  // namespace engine
