/*
 * Runs the SQL behind the studio's data on one SQLite connection and hands rows out as JSON. The
 * table map near the top decides which table and column names may be joined into the SQL text;
 * callers' values go in as bound parameters. Removing a book, unit or word sets a flag that the
 * listing queries filter on, and the row itself stays. Adding a unit or word, saving and moving
 * check before they write, so they run in a transaction that rolls back unless it is committed. An
 * insert and the getLastInsertRowid() after it must not be split by another thread's insert.
 */
#include "studio/store.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace studio {
namespace {

// How long a writer waits for another (the server, or a command on the same folder) to finish.
constexpr int kBusyTimeoutMs = 10'000;

// Runs on every open, so each statement must be harmless when its table already exists. IF NOT
// EXISTS also means that a column added here does not reach a database created earlier. The
// cascades act on real DELETEs, not on the `deleted` flag. `pages` has no such flag, so helpers
// that filter on it cannot be used there.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS people (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, role TEXT NOT NULL, hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY, person INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  csrf TEXT NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS failures (key TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS failures_by_key ON failures(key, at);
CREATE TABLE IF NOT EXISTS books (
  id INTEGER PRIMARY KEY, title TEXT NOT NULL, title_en TEXT NOT NULL DEFAULT '',
  language TEXT NOT NULL DEFAULT '', cover TEXT NOT NULL DEFAULT '', info TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 1, deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS units (
  id INTEGER PRIMARY KEY, book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  position INTEGER NOT NULL, title TEXT NOT NULL DEFAULT '', title_en TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 1, deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS pages (
  id INTEGER PRIMARY KEY, unit INTEGER NOT NULL REFERENCES units(id) ON DELETE CASCADE,
  position INTEGER NOT NULL, picture TEXT NOT NULL, width_mm REAL NOT NULL DEFAULT 210);
CREATE TABLE IF NOT EXISTS words (
  id INTEGER PRIMARY KEY, unit INTEGER NOT NULL REFERENCES units(id) ON DELETE CASCADE,
  position INTEGER NOT NULL, kv TEXT NOT NULL DEFAULT '', en TEXT NOT NULL DEFAULT '',
  picture TEXT NOT NULL DEFAULT '', sound TEXT NOT NULL DEFAULT '', target TEXT NOT NULL DEFAULT '',
  target_picture TEXT NOT NULL DEFAULT '', target_width_mm REAL NOT NULL DEFAULT 60,
  ar_only TEXT NOT NULL DEFAULT '0', version INTEGER NOT NULL DEFAULT 1, deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS publishes (
  id INTEGER PRIMARY KEY, book INTEGER NOT NULL, who TEXT NOT NULL, at INTEGER NOT NULL,
  ok INTEGER NOT NULL, message TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS published_versions (
  book INTEGER NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL, hash TEXT NOT NULL,
  version INTEGER NOT NULL, PRIMARY KEY (book, kind, key));
CREATE TABLE IF NOT EXISTS takes (
  id INTEGER PRIMARY KEY, word INTEGER NOT NULL REFERENCES words(id) ON DELETE CASCADE,
  speaker TEXT NOT NULL, consent INTEGER NOT NULL DEFAULT 0, consent_date TEXT NOT NULL DEFAULT '',
  licence TEXT NOT NULL, main INTEGER NOT NULL DEFAULT 0, kept INTEGER NOT NULL DEFAULT 0,
  original TEXT NOT NULL, mp3 TEXT NOT NULL, seconds REAL NOT NULL, loudness REAL NOT NULL,
  by_person TEXT NOT NULL, at INTEGER NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS takes_by_word ON takes(word);
)sql";

// What a table's rows show and which of their columns a save may change. Table and column
// names only ever come from here, never from a request.
struct Table {
    const char* parent;  // the column naming the row's parent ("" for books)
    std::vector<const char*> shown;
    std::vector<const char*> editable;
};
const std::map<std::string, Table>& tables() {
    // Columns left out of `shown`, such as a book's cover and info or a word's target, are stored
    // but do not appear in the JSON built from this map. A column in `editable` must hold text,
    // since save() accepts and binds strings.
    static const std::map<std::string, Table> t = {
        {"books",
         {"", {"id", "title", "title_en", "language", "version"}, {"title", "title_en", "language"}}},
        {"units",
         {"book", {"id", "book", "position", "title", "title_en", "version"}, {"title", "title_en"}}},
        {"words",
         {"unit", {"id", "unit", "position", "kv", "en", "picture", "sound", "version"}, {"kv", "en"}}},
    };
    return t;
}

// The gate for table names: callers join the name into SQL after this lookup, so a name outside
// the map throws instead of reaching the database.
const Table& table_of(const std::string& name) {
    auto t = tables().find(name);
    if (t == tables().end()) {
        throw std::logic_error("no table " + name);
    }
    return t->second;
}

// Joins with commas, so {"id", "title"} becomes "id, title".
std::string column_list(const std::vector<const char*>& columns) {
    std::string out;
    for (const char* c : columns) {
        out += (out.empty() ? "" : ", ") + std::string(c);
    }
    return out;
}

// The statement must already stand on a row. The JSON type follows the type of the stored value,
// so ids and versions come out as numbers, which save() relies on when it compares versions.
json row_json(SQLite::Statement& st) {
    json row = json::object();
    for (int i = 0; i < st.getColumnCount(); ++i) {
        const SQLite::Column c = st.getColumn(i);
        if (c.isInteger()) {
            row[c.getName()] = c.getInt64();
        } else if (c.isFloat()) {
            row[c.getName()] = c.getDouble();
        } else {
            row[c.getName()] = c.getString();
        }
    }
    return row;
}

// A row marked deleted gives nullopt just as a missing one does.
std::optional<json> row_of(SQLite::Database& db, const std::string& table, std::int64_t id) {
    SQLite::Statement st(db, "SELECT " + column_list(table_of(table).shown) + " FROM " + table +
                                 " WHERE id = ? AND deleted = 0");
    st.bind(1, id);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return row_json(st);
}

// Works for units and words; books have no parent column to filter by. The id settles equal
// positions, which arise when a row is restored after move() has renumbered its siblings: with 1,
// 2, 3, removing the second and moving another leaves 1, 2, and the restored row is a second 2.
json rows(SQLite::Database& db, const std::string& table, std::int64_t parent) {
    const Table& t = table_of(table);
    SQLite::Statement st(db, "SELECT " + column_list(t.shown) + " FROM " + table + " WHERE " + t.parent +
                                 " = ? AND deleted = 0 ORDER BY position, id");
    st.bind(1, parent);
    json out = json::array();
    while (st.executeStep()) {
        out.push_back(row_json(st));
    }
    return out;
}

// A missing key and a value that is not a string both give "", so the inserts that use this do not
// fail on them.
std::string text(const json& fields, const char* key) {
    auto v = fields.find(key);
    return v != fields.end() && v->is_string() ? v->get<std::string>() : std::string();
}

// Counts hidden rows too, so a new row lands after them and does not take the place of one that
// may be restored. With positions 1, 2 and a hidden 3 the answer is 4; with no rows COALESCE makes
// it 1. The aggregate always yields one row, so the step's result needs no check.
int next_position(SQLite::Database& db, const std::string& table, const char* parent, std::int64_t id) {
    SQLite::Statement st(db,
                         "SELECT COALESCE(MAX(position), 0) + 1 FROM " + table + " WHERE " + parent + " = ?");
    st.bind(1, id);
    st.executeStep();
    return st.getColumn(0).getInt();
}

// Needed besides the foreign keys, which would accept a parent that is merely marked deleted. It
// looks at the row's own flag, not at the flags of what contains it.
bool exists(SQLite::Database& db, const char* table, std::int64_t id) {
    SQLite::Statement st(db, std::string("SELECT 1 FROM ") + table + " WHERE id = ? AND deleted = 0");
    st.bind(1, id);
    return st.executeStep();
}

}  // namespace

// Wall-clock time, so that stored expiries and failure times still mean the same after a restart
// and in another process.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The inverse of role_name(). The match is exact and case-sensitive, and these strings are what
// the people table stores, so renaming one strands the rows already written.
std::optional<Role> role_named(const std::string& name) {
    if (name == "owner")
        return Role::Owner;
    if (name == "editor")
        return Role::Editor;
    if (name == "recorder")
        return Role::Recorder;
    return std::nullopt;
}

std::string role_name(Role role) {
    switch (role) {
        case Role::Owner:
            return "owner";
        case Role::Editor:
            return "editor";
        case Role::Recorder:
            return "recorder";
    }
    // Reached only if `role` holds a value outside the enumerators; it then gets the same role
    // that person_from() falls back to.
    return "recorder";
}

Store::Store(const fs::path& data_dir)
    : m_db((data_dir / "studio.db").string(),
           SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, kBusyTimeoutMs) {
    m_db.exec("PRAGMA journal_mode = WAL");
    // In WAL mode this skips a sync at each commit: a power cut may lose the latest commits but
    // does not corrupt the database.
    m_db.exec("PRAGMA synchronous = NORMAL");
    m_db.exec("PRAGMA foreign_keys = ON");
    SQLite::Transaction tx(m_db);
    m_db.exec(kSchema);
    tx.commit();
}

// False means that the name is taken: the conflict clause changes no row, and the existing role
// and hash stay as they were.
bool Store::add_person(const std::string& name, Role role, const std::string& hash) {
    SQLite::Statement st(
        m_db, "INSERT INTO people (name, role, hash) VALUES (?, ?, ?) ON CONFLICT(name) DO NOTHING");
    st.bind(1, name);
    st.bind(2, role_name(role));
    st.bind(3, hash);
    return st.exec() == 1;
}

// Takes the first row of a fresh statement and reads columns by index, so its callers must select
// id, name, role, hash in this order. A role text that is not known becomes Recorder.
static std::optional<Person> person_from(SQLite::Statement& st) {
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return Person{st.getColumn(0).getInt64(), st.getColumn(1).getString(),
                  role_named(st.getColumn(2).getString()).value_or(Role::Recorder),
                  st.getColumn(3).getString()};
}

std::optional<Person> Store::person_named(const std::string& name) {
    SQLite::Statement st(m_db, "SELECT id, name, role, hash FROM people WHERE name = ?");
    st.bind(1, name);
    return person_from(st);
}

std::optional<Person> Store::person(std::int64_t id) {
    SQLite::Statement st(m_db, "SELECT id, name, role, hash FROM people WHERE id = ?");
    st.bind(1, id);
    return person_from(st);
}

// Leaves the password hash out of the query, so it cannot get into the JSON.
json Store::people() {
    SQLite::Statement st(m_db, "SELECT id, name, role FROM people ORDER BY name");
    json out = json::array();
    while (st.executeStep()) {
        out.push_back(row_json(st));
    }
    return out;
}

// Sweeps out expired sessions first, which keeps the table from growing. The person must exist and
// the token hash must be new; otherwise a constraint fails and the insert throws.
void Store::add_session(const std::string& token_hash, std::int64_t person, const std::string& csrf,
                        std::int64_t expires) {
    SQLite::Statement gone(m_db, "DELETE FROM sessions WHERE expires <= ?");
    gone.bind(1, now_seconds());
    gone.exec();
    SQLite::Statement st(m_db,
                         "INSERT INTO sessions (token_hash, person, csrf, expires) VALUES (?, ?, ?, ?)");
    st.bind(1, token_hash);
    st.bind(2, person);
    st.bind(3, csrf);
    st.bind(4, expires);
    st.exec();
}

// `expires` is the first second at which the session no longer counts: one expiring at 1000 is
// found at 999 and not at 1000, matching the sweep in add_session().
std::optional<Session> Store::session(const std::string& token_hash, std::int64_t now) {
    SQLite::Statement st(m_db,
                         "SELECT person, csrf, expires FROM sessions WHERE token_hash = ? AND expires > ?");
    st.bind(1, token_hash);
    st.bind(2, now);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return Session{st.getColumn(0).getInt64(), st.getColumn(1).getString(), st.getColumn(2).getInt64()};
}

void Store::end_session(const std::string& token_hash) {
    SQLite::Statement st(m_db, "DELETE FROM sessions WHERE token_hash = ?");
    st.bind(1, token_hash);
    st.exec();
}

// `since` is inclusive: with 1000, failures at 1000 and 1001 count and one at 999 does not. One
// row per failure lets the window slide, which a plain counter could not do.
int Store::failures(const std::string& key, std::int64_t since) {
    SQLite::Statement st(m_db, "SELECT COUNT(*) FROM failures WHERE key = ? AND at >= ?");
    st.bind(1, key);
    st.bind(2, since);
    st.executeStep();
    return st.getColumn(0).getInt();
}

void Store::add_failure(const std::string& key, std::int64_t now) {
    // A day is far past any window the server counts in.
    SQLite::Statement old(m_db, "DELETE FROM failures WHERE at < ?");
    // The sweep covers all keys, not just this one, so a window longer than 86400 seconds would
    // come out short in failures().
    old.bind(1, now - 24 * 3600);
    old.exec();
    SQLite::Statement st(m_db, "INSERT INTO failures (key, at) VALUES (?, ?)");
    st.bind(1, key);
    st.bind(2, now);
    st.exec();
}

void Store::clear_failures(const std::string& key) {
    SQLite::Statement st(m_db, "DELETE FROM failures WHERE key = ?");
    st.bind(1, key);
    st.exec();
}

// Lists books without their units; book() adds those for a single one.
json Store::books() {
    SQLite::Statement st(
        m_db, "SELECT " + column_list(table_of("books").shown) + " FROM books WHERE deleted = 0 ORDER BY id");
    json out = json::array();
    while (st.executeStep()) {
        out.push_back(row_json(st));
    }
    return out;
}

// Runs one query for the units and one more per unit for its words. A hidden unit is left out, and
// its words with it, whatever their own flags say.
std::optional<json> Store::book(std::int64_t id) {
    auto b = row_of(m_db, "books", id);
    if (!b) {
        return std::nullopt;
    }
    json units = rows(m_db, "units", id);
    for (auto& u : units) {
        u["words"] = rows(m_db, "words", u["id"].get<std::int64_t>());
    }
    (*b)["units"] = units;
    return b;
}

std::int64_t Store::add_book(const json& fields) {
    SQLite::Statement st(m_db,
                         "INSERT INTO books (title, title_en, language, cover, info) VALUES (?, ?, ?, ?, ?)");
    st.bind(1, text(fields, "title"));
    st.bind(2, text(fields, "title_en"));
    st.bind(3, text(fields, "language"));
    st.bind(4, text(fields, "cover"));
    st.bind(5, text(fields, "info"));
    st.exec();
    return m_db.getLastInsertRowid();
}

// The check, the next position and the insert share one transaction, so no other writer can hide
// the book or take the position in between. The early return leaves it uncommitted, and its
// destructor rolls back.
std::optional<std::int64_t> Store::add_unit(std::int64_t book, const json& fields) {
    SQLite::Transaction tx(m_db);
    if (!exists(m_db, "books", book)) {
        return std::nullopt;
    }
    SQLite::Statement st(m_db, "INSERT INTO units (book, position, title, title_en) VALUES (?, ?, ?, ?)");
    st.bind(1, book);
    st.bind(2, next_position(m_db, "units", "book", book));
    st.bind(3, text(fields, "title"));
    st.bind(4, text(fields, "title_en"));
    st.exec();
    const auto id = m_db.getLastInsertRowid();
    tx.commit();
    return id;
}

std::optional<std::int64_t> Store::add_word(std::int64_t unit, const json& fields) {
    SQLite::Transaction tx(m_db);
    if (!exists(m_db, "units", unit)) {
        return std::nullopt;
    }
    SQLite::Statement st(m_db,
                         "INSERT INTO words (unit, position, kv, en, picture, sound, target, target_picture, "
                         "target_width_mm, ar_only) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, unit);
    st.bind(2, next_position(m_db, "words", "unit", unit));
    int at = 3;
    // The keys must stay in the order of the columns in the INSERT: kv is parameter 3 and
    // target_picture is 8, which leaves 9 and 10 for the two binds after the loop.
    for (const char* key : {"kv", "en", "picture", "sound", "target", "target_picture"}) {
        st.bind(at++, text(fields, key));
    }
    // Unlike text(), value() uses its default only when the key is absent. A value of the wrong
    // type throws, and the transaction rolls back.
    st.bind(at++, fields.value("target_width_mm", 60.0));
    st.bind(at, fields.value("ar_only", std::string("0")));
    st.exec();
    const auto id = m_db.getLastInsertRowid();
    tx.commit();
    return id;
}

// A unit id that does not exist fails the foreign key and throws, instead of giving nullopt as
// add_unit() and add_word() do.
std::optional<std::int64_t> Store::add_page(std::int64_t unit, const std::string& picture, double width_mm) {
    SQLite::Statement st(m_db, "INSERT INTO pages (unit, position, picture, width_mm) VALUES (?, ?, ?, ?)");
    st.bind(1, unit);
    st.bind(2, next_position(m_db, "pages", "unit", unit));
    st.bind(3, picture);
    st.bind(4, width_mm);
    st.exec();
    return m_db.getLastInsertRowid();
}

std::optional<json> Store::row(const std::string& table, std::int64_t id) {
    return row_of(m_db, table, id);
}

SaveResult Store::save(const std::string& table, std::int64_t id, const json& fields) {
    const Table& t = table_of(table);
    SQLite::Transaction tx(m_db);
    auto current = row_of(m_db, table, id);
    if (!current) {
        return {Saved::Missing, {}};
    }
    // Two people load version 4; the first save makes it 5, so the second, still naming 4, gets
    // Conflict with the row at 5. A save that names no version, or names it as a string, is
    // refused the same way.
    if (!fields.contains("version") || fields["version"] != (*current)["version"]) {
        return {Saved::Conflict, *current};
    }
    // Starting with the version keeps the SET list from being empty, so a save with no editable
    // field still succeeds and raises the version.
    std::string sets = "version = version + 1";
    std::vector<std::string> values;
    // Walks the table's own list and not the request's keys, so other fields are ignored and no
    // name from a request enters the SQL. For a word with kv and en the text gains ", kv = ?, en =
    // ?", the values bind as 1 and 2, and the id as 3.
    for (const char* c : t.editable) {
        if (fields.contains(c) && fields[c].is_string()) {
            sets += std::string(", ") + c + " = ?";
            values.push_back(fields[c].get<std::string>());
        }
    }
    SQLite::Statement st(m_db, "UPDATE " + table + " SET " + sets + " WHERE id = ?");
    int at = 1;
    for (const auto& v : values) {
        st.bind(at++, v);
    }
    st.bind(at, id);
    st.exec();
    // Read back before the commit, so the caller gets exactly what this save wrote, with the
    // raised version it must name next time. The row was found in this same transaction, so it is
    // still there.
    json row = *row_of(m_db, table, id);
    tx.commit();
    return {Saved::Done, row};
}

bool Store::remove(const std::string& table, std::int64_t id) {
    return set_deleted(table, id, true);
}

bool Store::restore(const std::string& table, std::int64_t id) {
    return set_deleted(table, id, false);
}

// Asking for the old state in the WHERE makes the result tell whether anything changed: removing a
// hidden row or restoring a visible one gives false. Position, version and the flags of contained
// rows stay untouched, so a restored book shows again just the units that were not removed on
// their own.
bool Store::set_deleted(const std::string& table, std::int64_t id, bool deleted) {
    // Called for its throw alone, before the name is joined into the SQL.
    table_of(table);
    SQLite::Statement st(m_db, "UPDATE " + table + " SET deleted = ? WHERE id = ? AND deleted = ?");
    st.bind(1, deleted ? 1 : 0);
    st.bind(2, id);
    st.bind(3, deleted ? 0 : 1);
    return st.exec() == 1;
}

// Rebuilds the order of the visible siblings and numbers them again from 1. It is for units and
// words, as books have no parent column. The version does not rise, so a move does not make
// someone's open edit conflict.
bool Store::move(const std::string& table, std::int64_t id, int position) {
    const Table& t = table_of(table);
    SQLite::Transaction tx(m_db);
    SQLite::Statement parent_of(
        m_db, "SELECT " + std::string(t.parent) + " FROM " + table + " WHERE id = ? AND deleted = 0");
    parent_of.bind(1, id);
    if (!parent_of.executeStep()) {
        return false;
    }
    const std::int64_t parent = parent_of.getColumn(0).getInt64();
    std::vector<std::int64_t> order;
    for (const auto& r : rows(m_db, table, parent)) {
        if (r["id"] != id) {
            order.push_back(r["id"].get<std::int64_t>());
        }
    }
    // The row itself is not in `order` yet, so one past its size is a valid place. With 10 and 20
    // left, moving 30 to position 1 gives index 0 and 30, 10, 20; position 99 is clamped to 3,
    // index 2, the end; zero or less goes first.
    const auto at = static_cast<size_t>(std::clamp(position, 1, static_cast<int>(order.size()) + 1) - 1);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
    SQLite::Statement set(m_db, "UPDATE " + table + " SET position = ? WHERE id = ?");
    for (size_t i = 0; i < order.size(); ++i) {
        set.bind(1, static_cast<int>(i + 1));
        set.bind(2, order[i]);
        set.exec();
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        set.reset();
    }
    tx.commit();
    return true;
}

// Ignores the deleted flags, so the book of a hidden row can still be found. The name only picks
// one of three fixed queries, and anything other than "words" or "units" is looked up as a book
// id.
std::optional<std::int64_t> Store::book_of(const std::string& table, std::int64_t id) {
    const char* sql = table == "words"
                          ? "SELECT u.book FROM words w JOIN units u ON u.id = w.unit WHERE w.id = ?"
                      : table == "units" ? "SELECT book FROM units WHERE id = ?"
                                         : "SELECT id FROM books WHERE id = ?";
    SQLite::Statement st(m_db, sql);
    st.bind(1, id);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return st.getColumn(0).getInt64();
}

// The name is stored as text and the book without a foreign key, so an entry does not depend on
// either row remaining.
void Store::log_publish(std::int64_t book, const std::string& who, bool ok, const std::string& message) {
    SQLite::Statement st(m_db, "INSERT INTO publishes (book, who, at, ok, message) VALUES (?, ?, ?, ?, ?)");
    st.bind(1, book);
    st.bind(2, who);
    st.bind(3, now_seconds());
    st.bind(4, ok ? 1 : 0);
    st.bind(5, message);
    st.exec();
}

// Newest first, and no more than 200; older entries stay in the table. `ok` comes out as the
// number 1 or 0, not as a JSON boolean.
json Store::publishes() {
    SQLite::Statement st(m_db,
                         "SELECT id, book, who, at, ok, message FROM publishes ORDER BY id DESC LIMIT 200");
    json out = json::array();
    while (st.executeStep()) {
        out.push_back(row_json(st));
    }
    return out;
}

}  // namespace studio
