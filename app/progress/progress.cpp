/*
 * Keeps the children and their counts in SQLite and their recordings in folders. ProgressBook
 * holds the queries over a connection it borrows; the count_* hooks open a DataService for one
 * count, find the child through current() and turn exceptions into log lines. current() is more
 * than a lookup: it adds a child when none is stored. Adding and removing a child each run in a
 * transaction, and stored times come from now(). Two run-wide flags and the replaceable clock live
 * in function-local statics, which reset_run_state() puts back.
 */
#include "app/progress/progress.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/settings.h"

namespace progress {

namespace {

const char* const kDefaultName = "Child 1";

// Empty until set_wall_clock() fills it; now() reads the system clock while it is empty.
WallClock& wall_clock() {
    static WallClock clock;
    return clock;
}

// Lives in memory and is not stored, so the next start of the app begins with false again.
bool& start_pick_taken() {
    static bool taken = false;
    return taken;
}

bool& recordings_adopted() {
    static bool adopted = false;
    return adopted;
}

namespace fs = std::filesystem;

// Moves the .wav files lying straight in `old_book` (a book folder of the layout before
// children) into `new_book`. A child's own folder holds only book folders, so nothing of the
// new layout is ever taken for an old one.
size_t move_book_recordings(const fs::path& old_book, const fs::path& new_book) {
    size_t moved = 0;
    std::error_code ec;
    // With an error_code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(old_book, ec)) {
        const fs::path file = entry.path();
        std::error_code kind_ec;
        if (!entry.is_regular_file(kind_ec) || file.extension() != ".wav" ||
            engine::is_temp_name(file.filename().native())) {
            continue;
        }
        // The old layout named a file by the id itself.
        const fs::path target = new_book / recording_file_name(file.stem().string());
        std::error_code move_ec;
        // Made when a file is about to move, so an old folder without recordings leaves no empty
        // new one. A folder that already exists is no error.
        fs::create_directories(new_book, move_ec);
        // Has to come before the rename, which on POSIX replaces an existing target without a
        // word: the child's own recording of that word would be lost.
        if (move_ec || fs::exists(target, move_ec)) {
            continue;
        }
        fs::rename(file, target, move_ec);
        // A failed move leaves the file in its old place and the loop goes on with the next one.
        if (move_ec) {
            engine::log::write(std::string(kCountFailed) + "recording not moved: " + file.string() + ": " +
                               move_ec.message());
            continue;
        }
        ++moved;
    }
    std::error_code rm_ec;
    fs::remove(old_book, rm_ec);  // only when nothing else is left in it
    return moved;
}

// Reads by position, so the SELECT lists in children() and child() must keep the order childIndex,
// name, picture.
Child read_child(SQLite::Statement& st) {
    return {st.getColumn(0).getInt(), st.getColumn(1).getString(), st.getColumn(2).getString()};
}

// Reads by position too: word() and words() must select the same six columns in this order.
WordProgress read_word(SQLite::Statement& st) {
    WordProgress w;
    w.booksId = st.getColumn(0).getString();
    w.wordsId = st.getColumn(1).getString();
    w.heard = st.getColumn(2).getInt();
    // getInt() would turn NULL into 0; leaving the optional empty keeps "no recording kept yet"
    // apart from a number.
    if (!st.getColumn(3).isNull()) {
        w.practised = st.getColumn(3).getInt();
    }
    w.first_time = st.getColumn(4).getString();
    w.last_time = st.getColumn(5).getString();
    return w;
}

bool present(const Text& id) {
    return id && !id->empty();
}

// Wraps one count: opens the database, settles the current child, runs `count` and logs what is
// thrown, with `what` naming the count. current() runs inside the try as well, so trouble with
// adding the default child is caught too.
template <typename Count>
void count_for_current(const char* what, Count count) {
    try {
        DataService db(vellixConstants::DATABASE_AR);
        ProgressBook book(db);
        count(book, book.current().childIndex);
    } catch (const std::exception& e) {
        engine::log::write(std::string(kCountFailed) + what + ": " + e.what());
    }
}

}  // namespace

// The first entry matters: current() gives it to the default child. add_child() accepts just the
// names listed here.
const std::vector<std::string>& pictures() {
    static const std::vector<std::string> all = {"dog.png",  "cow.png",  "pig.png",  "rabbit.png",
                                                 "owl.png",  "duck.png", "frog.png", "bear.png",
                                                 "goat.png", "deer.png", "bee.png",  "mouse.png"};
    return all;
}

std::string picture_path(const std::string& picture) {
    return "pictures/children/" + picture;
}

base::Result<std::string> clean_name(std::string_view typed) {
    const auto first = typed.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return base::Error("a name is needed");
    }
    // For "  Ann Lee " the first letter is at 2 and the last at 8, so 8 - 2 + 1 = 7 bytes remain:
    // "Ann Lee". Spaces inside stay, and the length is measured after the trim.
    typed = typed.substr(first, typed.find_last_not_of(' ') - first + 1);
    if (typed.size() > kMaxNameBytes) {
        return base::Error("the name is longer than " + std::to_string(kMaxNameBytes) + " letters");
    }
    // The cast matters where char is signed: the bytes of a letter such as "é" would be negative
    // there and pass for control characters.
    if (std::any_of(typed.begin(), typed.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return base::Error("the name holds a control character");
    }
    return std::string(typed);
}

ProgressBook::ProgressBook(DataService& db) : m_db(db.connection()) {}

// The order by childIndex is what makes front() the first child for current() and
// adopt_unowned_recordings().
std::vector<Child> ProgressBook::children() {
    SQLite::Statement st(m_db, "SELECT childIndex, name, picture FROM children ORDER BY childIndex");
    std::vector<Child> out;
    while (st.executeStep()) {
        out.push_back(read_child(st));
    }
    return out;
}

std::optional<Child> ProgressBook::child(int childIndex) {
    SQLite::Statement st(m_db, "SELECT childIndex, name, picture FROM children WHERE childIndex=?");
    st.bind(1, childIndex);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return read_child(st);
}

// A refusal comes back as an Error, a database failure as an exception. The checks that need no
// database come first.
base::Result<Child> ProgressBook::add_child(std::string_view name, const std::string& picture) {
    auto cleaned = clean_name(name);
    if (!cleaned) {
        return base::Error(cleaned.error());
    }
    const auto& all = pictures();
    if (std::find(all.begin(), all.end(), picture) == all.end()) {
        return base::Error("no such picture: " + picture);
    }
    // Holds the head count, the picture check and the insert together. The early returns below
    // skip commit(), and the destructor of `tx` then rolls back.
    SQLite::Transaction tx(m_db);
    if (m_db.execAndGet("SELECT count(*) FROM children").getInt() >= kMaxChildren) {
        return base::Error("there are " + std::to_string(kMaxChildren) + " children already");
    }
    SQLite::Statement taken(m_db, "SELECT 1 FROM children WHERE picture=?");
    taken.bind(1, picture);
    if (taken.executeStep()) {
        return base::Error("another child has that picture");
    }
    SQLite::Statement st(m_db, "INSERT INTO children (name, picture, created) VALUES (?, ?, ?)");
    st.bind(1, *cleaned);
    st.bind(2, picture);
    st.bind(3, now());
    st.exec();
    // SQLite returns the rowid of the insert just done, so childIndex has to be the table's
    // integer primary key. It must be read before another insert on this connection.
    Child added{static_cast<int>(m_db.getLastInsertRowid()), *cleaned, picture};
    tx.commit();
    return added;
}

// The stored choice is left alone: if it names the removed child, current() finds no row for it
// and takes the first child left.
void ProgressBook::remove_child(int childIndex) {
    SQLite::Transaction tx(m_db);
    for (const char* sql :
         {"DELETE FROM child_words WHERE childIndex=?", "DELETE FROM child_units WHERE childIndex=?",
          "DELETE FROM children WHERE childIndex=?"}) {
        SQLite::Statement st(m_db, sql);
        st.bind(1, childIndex);
        st.exec();
    }
    // "Everything kept of NAME is deleted": the recordings are the child's voice, the first thing
    // a family expects gone.
    const fs::path folder = recordings_folder(childIndex);
    std::error_code ec;
    // A folder that does not exist is no error here, so a child who never recorded anything can be
    // removed as well.
    fs::remove_all(folder, ec);
    if (ec) {
        // Throwing skips the commit, so the destructor of `tx` brings the deleted rows back.
        throw fs::filesystem_error("cannot delete the recordings", folder, ec);
    }
    tx.commit();
}

// The shared body of heard() and practised(). `sql` must take five values in this order: child,
// book, word, and the time twice.
void ProgressBook::count(int childIndex, const std::string& bookId, const std::string& wordId,
                         const char* sql) {
    // Read once, so a new row gets the same first_time and last_time even if a second passes
    // between the two binds.
    const std::string when = now();
    SQLite::Statement st(m_db, sql);
    st.bind(1, childIndex);
    st.bind(2, bookId);
    st.bind(3, wordId);
    st.bind(4, when);
    st.bind(5, when);
    st.exec();
}

// The first call inserts heard = 1 with practised NULL; a second finds the row and makes it 2.
// first_time is not in the update, so it keeps the time of the insert. ON CONFLICT needs a unique
// key over the three id columns.
void ProgressBook::heard(int childIndex, const std::string& bookId, const std::string& wordId) {
    count(childIndex, bookId, wordId,
          "INSERT INTO child_words (childIndex, booksId, wordsId, heard, practised, first_time, last_time) "
          "VALUES (?, ?, ?, 1, NULL, ?, ?) ON CONFLICT (childIndex, booksId, wordsId) "
          "DO UPDATE SET heard = heard + 1, last_time = excluded.last_time");
}

// A word heard before has a row with practised NULL, and NULL + 1 is NULL in SQL; coalesce makes
// the first practice 0 + 1 = 1. A word never heard starts with heard = 0.
void ProgressBook::practised(int childIndex, const std::string& bookId, const std::string& wordId) {
    count(childIndex, bookId, wordId,
          "INSERT INTO child_words (childIndex, booksId, wordsId, heard, practised, first_time, last_time) "
          "VALUES (?, ?, ?, 0, 1, ?, ?) ON CONFLICT (childIndex, booksId, wordsId) "
          "DO UPDATE SET practised = coalesce(practised, 0) + 1, last_time = excluded.last_time");
}

// Keeps one row per child, book and unit and overwrites its time, so the number of visits is not
// known.
void ProgressBook::visited(int childIndex, const std::string& bookId, const std::string& unitId) {
    SQLite::Statement st(
        m_db,
        "INSERT INTO child_units (childIndex, booksId, unitsId, last_visit) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (childIndex, booksId, unitsId) DO UPDATE SET last_visit = excluded.last_visit");
    st.bind(1, childIndex);
    st.bind(2, bookId);
    st.bind(3, unitId);
    st.bind(4, now());
    st.exec();
}

std::optional<WordProgress> ProgressBook::word(int childIndex, const std::string& bookId,
                                               const std::string& wordId) {
    SQLite::Statement st(m_db,
                         "SELECT booksId, wordsId, heard, practised, first_time, last_time FROM child_words "
                         "WHERE childIndex=? AND booksId=? AND wordsId=?");
    st.bind(1, childIndex);
    st.bind(2, bookId);
    st.bind(3, wordId);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return read_word(st);
}

// An update on conflict changes the row in place and keeps its rowid, so ordering by rowid gives
// the order in which words were first counted.
std::vector<WordProgress> ProgressBook::words(int childIndex) {
    SQLite::Statement st(m_db,
                         "SELECT booksId, wordsId, heard, practised, first_time, last_time FROM child_words "
                         "WHERE childIndex=? ORDER BY booksId, rowid");
    st.bind(1, childIndex);
    std::vector<WordProgress> out;
    while (st.executeStep()) {
        out.push_back(read_word(st));
    }
    return out;
}

std::optional<std::string> ProgressBook::last_visit(int childIndex, const std::string& bookId,
                                                    const std::string& unitId) {
    SQLite::Statement st(m_db,
                         "SELECT last_visit FROM child_units WHERE childIndex=? AND booksId=? AND unitsId=?");
    st.bind(1, childIndex);
    st.bind(2, bookId);
    st.bind(3, unitId);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return st.getColumn(0).getString();
}

// Tries the stored choice, then the first child, then adds the default one. The fallbacks do not
// store a choice, so the setting changes through choose_child() alone.
Child ProgressBook::current() {
    if (auto chosen = child(engine::settings().get_int(CURRENT_CHILD_KEY))) {
        return *chosen;
    }
    auto all = children();
    if (!all.empty()) {
        return all.front();
    }
    auto added = add_child(kDefaultName, pictures().front());
    // A refusal becomes an exception here, so a caller gets either a real child or a throw, never
    // an empty one.
    if (!added) {
        throw std::runtime_error("the default child could not be added: " + added.error());
    }
    return *added;
}

void choose_child(int childIndex) {
    engine::settings().set_int(CURRENT_CHILD_KEY, childIndex);
}

fs::path recordings_folder(int childIndex) {
    return engine::paths().data_dir / "recordings" / std::to_string(childIndex);
}

// Escapes the first character alone: "a#b" stays "a#b.wav". The id "#owl" gives "%23owl.wav" and
// the id "%23owl" gives "%2523owl.wav", so the two do not meet.
std::string recording_file_name(const std::string& wordId) {
    if (wordId.starts_with('#')) {
        return "%23" + wordId.substr(1) + ".wav";
    }
    if (wordId.starts_with('%')) {
        return "%25" + wordId.substr(1) + ".wav";
    }
    return wordId + ".wav";
}

// Can write as well as read: on an empty database the call to current() adds the default child.
std::optional<int> current_child() {
    try {
        DataService db(vellixConstants::DATABASE_AR);
        ProgressBook book(db);
        return book.current().childIndex;
    } catch (const std::exception& e) {
        engine::log::write(std::string(kCountFailed) + "current child: " + e.what());
        return std::nullopt;
    }
}

size_t adopt_unowned_recordings(ProgressBook& book) {
    // The flag is set before any work, so a missing folder or an exception further down also uses
    // up this run's attempt.
    if (std::exchange(recordings_adopted(), true)) {
        return 0;
    }
    const fs::path all = engine::paths().data_dir / "recordings";
    std::error_code ec;
    // Leaves before the children are looked at, so having no recordings does not cause a default
    // child to be added.
    if (!fs::is_directory(all, ec)) {
        return 0;
    }
    // The owner is the first child, not the chosen one; current() is asked just when there is
    // none, to have the default child added.
    auto children = book.children();
    const fs::path owner =
        recordings_folder(children.empty() ? book.current().childIndex : children.front().childIndex);
    size_t moved = 0;
    for (const auto& entry : fs::directory_iterator(all, ec)) {
        std::error_code kind_ec;
        // is_directory() follows links, so a link to a folder needs the second test to be left
        // out.
        if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
            // With first child 1, recordings/book7/owl.wav goes to recordings/1/book7/owl.wav.
            moved += move_book_recordings(entry.path(), owner / entry.path().filename());
        }
    }
    if (moved > 0) {
        engine::log::write("progress: recordings kept before children moved to child " +
                           owner.filename().string() + ": " + std::to_string(moved));
    }
    return moved;
}

bool take_start_pick(ProgressBook& book) {
    // The first call uses up the pick whatever it returns, so adding a second child later in the
    // run does not bring the picker up.
    if (std::exchange(start_pick_taken(), true)) {
        return false;
    }
    return book.children().size() > 1;
}

// Touches memory alone: the stored choice, the database and the recordings stay as they are.
void reset_run_state() {
    start_pick_taken() = false;
    recordings_adopted() = false;
    wall_clock() = {};
}

void count_heard(const Text& bookId, const Text& wordId) {
    // Checked before the database is opened, so a missing id does not cause a default child to be
    // added. The lambda below dereferences both ids and depends on this test.
    if (!present(bookId) || !present(wordId)) {
        return;
    }
    count_for_current("heard", [&](ProgressBook& book, int child) { book.heard(child, *bookId, *wordId); });
}

void count_practised(const Text& bookId, const Text& wordId) {
    if (!present(bookId) || !present(wordId)) {
        return;
    }
    count_for_current("practised",
                      [&](ProgressBook& book, int child) { book.practised(child, *bookId, *wordId); });
}

// Passes a unit id where the other two hooks pass a word id, and records a time instead of adding
// to a count.
void count_visit(const Text& bookId, const Text& unitId) {
    if (!present(bookId) || !present(unitId)) {
        return;
    }
    count_for_current("visit", [&](ProgressBook& book, int child) { book.visited(child, *bookId, *unitId); });
}

void set_wall_clock(WallClock clock) {
    wall_clock() = std::move(clock);
}

// The text has a fixed width and runs from year to second in UTC, so comparing two of them as
// strings compares their times, for years of four digits.
std::string now() {
    const auto t = wall_clock() ? wall_clock()() : std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The result takes 20 characters and the closing zero, as in "2026-12-25T02:30:00Z", so 32
    // leaves room. strftime writes nothing dependable when the buffer is too small, so a longer
    // format needs a larger one.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace progress
