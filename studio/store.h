#pragma once
// The studio's data: people, sessions, wrong-password counts, books with their units and words,
// and the publish log, in one SQLite database in WAL mode (DIR/studio.db). The running server
// and the command line (import, publish, add-person) may open the same file at once; each
// waits for the other's writes instead of failing.
//
// One Store per thread of use, or one shared behind the caller's lock: the SQLite connection
// inside is not shared between threads here. SQL is always written with bound parameters.
// Failures are SQLiteCpp's exceptions, caught where a request or a command is answered.
//
// Every book, unit and word row carries a `version` that rises with each save: a save names the
// version it was made from and is refused when the row has moved on (someone else saved), so
// that no one overwrites another's work unseen.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace studio {

// Seconds since the epoch: how the store keeps every time.
std::int64_t now_seconds();

enum class Role { Owner, Editor, Recorder };
std::optional<Role> role_named(const std::string& name);
std::string role_name(Role role);

struct Person {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::Recorder;
    std::string hash;  // Argon2id, as crypto_pwhash_str writes it
};

struct Session {
    std::int64_t person = 0;
    std::string csrf;
    std::int64_t expires = 0;  // seconds since the epoch
};

// What a save answers: done with the row as it now is, refused because someone saved first
// (with what they saved), or no such row.
enum class Saved { Done, Conflict, Missing };
struct SaveResult {
    Saved outcome = Saved::Missing;
    nlohmann::json row;  // the row now stored, with Done and Conflict
};

class Store {
public:
    explicit Store(const std::filesystem::path& data_dir);

    SQLite::Database& db() { return m_db; }

    // People.
    bool add_person(const std::string& name, Role role, const std::string& hash);
    std::optional<Person> person_named(const std::string& name);
    std::optional<Person> person(std::int64_t id);
    nlohmann::json people();

    // Sessions, keyed by a hash of the token so that the database never holds one in clear.
    void add_session(const std::string& token_hash, std::int64_t person, const std::string& csrf,
                     std::int64_t expires);
    std::optional<Session> session(const std::string& token_hash, std::int64_t now);
    void end_session(const std::string& token_hash);

    // Wrong passwords per key ("name:..." or "address:..."), counted within a window.
    int failures(const std::string& key, std::int64_t since);
    void add_failure(const std::string& key, std::int64_t now);
    void clear_failures(const std::string& key);

    // Books, units and words as the page shows them.
    nlohmann::json books();
    std::optional<nlohmann::json> book(std::int64_t id);  // with its units and their words
    std::int64_t add_book(const nlohmann::json& fields);
    std::optional<std::int64_t> add_unit(std::int64_t book, const nlohmann::json& fields);
    std::optional<std::int64_t> add_word(std::int64_t unit, const nlohmann::json& fields);
    std::optional<std::int64_t> add_page(std::int64_t unit, const std::string& picture, double width_mm);
    std::optional<nlohmann::json> row(const std::string& table, std::int64_t id);
    SaveResult save(const std::string& table, std::int64_t id, const nlohmann::json& fields);
    // Deleting hides a row (and so what is inside it) until it is restored: the page's undo.
    bool remove(const std::string& table, std::int64_t id);
    bool restore(const std::string& table, std::int64_t id);
    // Moves a unit within its book or a word within its unit to `position` (1 = first).
    bool move(const std::string& table, std::int64_t id, int position);
    // The book that a unit or word belongs to.
    std::optional<std::int64_t> book_of(const std::string& table, std::int64_t id);

    // The publish log.
    void log_publish(std::int64_t book, const std::string& who, bool ok, const std::string& message);
    nlohmann::json publishes();

private:
    bool set_deleted(const std::string& table, std::int64_t id, bool deleted);
    SQLite::Database m_db;
};

}  // namespace studio
