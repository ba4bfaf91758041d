#pragma once
// Absolute-URI parsing (curl's URL API): the pieces the app needs of a download address.
// Pure functions: any thread (the HTTP client's network thread checks addresses too).
#include <cstddef>
#include <optional>
#include <string>

namespace engine {

// Longer addresses are refused: no server of ours hands out more, and curl would take
// megabytes.
inline constexpr size_t kMaxUrlBytes = 8192;

// The path of an absolute URI in its escaped (percent-encoded) form with upper-case escapes,
// without query or fragment; nothing when `url` is not an absolute URI with a scheme and a
// host (a file: address may leave the host empty).
std::optional<std::string> url_escaped_path(const std::string& url);

// True for an absolute http:// or https:// address with a host and a valid port, of at most
// kMaxUrlBytes.
bool is_http_url(const std::string& url);

}  // namespace engine
