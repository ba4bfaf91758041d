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

// "file://" and the absolute path with every byte but letters, digits, "-._~" and "/"
// percent-encoded, so that a folder with spaces and a file name holding "%20" both survive.
std::string file_url(const std::string& absolute_path);
// The path a file URL names, percent-decoded; nothing for another scheme or a bad escape.
std::optional<std::string> file_url_path(const std::string& url);

}  // namespace engine
