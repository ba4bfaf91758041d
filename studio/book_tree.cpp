/*
 * Publishes one book by building a whole new tree of files beside the served one, then repointing
 * the served link in a single rename, so that a reader finds either the old tree or the new. The
 * book's rows become a JSON manifest that carries versions for its words, its units and itself;
 * other books' files are hard-linked from the served tree. The order is fixed: lock, manifest,
 * tree, sync, swap, and only then are the versions stored. prepare_folders must have run before,
 * since a publish starts from the tree being served.
 */
#include "studio/book_tree.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "studio/pictures.h"
#include "studio/voices.h"
#include "tools/content/publish.h"
#include "tools/content/tree.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace studio {
namespace {

fs::path trees_folder(const fs::path& dir) {
    return dir / "trees";
}

// Holds DIR/publish.lock for as long as it lives.
class PublishLock {
public:
    // Waits here while another holder has the lock. flock belongs to the open file, and each
    // object opens its own, so two threads of one process exclude each other as two processes do.
    // O_CLOEXEC keeps a child program from inheriting the descriptor and with it the lock.
    explicit PublishLock(const fs::path& dir)
        : m_fd(::open((dir / "publish.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_EX);
        }
    }
    // Closing the descriptor releases the lock; the file itself stays for the next holder.
    ~PublishLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor a second time.
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::string new_tree_name() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return "tree-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
           "-" + std::to_string(randombytes_uniform(1'000'000));
}

std::string digest(const std::string& text) {
    unsigned char out[16];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       nullptr, 0);
    // 16 bytes make 32 hex digits, and sodium_bin2hex adds a final NUL, dropped below.
    std::string hex(33, '\0');
    sodium_bin2hex(hex.data(), hex.size(), out, sizeof out);
    hex.pop_back();
    return hex;
}

// What a file contributes to a version: its name, size and time of change, so that a picture
// replaced under the same name still counts as changed.
std::string file_stamp(const fs::path& media, const std::string& relative) {
    std::error_code ec;
    const fs::path f = media / relative;
    const auto size = fs::file_size(f, ec);
    const auto time = fs::last_write_time(f, ec).time_since_epoch().count();
    return relative + ":" + std::to_string(ec ? 0 : size) + ":" + std::to_string(time);
}

// Runs a query with one parameter, the id, and returns its rows as objects keyed by column name,
// so a computed column needs an AS name. A NULL comes out as an empty string, and no rows as an
// empty array. The result is complete on return, so callers can run further queries while they
// walk it.
json query_rows(SQLite::Database& db, const std::string& sql, std::int64_t id) {
    SQLite::Statement st(db, sql);
    st.bind(1, id);
    json out = json::array();
    while (st.executeStep()) {
        json row;
        for (int i = 0; i < st.getColumnCount(); ++i) {
            const SQLite::Column c = st.getColumn(i);
            row[c.getName()] = c.isFloat()     ? json(c.getDouble())
                               : c.isInteger() ? json(c.getInt64())
                                               : json(c.getString());
        }
        out.push_back(row);
    }
    return out;
}

// The published versions of a book's parts, as the last publish left them, and the ones this
// publish gives: a part whose content hash moved gets the next version.
class Versions {
public:
    Versions(SQLite::Database& db, std::int64_t book) : m_db(db), m_book(book) {
        SQLite::Statement st(db, "SELECT kind, key, hash, version FROM published_versions WHERE book = ?");
        st.bind(1, book);
        while (st.executeStep()) {
            m_last[{st.getColumn(0).getString(), st.getColumn(1).getString()}] = {st.getColumn(2).getString(),
                                                                                  st.getColumn(3).getInt()};
        }
    }
    // A part not seen before starts at 1, the same hash keeps its number and another hash adds
    // one: a word last published as version 3 stays 3 while its content is equal and becomes 4
    // when it differs. The result is only noted in m_next; the database is untouched until save().
    int version(const std::string& kind, const std::string& key, const std::string& content) {
        const std::string hash = digest(content);
        auto last = m_last.find({kind, key});
        const int v = last == m_last.end() ? 1 : last->second.second + (last->second.first == hash ? 0 : 1);
        m_next[{kind, key}] = {hash, v};
        return v;
    }
    // Writes the parts of this publish in one transaction, so a failure half-way stores none of
    // them. A part that was left out keeps its old row, and counts on from there if it comes back.
    void save() {
        SQLite::Transaction tx(m_db);
        SQLite::Statement st(
            m_db,
            "INSERT INTO published_versions (book, kind, key, hash, version) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT(book, kind, key) DO UPDATE SET hash = excluded.hash, version = excluded.version");
        for (const auto& [k, v] : m_next) {
            st.bind(1, m_book);
            st.bind(2, k.first);
            st.bind(3, k.second);
            st.bind(4, v.first);
            st.bind(5, v.second);
            st.exec();
            // A statement that has run must be reset before it can take new values.
            st.reset();
        }
        tx.commit();
    }

private:
    using Key = std::pair<std::string, std::string>;
    SQLite::Database& m_db;
    std::int64_t m_book;
    std::map<Key, std::pair<std::string, int>> m_last, m_next;
};

json manifest_word(SQLite::Database& db, const json& w, const fs::path& media, Versions& versions) {
    json m = {{"id", std::to_string(w["id"].get<std::int64_t>())},
              {"kv", w["kv"]},
              {"en", w["en"]},
              {"picture", w["picture"]},
              {"sound", w["sound"]},
              {"target", w["target"]},
              {"target_picture", w["target_picture"]},
              {"target_width_mm", w["target_width_mm"]},
              {"ar_only", w["ar_only"]}};
    std::string files = file_stamp(media, w["picture"]) + file_stamp(media, w["sound"]);
    // The first voice gives the word its speaker and leaves the list; the others are stamped and
    // go out as "voices". A word with a single voice thus has a speaker and no "voices" key.
    if (json voices = published_voices(db, w["id"].get<std::int64_t>()); !voices.empty()) {
        m["speaker"] = voices[0]["speaker"];
        voices.erase(voices.begin());
        for (const auto& v : voices) {
            files += file_stamp(media, v["sound"]);
        }
        if (!voices.empty()) {
            m["voices"] = voices;
        }
    }
    // Hashed before "version" is added, or the number would feed into its own hash and rise at
    // each publish.
    m["version"] = versions.version("word", m["id"], m.dump() + files);
    return m;
}

// A word's published sound: its main voice when the speaker consented, else another kept take
// whose speaker did, else the sound it came with; a take without consent never leaves the studio.
constexpr const char* kPublishedSound =
    "COALESCE((SELECT t.mp3 FROM takes t WHERE t.word = words.id AND t.kept = 1 AND t.consent = 1 AND "
    "t.deleted = 0 ORDER BY t.main DESC, t.id LIMIT 1), sound)";

// The book as a manifest entry of the publisher's source format, its files relative to the
// media folder; `words` counts them.
json manifest_book(SQLite::Database& db, const json& book, const fs::path& media, Versions& versions,
                   int& words) {
    const std::int64_t id = book["id"];
    json units = json::array();
    int position = 0;
    for (const auto& u : query_rows(
             db, "SELECT id, title, title_en FROM units WHERE book = ? AND deleted = 0 ORDER BY position, id",
             id)) {
        // Units are numbered by their place among those not deleted, so stored positions 10, 20
        // and 40 become 1, 2 and 3. This number is also the version key: a unit that moves is
        // compared with what was last published at its new place.
        const std::string num = std::to_string(++position);
        json unit = {{"id", num}, {"num", num}, {"kv_name", u["title"]}, {"eng_name", u["title_en"]}};
        unit["pages"] = query_rows(
            db, "SELECT picture, width_mm FROM pages WHERE unit = ? ORDER BY position, id", u["id"]);
        unit["words"] = json::array();
        std::string targets;
        for (const auto& w :
             query_rows(db,
                        "SELECT id, kv, en, picture, " + std::string(kPublishedSound) +
                            " AS sound, target, target_picture, target_width_mm, "
                            "ar_only FROM words WHERE unit = ? AND deleted = 0 ORDER BY position, id",
                        u["id"])) {
            unit["words"].push_back(manifest_word(db, w, media, versions));
            // The picture's stamp makes the unit's version rise when a target picture is replaced
            // under the same name.
            targets += w["target"].get<std::string>() + file_stamp(media, w["target_picture"]);
            ++words;
        }
        for (const auto& p : unit["pages"]) {
            targets += file_stamp(media, p["picture"]);
        }
        // A unit's own files are its target databases: its words' texts play no part in them.
        json own = unit;
        // A corrected word text therefore raises the word's version and leaves the unit's alone,
        // unless its target changed too.
        own.erase("words");
        unit["version"] = versions.version("unit", num, own.dump() + targets);
        units.push_back(unit);
    }
    json m = {{"id", std::to_string(id)}, {"name", book["title"]}, {"api", ""}, {"units", units}};
    for (const char* file : {"cover", "info"}) {
        if (!book[file].get<std::string>().empty()) {
            m[file] = book[file];
        }
    }
    // The dump holds the units with their words and versions, so a change below reaches the book:
    // when a word goes from 3 to 4, the text differs and the book gets its next version as well.
    // The key is empty because versions are already stored per book.
    m["version"] = std::to_string(versions.version("book", "", m.dump() + file_stamp(media, book["cover"])));
    return m;
}

// The served tree's files linked into `to`, but for book `id`'s own and the catalogue's, which
// the publish writes anew (a link shares its file: it must never be written through).
void link_other_books(const fs::path& from, const fs::path& to, const std::string& id) {
    const fs::path own_files = fs::path(std::string(content::kFilesFolder)) / id;
    const fs::path own_answer = content::book_answer_file(id);
    // A folder is visited before what it holds, so its counterpart in `to` exists by the time its
    // files are linked.
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), from);
        if (rel == own_files || rel == own_answer || rel == content::kCatalogueFile ||
            rel == content::kPublishFile) {
            if (it->is_directory()) {
                // Skipping the folder's own entry is not enough: without this the walk would go
                // down into it and link the book's old files.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_directory()) {
            fs::create_directories(to / rel);
        } else if (it->is_regular_file()) {
            fs::create_hard_link(it->path(), to / rel);
        }
    }
}

json served_catalogue(const fs::path& tree, std::optional<std::string>& site) {
    std::ifstream in(tree / std::string(content::kCatalogueFile));
    // Text that does not parse gives a discarded value instead of an exception, and is answered
    // like a catalogue without books. `site` is then left as the caller set it.
    json answer = json::parse(in, nullptr, false);
    if (!answer.is_object() || !answer.contains("books") || !answer["books"].is_array()) {
        return json::array();
    }
    if (answer.contains("site") && answer["site"].is_string()) {
        site = answer["site"].get<std::string>();
    }
    return answer["books"];
}

base::Result<void> sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs flushes the whole filesystem that holds the folder, so the files below it are covered
    // without being opened one by one.
    if (fd < 0 || ::syncfs(fd) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return base::Error("cannot sync " + folder.string());
    }
    ::close(fd);
    return base::ok();
}

// Points DIR/public at `tree` in one rename, then drops every tree but the new one and the one
// served before it: also what publishes killed half-way left behind.
base::Result<void> swap_to(const fs::path& dir, const fs::path& tree) {
    // Needs the publish lock: the sweep below would delete a tree that another publish is still
    // building.
    std::error_code ec;
    // Read before the rename, which replaces it. With no link yet this is empty and matches no
    // tree.
    const fs::path before = fs::read_symlink(served_tree(dir), ec).filename();
    const fs::path link = dir / ("public.new-" + tree.filename().string());
    // The target is relative, so the link still holds when the data folder is moved. It is made
    // under a name of its own and renamed over the served one, because a symlink cannot be created
    // over an existing name.
    fs::create_symlink(fs::path("trees") / tree.filename(), link, ec);
    if (!ec) {
        fs::rename(link, served_tree(dir), ec);
    }
    if (ec) {
        fs::remove(link);
        return base::Error("cannot swap the served tree: " + ec.message());
    }
    // Puts the rename on disk before older trees are deleted.
    TRY(sync_folder(dir));
    // The tree served before stays until the next swap, so a reader that is still inside it keeps
    // its files.
    for (const auto& e : fs::directory_iterator(trees_folder(dir))) {
        if (e.path().filename() != tree.filename() && e.path().filename() != before) {
            fs::remove_all(e.path(), ec);
        }
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("public.new-", 0) == 0) {
            fs::remove(e.path(), ec);
        }
    }
    return base::ok();
}

}  // namespace

// A symlink into the trees folder; swap_to changes where it points.
fs::path served_tree(const fs::path& data_dir) {
    return data_dir / "public";
}

fs::path media_folder(const fs::path& data_dir) {
    return data_dir / "media";
}

base::Result<void> prepare_folders(const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(media_folder(data_dir), ec);
    fs::create_directories(trees_folder(data_dir), ec);
    if (ec) {
        return base::Error("cannot make the folders under " + data_dir.string() + ": " + ec.message());
    }
    PublishLock lock(data_dir);
    // Tested under the lock, so that of two processes starting together the second finds the tree
    // of the first. A tree already served is left as it is.
    if (fs::exists(served_tree(data_dir) / std::string(content::kCatalogueFile), ec)) {
        return base::ok();
    }
    const fs::path tree = trees_folder(data_dir) / new_tree_name();
    try {
        publish::Publisher(media_folder(data_dir), tree, kPublishedBaseUrl)
            .write_catalogue(json::array(), std::nullopt);
    } catch (const std::exception& e) {
        return base::Error(std::string("cannot make an empty tree: ") + e.what());
    }
    return swap_to(data_dir, tree);
}

static base::Result<std::string> publish_locked(Store& store, const fs::path& dir, std::int64_t book_id) {
    SQLite::Database& db = store.db();
    const json rows =
        query_rows(db, "SELECT id, title, cover, info FROM books WHERE id = ? AND deleted = 0", book_id);
    if (rows.empty()) {
        return base::Error("no book " + std::to_string(book_id));
    }
    Versions versions(db, book_id);
    int words = 0;
    const json manifest = manifest_book(db, rows[0], media_folder(dir), versions, words);
    // Resolves the link once, so that the files and the catalogue are read from the same tree.
    const fs::path served = fs::canonical(served_tree(dir));
    const fs::path tree = trees_folder(dir) / new_tree_name();
    // Whatever throws in here leaves the served tree as it was: the unfinished one is removed and
    // the message becomes the error.
    try {
        fs::create_directories(tree);
        link_other_books(served, tree, manifest["id"]);
        std::optional<std::string> site;
        json catalogue = served_catalogue(served, site);
        publish::Publisher p(media_folder(dir), tree, kPublishedBaseUrl, publish::Media::Optional);
        // The ratings the studio keeps: a picture is rated once, at its upload or its first publish.
        const fs::path media = media_folder(dir);
        p.keep_ratings({.known =
                            [&db, media](const std::string& file, publish::PictureUse use) {
                                return pictures::known_rating(db, media, file, use);
                            },
                        .made =
                            [&db, media](const std::string& file, const publish::PictureRating& r) {
                                pictures::keep_rating(db, media, file, r);
                            }});
        // Writes the book's files into the new tree and returns its catalogue entry. An entry with
        // the same id is replaced in place, which keeps the order of the books; a new book goes to
        // the end.
        json entry = p.book(manifest);
        auto same = std::find_if(catalogue.begin(), catalogue.end(),
                                 [&](const json& b) { return b.value("id", "") == entry["id"]; });
        if (same != catalogue.end()) {
            *same = entry;
        } else {
            catalogue.push_back(entry);
        }
        p.write_catalogue(catalogue, site);
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove_all(tree, ec);
        return base::Error(e.what());
    }
    // The new tree must be on disk before the link names it, or a power cut could leave the link
    // pointing at files that were never written.
    if (auto synced = sync_folder(tree); !synced) {
        return base::Error(synced.error());
    }
    TRY(swap_to(dir, tree));
    // Stored only after the swap: a publish that fails earlier leaves the old numbers, and the
    // next attempt counts up from the same base.
    versions.save();
    const auto count = [](size_t n, const std::string& what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    std::string done = "Published book " + std::to_string(book_id) + ": " +
                       count(manifest["units"].size(), "unit") + ", " +
                       count(static_cast<size_t>(words), "word");
    // The app fetches every unit's page database with the book: without one the download fails.
    std::string bare;
    // Missing pages do not stop the publish, they only add a warning to its message. If units 2
    // and 5 have none, `bare` is "2, 5", and its comma selects the plural: "units 2, 5 must have a
    // page picture".
    for (const auto& u : manifest["units"]) {
        if (u["pages"].empty()) {
            bare += (bare.empty() ? "" : ", ") + u["num"].get<std::string>();
        }
    }
    if (!bare.empty()) {
        done += ". The app cannot download it yet: unit" +
                std::string(bare.find(',') == std::string::npos ? " " : "s ") + bare +
                " must have a page picture";
    }
    return done;
}

base::Result<std::string> publish_book(Store& store, const fs::path& data_dir, std::int64_t book,
                                       const std::string& who) {
    // Held until the return, so the log entry is written before the next publish can begin.
    PublishLock lock(data_dir);
    auto done = lock.held() ? publish_locked(store, data_dir, book)
                            : base::Result<std::string>(base::Error("cannot lock the tree"));
    // An error that was returned is logged with its text, just as a success is with its summary.
    store.log_publish(book, who, static_cast<bool>(done), done ? *done : done.error());
    return done;
}

}  // namespace studio
