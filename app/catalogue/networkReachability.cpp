/*
 * Turns one blocking GET into a yes or no: the address is checked first, then fetched within tight
 * time limits, and a non-empty text comes back only for an accepted status. The yes/no calls test
 * just that text and turn exceptions into false. The address asked by default sits in one unlocked
 * static string.
 */
#include "app/catalogue/networkReachability.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "build_info.h"
#include "engine/http.h"
#include "engine/log.h"
#include "engine/url.h"

namespace {

constexpr size_t probe_chars = 80;

std::string build_probe_url() {
    std::string configured = KAVUNI_PROBE_URL;
    return configured.empty() ? std::string(KAVUNI_SERVER_URL) : configured;
}

std::string& probe_url_setting() {
    // Filled on the first call; later calls return this same string, so setProbeUrl() writes
    // through the reference.
    static std::string url = build_probe_url();
    return url;
}

// The screen is frozen while the probe runs, so the probe gets a bound of its own, far below
// the 30 s after which an ordinary stalled transfer fails.
engine::HttpOptions probe_options() {
    engine::HttpOptions o;
    o.connect_timeout = std::chrono::seconds(3);
    o.low_speed_time = std::chrono::seconds(3);
    o.total_timeout = std::chrono::seconds(3);
    o.max_body = probe_chars;
    return o;
}

}  // namespace

bool networkReachability::isNetworkReachable() {
    return isNetworkReachable(probeUrl());
}

bool networkReachability::isNetworkReachable(const std::string& probeAddress) {
    try {
        // An accepted answer with an empty body still passes: its text is 80 NULs, which differs
        // from "".
        return GetHtmlFromUri(probeAddress) != "";
    } catch (const std::exception& e) {
        engine::log::warn(std::string("Exception on network reachability : ") + e.what());
        return false;
    }
}

std::string networkReachability::GetHtmlFromUri(const std::string& resource) {
    if (!engine::is_http_url(resource)) {
        throw std::invalid_argument("not an HTTP address: \"" + resource + "\"");
    }
    std::string result;
    engine::HttpResponse response = probe(resource);
    if (!response.complete || response.status < 200 || response.status > 298) {
        return result;
    }
    std::array<char, probe_chars> buffer{};  // what the body does not fill stays NUL
    std::copy_n(response.body.begin(), std::min(response.body.size(), buffer.size()), buffer.begin());
    // The explicit length keeps the NULs: a 13-byte body gives 13 characters and 67 NULs.
    result.append(buffer.data(), buffer.size());
    return result;
}

engine::HttpResponse networkReachability::probe(const std::string& resource) {
    return engine::http_get_blocking(resource, probe_options());
}

void networkReachability::setProbeUrl(const std::string& url) {
    probe_url_setting() = url.empty() ? build_probe_url() : url;
}

const std::string& networkReachability::probeUrl() {
    // The reference shows later setProbeUrl() changes; copy the text to keep it.
    return probe_url_setting();
}
