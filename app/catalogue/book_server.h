#pragma once
// Which book server the app talks to. A school keeps its server's address in the settings
// (the "Book server" section of the library's "Settings" writes it); `--server` overrides it for one run
// without changing it; without either the build's default holds, which may be none at all, and then the
// library says so instead of asking an address that is not there. Also where the language organisation's web
// site is found: the catalogue names it, never the book server's own address. Main thread, except check(),
// which blocks and belongs on a worker.
#include <string>

namespace bookServer {

// Settings keys: the saved server, the site the last catalogue named, and the server whose
// catalogue named it.
inline constexpr const char* SERVER_KEY = "BookServerUrl";
inline constexpr const char* SITE_KEY = "LanguageSiteUrl";
inline constexpr const char* SITE_SERVER_KEY = "LanguageSiteServer";

// The address as typed, without the spaces around it and the slashes after it.
std::string tidy(const std::string& typed);

// The server kept in the settings; empty when none is kept or what is kept is no http(s)
// address.
std::string saved();
// Keeps `typed` (tidied) as the server; the empty text forgets it. False, and nothing kept,
// when it is neither empty nor an http(s) address.
bool save(const std::string& typed);

// The server of a run: the command line's when given, else the saved one, else `fallback`
// (the build's default).
std::string choose(const std::string& command_line, const std::string& fallback);

// Points the app at `url` for the rest of the run: the catalogue and detail addresses, and the
// reachability probe unless pin_probe() gave the probe an address of its own.
void use(const std::string& url);
// The probe asks `url` from now on, whatever server is used (the command line's --probe-url);
// the empty text lets it follow the server again.
void pin_probe(const std::string& url);
// The server in use (what use() or vellixConstants::configure() last set); empty when none.
std::string current();
bool is_set();

// The language site to open: the one the catalogue of the server in use named, else
// `fallback` (the build's); empty when there is none. A site another server's catalogue named
// is not opened.
std::string language_site(const std::string& fallback);
// Keeps the site the catalogue of the server in use named (an http(s) address; anything else
// is ignored).
void remember_site(const std::string& url);
// A catalogue that names no site: the one kept is forgotten.
void forget_site();

// The reachability probe on `typed`, told in words for the user. Blocks for up to a few
// seconds: run it as a job.
struct Check {
    bool answers = false;
    std::string words;
};
Check check(const std::string& typed);

}  // namespace bookServer
