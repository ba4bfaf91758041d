/*
 * Keeps the app's books, units and words in an SQLite file in the data folder and hands them out
 * as lists of records. Constructing a DataService gets that file ready: a damaged one is put
 * aside, an absent one is installed from the package, and one whose version differs from the app's
 * is replaced. The damage and version checks depend on the process-wide
 * vellixConstants::isAppStart, so instances made after it is cleared skip them. The data methods
 * pass fixed SQL to query or execute, which lease a statement, bind the arguments in order and run
 * it; an open Transaction lets those statements be reused.
 */
#include "app/store/DataService.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "app/core/vellixConstants.h"
#include "app/core/version.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/settings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* assets_zip = "ARAssets.zip";

// An unset Text is bound as SQL NULL. A comparison such as id = NULL holds for no row, so a lookup
// with an unset id gives an empty list, while an INSERT or UPDATE stores NULL in the column.
void bind(SQLite::Statement& st, int index, const Text& value) {
    if (value) {
        st.bind(index, *value);
    } else {
        st.bind(index);
    }
}

// Keeps NULL apart from an empty string: NULL comes back as an unset Text, which bind would write
// back as NULL.
Text text(SQLite::Statement& st, const char* column) {
    SQLite::Column c = st.getColumn(column);
    return c.isNull() ? Text() : Text(c.getString());
}

// Columns are found by name, so the order that SELECT * gives them in does not matter, but a
// column missing from the table makes getColumn throw.
std::shared_ptr<books> read_book(SQLite::Statement& st) {
    auto b = std::make_shared<books>();
    b->booksIndex = st.getColumn("booksIndex").getInt();
    b->id = text(st, "id");
    b->name = text(st, "name");
    b->img = text(st, "img");
    b->api = text(st, "api");
    b->recog = text(st, "recog");
    b->version = text(st, "version");
    b->isDownloadedAllData = text(st, "isDownloadedAllData");
    b->booksDataFolderPath = text(st, "booksDataFolderPath");
    b->isNeedUpdate = text(st, "isNeedUpdate");
    b->info = text(st, "info");
    b->download_size = text(st, "download_size");
    return b;
}

std::shared_ptr<units> read_unit(SQLite::Statement& st) {
    auto u = std::make_shared<units>();
    u->unitsIndex = st.getColumn("unitsIndex").getInt();
    u->id = text(st, "id");
    u->num = text(st, "num");
    u->kv_name = text(st, "kv_name");
    u->eng_name = text(st, "eng_name");
    u->booksId = text(st, "booksId");
    u->recog = text(st, "recog");
    // An integer here, while a book's version is text; a NULL in the column reads as 0.
    u->version = st.getColumn("version").getInt();
    return u;
}

std::shared_ptr<words> read_word(SQLite::Statement& st) {
    auto w = std::make_shared<words>();
    w->wordsIndex = st.getColumn("wordsIndex").getInt();
    w->id = text(st, "id");
    w->kv_word = text(st, "kv_word");
    w->en_word = text(st, "en_word");
    w->img = text(st, "img");
    w->sound = text(st, "sound");
    w->booksId = text(st, "booksId");
    w->unitsId = text(st, "unitsId");
    w->ar_only = text(st, "ar_only");
    w->target = text(st, "target");
    w->isSoundPlay = text(st, "isSoundPlay");
    w->version = st.getColumn("version").getInt();
    return w;
}

std::shared_ptr<appinfo> read_appinfo(SQLite::Statement& st) {
    auto a = std::make_shared<appinfo>();
    a->appIndex = st.getColumn("appIndex").getInt();
    a->app_version = text(st, "app_version");
    return a;
}

// Values are bound to the placeholders from left to right, starting at 1, so their order must
// follow the question marks in the SQL: getUnitExist binds the unit id to 1 and the book id to 2.
// The rows are read to the end before returning, so the statement is free again when the lease
// ends and the caller holds nothing that depends on it.
template <typename Record, typename Reader, typename... Values>
Rows<Record> query(DataService::Statements& statements, const char* sql, Reader read,
                   const Values&... values) {
    auto lease = statements.get(sql);
    SQLite::Statement& st = *lease;
    int index = 1;
    (bind(st, index++, values), ...);
    Rows<Record> rows;
    while (st.executeStep()) {
        rows.push_back(read(st));
    }
    return rows;
}

// The counterpart of query for statements that return no rows. Values again follow the order of
// the question marks: in UpdateBooksData the eleven texts take 1 to 11 and the row's index takes
// 12.
template <typename... Values>
void execute(DataService::Statements& statements, const char* sql, const Values&... values) {
    auto lease = statements.get(sql);
    SQLite::Statement& st = *lease;
    int index = 1;
    auto bind_one = [&](const auto& v) {
        // The type is decayed first because v is a const reference. The choice is made at compile
        // time, as an int has no conversion to Text and the statement has no bind for a Text.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int>) {
            st.bind(index++, v);
        } else {
            bind(st, index++, v);
        }
    };
    (bind_one(values), ...);
    // The number of changed rows is dropped, so an UPDATE that matches no row passes without an
    // error.
    st.exec();
}

// Throws when the asset cannot be read, so callers never go on to unpack or write a missing one.
engine::Bytes read_asset(const std::string& name) {
    auto bytes = engine::read_package_asset(name);
    if (!bytes) {
        throw std::runtime_error("cannot read package asset " + name + " in " +
                                 engine::paths().package_dir.string());
    }
    return std::move(*bytes);
}

// Flushes the files just unpacked, so none of them can be lost once the database that counts
// them as installed is in place.
void sync_data_folder(const std::string& folder) {
    // syncfs flushes the whole filesystem that the descriptor lies on, so one call covers the
    // unpacked files at any depth without opening them one by one.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// Moves the books the user downloaded from the replaced database `old_path` into the newly
// shipped one at `new_path`: their book rows, units and words, flags included, in their old
// order. A book that the shipped database carries in a newer version stays as shipped.
void carry_over_downloaded_books(const std::string& new_path, const std::string& old_path) {
    SQLite::Database db(new_path, SQLite::OPEN_READWRITE);
    // The path is bound as a parameter, so a quote in it needs no escaping. From here on, main is
    // the incoming database and old is the installed one.
    SQLite::Statement attach(db, "ATTACH DATABASE ? AS old");
    attach.bind(1, old_path);
    attach.exec();
    // The deletes and inserts belong together: if one of them throws, the rollback brings back the
    // shipped rows already deleted.
    SQLite::Transaction tx(db);
    // Versions are compared as integers, since as text '10' would sort before '9'. An old book of
    // version 2 gives way to a shipped version 3, but is carried over when the shipped one is also
    // 2, or when there is none. For a carried book the shipped rows are deleted first, so its
    // units and words are not doubled. The old index columns are not copied; ORDER BY on them is
    // what keeps the order.
    db.exec(R"(
        CREATE TEMP TABLE carried AS
        SELECT DISTINCT o.id AS id FROM old.books o
        WHERE o.isDownloadedAllData = '1' AND o.id IS NOT NULL
          AND NOT EXISTS (SELECT 1 FROM main.books s WHERE s.id = o.id
                          AND CAST(s.version AS INTEGER) > CAST(o.version AS INTEGER));
        DELETE FROM main.books WHERE id IN (SELECT id FROM carried);
        DELETE FROM main.units WHERE booksId IN (SELECT id FROM carried);
        DELETE FROM main.words WHERE booksId IN (SELECT id FROM carried);
        INSERT INTO main.books (id, name, img, api, recog, version, isDownloadedAllData, booksDataFolderPath,
                                isNeedUpdate, info, download_size)
          SELECT id, name, img, api, recog, version, isDownloadedAllData, booksDataFolderPath, isNeedUpdate,
                 info, download_size
          FROM old.books WHERE id IN (SELECT id FROM carried) ORDER BY booksIndex;
        INSERT INTO main.units (id, num, kv_name, eng_name, booksId, recog, version)
          SELECT id, num, kv_name, eng_name, booksId, recog, version
          FROM old.units WHERE booksId IN (SELECT id FROM carried) ORDER BY unitsIndex;
        INSERT INTO main.words (id, kv_word, en_word, img, sound, booksId, unitsId, ar_only, target, isSoundPlay,
                                version)
          SELECT id, kv_word, en_word, img, sound, booksId, unitsId, ar_only, target, isSoundPlay, version
          FROM old.words WHERE booksId IN (SELECT id FROM carried) ORDER BY wordsIndex;
    )");
    SQLite::Statement count(db, "SELECT count(*) FROM carried");
    count.executeStep();
    // Counts distinct book ids, not the rows copied.
    int carried = count.getColumn(0).getInt();
    tx.commit();
    engine::log::write("Downloaded books kept from the replaced database: " + std::to_string(carried));
}

// One notice for the whole process, set by the constructor that finds the damage and emptied by
// take_repair_notice. Being a static inside a function, it is created on first use.
std::optional<std::string>& repair_notice() {
    static std::optional<std::string> notice;
    return notice;
}

// Succeeds when SQLite reads the file at `path` well; else says why it cannot use it (not a
// database, truncated, malformed). Errors that say nothing of the file's content (no access, a
// busy lock) are not damage: they are left to the open that follows, which reports them.
base::Result<void> check_sound(const std::string& path) {
    try {
        // Read-write, so that a hot journal of a sound database is rolled back as usual.
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        // quick_check answers with a single row "ok" for a sound file, otherwise with rows that
        // describe the problems. The first row is enough to decide and serves as the error text.
        SQLite::Statement check(db, "PRAGMA quick_check");
        if (!check.executeStep()) {
            return base::Error("the integrity check gave no answer");
        }
        std::string verdict = check.getColumn(0).getString();
        if (verdict != "ok") {
            return base::Error(verdict);
        }
        return base::ok();
    } catch (const SQLite::Exception& e) {
        // An extended SQLite code keeps its primary code in the low byte: SQLITE_CORRUPT_VTAB is
        // 267, and 267 & 0xff gives 11, which is SQLITE_CORRUPT. Without the mask such a code
        // would not count as damage.
        int code = e.getErrorCode() & 0xff;
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            return base::Error(e.what());
        }
        return base::ok();
    }
}

// Keeps the damaged file (and the journal that belongs to it, which must never be replayed
// into the new database) as "<name>.damaged", replacing an older one.
void set_aside_damaged(const std::string& path) {
    // The first entry, the empty suffix, is the database itself. The suffix goes after ".damaged",
    // so a journal "x-journal" becomes "x.damaged-journal", the name SQLite expects beside
    // "x.damaged".
    for (const char* side : {"", "-journal", "-wal", "-shm"}) {
        const std::string from = path + side;
        const std::string to = path + ".damaged" + side;
        std::error_code ec;
        // The database is renamed without asking whether it exists, so a failure throws instead of
        // passing for an absent file.
        if (*side == '\0' || fs::exists(from, ec)) {
            fs::rename(from, to);
        } else {
            // No such side file now, so one left from an earlier damaged database is removed; it
            // would otherwise be paired with the wrong file.
            fs::remove(to, ec);
        }
    }
    engine::sync_folder(fs::path(path).parent_path());
}

}  // namespace

// Hands the notice out once: the exchange leaves it empty, so a second call gets nothing until
// another repair.
std::optional<std::string> DataService::take_repair_notice() {
    return std::exchange(repair_notice(), std::nullopt);
}

// The order of steps matters: the damage check may move the file away, which makes the install
// below run, and the version check needs the open connection. If the install throws, isAppStart
// keeps its value, so at app start the next DataService goes through the same steps again.
DataService::DataService(const std::string& DatabaseName) {
    const std::string folder = engine::paths().data_dir.string();
    m_path = folder + "/" + DatabaseName;
    if (vellixConstants::isAppStart && fs::exists(m_path)) {
        // check_sound has closed its own connection by the time it returns, so the files are not
        // open here when they are renamed.
        if (auto sound = check_sound(m_path); !sound) {
            set_aside_damaged(m_path);
            engine::log::write("The database was damaged (" + sound.error() + "); kept as " + DatabaseName +
                               ".damaged, installing the shipped one");
            repair_notice() = std::string(kRepairNotice);
        }
    }
    // True on a first install and also right after a damaged database was set aside.
    if (!fs::exists(m_path)) {
        fs::create_directories(folder);
        // The database goes in last: it is what marks the install as done, so an install
        // that stops half-way is repeated at the next start.
        if (!CopyARAssets(m_path, assets_zip)) {
            throw std::runtime_error("the starter archive " + std::string(assets_zip) +
                                     " could not be unpacked into " + folder);
        }
        CopyDatabase(m_path, DatabaseName);
        // The file just written is the shipped one, so clearing the flag here also skips the
        // version check below.
        vellixConstants::isAppStart = false;
        engine::settings().set_int(vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA, 0);
    }
    open();
    engine::log::write("Final PATH: " + m_path);
    if (vellixConstants::isAppStart) {
        check_version(m_path, DatabaseName);
        vellixConstants::isAppStart = false;
    }
}

void DataService::open() {
    _connection = std::make_unique<SQLite::Database>(m_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

// Replaces the database when its version is not the app's. Called with the connection open and,
// unless it throws, leaves it open, though perhaps on a new file.
void DataService::check_version(const std::string& path, const std::string& DatabaseName) {
    engine::settings().set_int(vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA, 0);
    const std::string& app_version = installed_app_version();
    // Stands when appinfo has no app_version column or no rows. A row whose app_version is NULL
    // gives an empty string instead.
    std::string db_version = "1.0";
    {
        // The enclosing block destroys this statement before the connection is reset below; SQLite
        // does not close a connection cleanly while a statement on it is still open.
        SQLite::Statement columns(*_connection, "PRAGMA table_info(appinfo)");
        while (columns.executeStep()) {
            if (columns.getColumn("name").getString() == "app_version") {
                auto rows = getAppData();
                if (!rows.empty()) {
                    db_version = rows.front()->app_version.value_or("");
                    engine::log::write(db_version);
                }
                break;
            }
        }
    }
    // Plain equality, not an ordering: a database newer than the app is replaced just like an
    // older one. The shipped database has to carry the app's own version, or the replace would run
    // again at the next start.
    if (db_version == app_version) {
        engine::log::write("database is updated to latest");
        return;
    }
    // Closed before the file is replaced, since an open connection would go on using the old file
    // after the rename.
    _connection.reset();
    try {
        reinstall(path, DatabaseName);
    } catch (...) {
        // The old database is still whole and in place: the app goes on with it for this
        // run, and the next start, whose version check fails again, retries the replace.
        vellixConstants::isAppStart = false;
        open();
        throw;
    }
    open();
}

// Replaces the installed database with the shipped one, keeping the replaced file as
// "<name>.bak" and the user's downloaded books in the new one. The archive is unpacked
// first and the new database renamed into place last, so an interrupted replace leaves the
// old database, whose version still differs, and repeats at the next start.
void DataService::reinstall(const std::string& path, const std::string& DatabaseName) {
    if (!CopyARAssets(path, assets_zip)) {
        throw std::runtime_error("the starter archive " + std::string(assets_zip) + " could not be unpacked");
    }
    const std::string incoming = engine::temp_path_for(path).string();
    // Written under a temporary name, so the carry-over works on a file that is not yet in use.
    CopyDatabase(incoming, DatabaseName);
    try {
        carry_over_downloaded_books(incoming, path);
    } catch (const std::exception& e) {
        // The backup below still holds them; the shipped database is installed as it came.
        engine::log::write(std::string("Downloaded books not carried over: ") + e.what());
        // Writes the shipped bytes afresh, so nothing of the failed carry-over stays in the file.
        CopyDatabase(incoming, DatabaseName);
    }
    // The backup is a copy and not a rename, so a database stays at the real path until the new
    // one takes its place.
    if (auto old = engine::read_file(path)) {
        engine::write_file_atomic(path + ".bak", *old);
    }
    // rename swaps the file in one step, so the path holds either the old database or the new one.
    // It works only within one filesystem, so the temporary file has to be on the same one.
    if (std::rename(incoming.c_str(), path.c_str()) != 0) {
        throw fs::filesystem_error("cannot replace the database", incoming, path,
                                   std::error_code(errno, std::generic_category()));
    }
    engine::sync_folder(fs::path(path).parent_path());
}

// The asset is read before the write begins, so a missing asset throws with the target untouched.
// Serves both the first install, straight to the final path, and reinstall, to the temporary one.
void DataService::CopyDatabase(const std::string& filepath, const std::string& DatabaseName) {
    engine::write_file_atomic(filepath, read_asset(DatabaseName));
}

// Unpacks into the data folder whatever path is passed. An unreadable archive throws, while a
// failed unpacking comes back as an error for the caller to turn into an exception.
base::Result<void> DataService::CopyARAssets(const std::string& /*filepath*/, const std::string& assetsZip) {
    engine::Bytes archive = read_asset(assetsZip);
    const std::string folder = engine::paths().data_dir.string();
    auto complete = ExtractBytesZipFile(archive, folder + "/");
    sync_data_folder(folder);
    return complete;
}

// Makes a kept statement ready for its next user: the reset ends its run and the bindings go back
// to NULL. An owned statement has m_borrowed unset and is simply destroyed with the lease. Errors
// are swallowed because reset reports a failed step a second time, and throwing from a destructor
// would end the program.
DataService::Statements::Lease::~Lease() {
    if (m_borrowed) {
        try {
            m_borrowed->reset();
            m_borrowed->clearBindings();
        } catch (const std::exception&) {
        }
    }
}

// Outside a Transaction the lease owns a newly prepared statement. Inside one, the statement is
// prepared at the first use of its SQL and lent out again later. Two leases on the same SQL must
// not overlap then, as they would share one statement; query and execute end theirs before
// returning.
DataService::Statements::Lease DataService::Statements::get(const char* sql) {
    Lease lease;
    if (!m_keep) {
        lease.m_owned = std::make_unique<SQLite::Statement>(*m_owner._connection, sql);
        return lease;
    }
    auto& slot = m_kept[sql];
    // Also true after a prepare that threw, which leaves the slot empty, so the next call tries
    // again.
    if (!slot) {
        slot = std::make_unique<SQLite::Statement>(*m_owner._connection, sql);
    }
    lease.m_borrowed = slot.get();
    return lease;
}

// Switching off destroys the kept statements, so no lease may still be borrowing one.
void DataService::Statements::keep(bool on) {
    m_keep = on;
    if (!on) {
        m_kept.clear();
    }
}

// The transaction has begun before the body runs, so if that throws, keeping is never switched on.
// While it is open, a long run of InsertWordsData calls, for example, prepares its SQL once. The
// connection must already be open.
DataService::Transaction::Transaction(DataService& db) : m_db(db), m_tx(*db._connection) {
    m_db.m_statements.keep(true);
}

// m_tx is destroyed after this body and rolls back if commit was not reached. After a commit there
// is nothing left to clear.
DataService::Transaction::~Transaction() {
    m_db.m_statements.keep(false);  // before the rollback, if there is one: no statement left open
}

// The kept statements go first, so none is open at the commit; calls made afterwards prepare their
// own again.
void DataService::Transaction::commit() {
    m_db.m_statements.keep(false);
    m_tx.commit();
}

Rows<books> DataService::GetAllBooks() {
    return query<books>(m_statements, "SELECT * FROM books ORDER BY booksIndex", read_book);
}

// An empty list means that the book is not stored.
Rows<books> DataService::getBookExist(const Text& bookId_) {
    return query<books>(m_statements, "SELECT * FROM books WHERE id= ? ORDER BY booksIndex", read_book,
                        bookId_);
}

// Matches on the unit and the book together, so units of different books may share an id.
Rows<units> DataService::getUnitExist(const Text& unitsId_, const Text& bookid_) {
    return query<units>(m_statements, "SELECT * FROM units WHERE id= ? AND booksId= ? ORDER BY unitsIndex",
                        read_unit, unitsId_, bookid_);
}

Rows<units> DataService::getAllUnits(const Text& bookid_) {
    return query<units>(m_statements, "SELECT * FROM units WHERE booksId= ? ORDER BY unitsIndex", read_unit,
                        bookid_);
}

// Runs the same SQL as getAllUnits, so a change to one belongs in the other.
Rows<units> DataService::GetUnitsByBookId(const Text& bookId_) {
    return query<units>(m_statements, "SELECT * FROM units WHERE booksId= ? ORDER BY unitsIndex", read_unit,
                        bookId_);
}

// First means the lowest row index, not the lowest num. SQLite ignores case in column names, so
// unitsindex is the same column as unitsIndex.
Rows<units> DataService::GetFirstUnitByBook(const Text& bookId_) {
    return query<units>(m_statements, "SELECT * FROM units WHERE booksId= ? ORDER BY unitsindex ASC LIMIT 1",
                        read_unit, bookId_);
}

Rows<units> DataService::GetLastUnitByBook(const Text& bookId_) {
    return query<units>(m_statements, "SELECT * FROM units WHERE booksId= ? ORDER BY unitsindex DESC LIMIT 1",
                        read_unit, bookId_);
}

Rows<words> DataService::getWordsExist(const Text& wordsId_, const Text& bookId_) {
    return query<words>(m_statements, "SELECT * FROM words WHERE id= ? AND booksId=? ORDER BY wordsIndex",
                        read_word, wordsId_, bookId_);
}

Rows<words> DataService::getWordsByBookUnit(const Text& bookId_, const Text& unitId_) {
    return query<words>(m_statements,
                        "SELECT * FROM words WHERE booksId= ? AND unitsId=? ORDER BY wordsIndex", read_word,
                        bookId_, unitId_);
}

Rows<words> DataService::GetWordsByBook(const books& objBook) {
    return query<words>(m_statements, "SELECT * FROM words WHERE booksId= ? ORDER BY wordsIndex", read_word,
                        objBook.id);
}

// Same selection as getWordsByBookUnit, with the ids taken from the records.
Rows<words> DataService::GetWordsByBookAndUnit(const books& objBook, const units& unitID) {
    return query<words>(m_statements,
                        "SELECT * FROM words WHERE booksId= ? AND unitsId= ? ORDER BY wordsIndex", read_word,
                        objBook.id, unitID.id);
}

// check_version reads just the first of these rows.
Rows<appinfo> DataService::getAppData() {
    return query<appinfo>(m_statements, "SELECT * FROM appinfo ORDER BY appIndex", read_appinfo);
}

// booksIndex is not in the column list, so the database fills it in.
void DataService::InsertBooksData(const Text& id_, const Text& name_, const Text& img_, const Text& api_,
                                  const Text& recog_, const Text& version_, const Text& isDownloadedAllData_,
                                  const Text& booksDataFolderPath_, const Text& isNeedUpdate_,
                                  const Text& info_, const Text& download_size_) {
    execute(
        m_statements,
        "INSERT INTO books (id, name, img, api, recog, version, isDownloadedAllData, booksDataFolderPath, "
        "isNeedUpdate, info, download_size) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id_, name_, img_, api_, recog_, version_, isDownloadedAllData_, booksDataFolderPath_, isNeedUpdate_,
        info_, download_size_);
}

// The row is found by booksIndex, so id itself can be changed. The other columns are all
// overwritten, and an unset argument stores NULL rather than keeping the old value.
void DataService::UpdateBooksData(int bookIndex_, const Text& id_, const Text& name_, const Text& img_,
                                  const Text& api_, const Text& recog_, const Text& version_,
                                  const Text& isDownloadedAllData_, const Text& booksDataFolderPath_,
                                  const Text& isNeedUpdate_, const Text& info_, const Text& download_size_) {
    execute(m_statements,
            "UPDATE books SET id=?, name=?, img=?, api=?, recog=?, version=?, isDownloadedAllData=?, "
            "booksDataFolderPath=?, isNeedUpdate=?, info=?, download_size=? WHERE booksIndex=?",
            id_, name_, img_, api_, recog_, version_, isDownloadedAllData_, booksDataFolderPath_,
            isNeedUpdate_, info_, download_size_, bookIndex_);
}

void DataService::InsertUnitsData(const Text& id_, const Text& num_, const Text& kv_name_,
                                  const Text& eng_name_, const Text& booksId_, const Text& recog_,
                                  int version_) {
    execute(m_statements,
            "INSERT INTO units (id, num, kv_name, eng_name, booksId, recog, version) VALUES (?, ?, ?, ?, ?, "
            "?, ?)",
            id_, num_, kv_name_, eng_name_, booksId_, recog_, version_);
}

void DataService::UpdateUnitsData(int unitsIndex_, const Text& id_, const Text& num_, const Text& kv_name_,
                                  const Text& eng_name_, const Text& booksId_, const Text& recog_,
                                  int version_) {
    execute(m_statements,
            "UPDATE units SET id=?, num=?, kv_name=?, eng_name=?, booksId=?, recog=?, version=? WHERE "
            "unitsIndex=?",
            id_, num_, kv_name_, eng_name_, booksId_, recog_, version_, unitsIndex_);
}

// isSoundPlay starts as NULL and takes no argument, so there are ten placeholders for eleven
// columns and version_ is bound to 10.
void DataService::InsertWordsData(const Text& id_, const Text& kv_word_, const Text& en_word_,
                                  const Text& img_, const Text& sound_, const Text& booksId_,
                                  const Text& unitsId_, const Text& ar_only_, const Text& target_,
                                  int version_) {
    execute(m_statements,
            "INSERT INTO words (id, kv_word, en_word, img, sound, booksId, unitsId, ar_only, target, "
            "isSoundPlay, "
            "version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
            id_, kv_word_, en_word_, img_, sound_, booksId_, unitsId_, ar_only_, target_, version_);
}

// Unlike the insert, this one also writes isSoundPlay; wordsIndex_ comes last, as placeholder 12.
void DataService::UpdateWordsData(int wordsIndex_, const Text& id_, const Text& kv_word_,
                                  const Text& en_word_, const Text& img_, const Text& sound_,
                                  const Text& booksId_, const Text& unitsId_, const Text& ar_only_,
                                  const Text& target_, const Text& isSoundPlay_, int version_) {
    execute(m_statements,
            "UPDATE words SET id=?, kv_word=?, en_word=?, img=?, sound=?, booksId=?, unitsId=?, ar_only=?, "
            "target=?, isSoundPlay=?, version=? WHERE wordsIndex=?",
            id_, kv_word_, en_word_, img_, sound_, booksId_, unitsId_, ar_only_, target_, isSoundPlay_,
            version_, wordsIndex_);
}

// Stores the flag that objBook carries, and a value of '1' is what makes
// carry_over_downloaded_books keep the book. The record itself is not changed, so its own
// isNeedUpdate may differ from the table afterwards.
void DataService::updateBooksAfterDownloadALlContent(const books& objBook) {
    engine::log::write("isNeedUpdate->0");
    engine::log::write(to_string(objBook));
    execute(m_statements, "UPDATE books SET isDownloadedAllData=?, isNeedUpdate='0' WHERE id=?",
            objBook.isDownloadedAllData, objBook.id);
}

// Leaves isDownloadedAllData as it is and clears just the update mark.
void DataService::updateBooksInfoBeforeDownloadALlContent(const books& objBook) {
    execute(m_statements, "UPDATE books SET isNeedUpdate='0' WHERE id=?", objBook.id);
}
