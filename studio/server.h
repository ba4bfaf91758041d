#pragma once
// The studio's HTTP server: the book maker at "/studio/" (its page, its JSON API under
// "/studio/api/", its media under "/studio/media/"), open only to a person with a session, and
// the published book tree at "/" for anyone, answered as the content server answers it (the
// catalogue request, the details, the files), with every address in the answers pointing back
// at the address the app asked.
//
// Sessions are random tokens in HttpOnly, SameSite=Strict cookies that expire; every request
// that changes anything must carry the session's CSRF token in an "X-CSRF-Token" header; wrong
// passwords are bounded per name and per address. Roles: an owner does everything, an editor
// makes and publishes books, a recorder reads them (and, later, records).
//
// The server runs on threads of its own (one per connection); start() and stop() from one
// thread.
#include <filesystem>
#include <memory>
#include <string>

namespace studio {

class Server {
public:
    explicit Server(std::filesystem::path data_dir);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `host`:`port` (0: a free port) and serves; returns the port. Throws
    // std::runtime_error when it cannot.
    int start(const std::string& host, int port);
    void stop();
    // "http://HOST:PORT"
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace studio
