#pragma once
// The reachability probe: before the library screen talks to the content server, and before
// each step of a book download or update, the app asks whether the network can be reached at
// all. One blocking GET of the probe address, judged by its status; nothing is cached, so
// every call costs one exchange. The probe says nothing about the content server itself.
//
// Every probe blocks its calling thread for up to about 3 seconds; the app runs them on jobs
// (the flows' probes, the server panel's check) so the screen goes on meanwhile. The probe
// address is a setting of the main thread: setProbeUrl() and probeUrl() are called there only,
// and a job is handed the address by value (isNetworkReachable(address)), never the setting.
#include <string>

#include "engine/http.h"

class networkReachability {
public:
    networkReachability() = delete;

    // True when the probe address answered with a status in 200..298. Network failures and
    // other statuses give false without a log line (the caller tells the user); an address
    // that is not an http:// or https:// URL gives false and one line in the debug log.
    // Asks probeUrl(): main thread only.
    static bool isNetworkReachable();
    // The same for an address read beforehand on the main thread; any thread.
    static bool isNetworkReachable(const std::string& probeAddress);

    // The first 80 characters of the page at `resource`, padded with NUL characters to
    // exactly 80, when it answered with a status in 200..298 (even with an empty body); the
    // empty text when the status was another or the request failed. Throws
    // std::invalid_argument when `resource` is not an absolute http:// or https:// URL.
    static std::string GetHtmlFromUri(const std::string& resource);

    // The probe's exchange with `resource` as it went, for a caller that tells the user why an
    // address does not answer; bounded as the probe is. `resource` must be an http(s) address.
    static engine::HttpResponse probe(const std::string& resource);

    // The address the probe asks: the build setting KAVUNI_PROBE_URL, or the content server's
    // address KAVUNI_SERVER_URL when that setting is empty. The program sets it once at start
    // from `--probe-url`; setting the empty text goes back to the build's address.
    // Main thread only, both: a job would read the text while the server panel rewrites it.
    static void setProbeUrl(const std::string& url);
    static const std::string& probeUrl();
};
