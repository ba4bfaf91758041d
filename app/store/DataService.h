#pragma once
// DataService: the access object over the content database "vellixDatabase.db" in the
// persistent data folder. Each object owns one SQLite connection; there is no shared
// instance: whoever needs the database creates one on vellixConstants::DATABASE_AR, runs a
// few statements and drops it. Every read and write is one SQL statement with bound
// parameters, durable when it returns, unless a Transaction of the object is open: then the
// writes are kept only when it commits (a merge is written whole or not at all).
//
// Creating one also runs the start-up check: it installs the shipped database and starter
// archive from the app package when the database file is missing, and, once per process,
// installs them again when the shipped database belongs to another app version. The first
// access object of a process also checks that the file is a sound database: a damaged one
// ("not a database", truncated, malformed) is kept as "vellixDatabase.db.damaged" and the
// shipped database installed in its place, so the app never stays broken; the books the
// user had downloaded come back through the next catalogue sync and download.
//
// Creating one also adds the tables of app/store/migrations.h where the file lacks them,
// leaving everything else in it as it was.
//
// An object is used on the thread that made it, and its statements block that thread. The app
// makes them on the main thread, with one exception: the start-up install
// (store::prepare_database) makes the first one on a job of the loader, while nothing on the
// main thread touches the store, the settings or vellixConstants::isAppStart (LoaderManager.h).
// SQLite errors (missing table, unreadable file) and install failures leave as exceptions:
// DataService catches nothing of its callers'.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/records.h"
#include "base/result.h"

template <typename Record>
using Rows = std::vector<std::shared_ptr<Record>>;

class DataService {
public:
    // Opens the database `DatabaseName` in the persistent data folder, installing it first
    // if needed (see above). Raises on a failed install or open. An interrupted or failed
    // first install leaves no database behind, so the next access object repeats it; a
    // failed replace by a newer shipped database leaves the old one in use for this run and
    // is retried at the next start.
    explicit DataService(const std::string& DatabaseName);
    DataService(const DataService&) = delete;
    DataService& operator=(const DataService&) = delete;

    // What the user is told when a damaged database was replaced.
    static constexpr const char* kRepairNotice =
        "The book database was damaged and has been replaced. Downloaded books come back when you "
        "download them again.";
    // The notice of a replacement of a damaged database in this process, once; nothing after.
    static std::optional<std::string> take_repair_notice();

    // A transaction over this object's connection: what is written while it is open is kept
    // by commit(); destroying it without commit() (an exception, a bad entry) rolls it back.
    // While it is open the object keeps its compiled statements for reuse (a merge runs the
    // same few thousands of times); they are dropped when it ends.
    class Transaction {
    public:
        explicit Transaction(DataService& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        DataService& m_db;
        SQLite::Transaction m_tx;
    };

    // The object's statements: compiled for each use, or kept while a Transaction is open.
    class Statements {
    public:
        explicit Statements(DataService& owner) : m_owner(owner) {}
        // A statement of `sql` (a literal: kept statements are found by its address), ready
        // to bind; a kept one is reset when the lease ends.
        class Lease {
        public:
            Lease() = default;
            Lease(Lease&&) = default;
            ~Lease();
            SQLite::Statement& operator*() { return m_borrowed ? *m_borrowed : *m_owned; }

        private:
            friend class Statements;
            std::unique_ptr<SQLite::Statement> m_owned;
            SQLite::Statement* m_borrowed = nullptr;
        };
        Lease get(const char* sql);
        void keep(bool on);

    private:
        DataService& m_owner;
        bool m_keep = false;
        std::map<const char*, std::unique_ptr<SQLite::Statement>> m_kept;
    };

    // Reads: matching rows in ascending key order (GetLastUnitByBook: descending), whatever
    // indexes the shipped schema carries: an index read would otherwise yield them sorted
    // by its own columns. An empty result is an empty sequence. An absent id matches no row.
    Rows<books> GetAllBooks();
    Rows<books> getBookExist(const Text& bookId_);
    Rows<units> getUnitExist(const Text& unitsId_, const Text& bookid_);
    Rows<units> getAllUnits(const Text& bookid_);
    Rows<units> GetUnitsByBookId(const Text& bookId_);
    Rows<units> GetFirstUnitByBook(const Text& bookId_);  // the book's smallest unitsIndex
    Rows<units> GetLastUnitByBook(const Text& bookId_);   // the book's largest unitsIndex
    Rows<words> getWordsExist(const Text& wordsId_, const Text& bookId_);
    Rows<words> getWordsByBookUnit(const Text& bookId_, const Text& unitId_);
    Rows<words> GetWordsByBook(const books& objBook);
    Rows<words> GetWordsByBookAndUnit(const books& objBook, const units& unitID);
    Rows<appinfo> getAppData();

    // Writes. Inserts write every column but the key (absent texts as NULL); the key the
    // database assigns is not reported. Updates overwrite every column of the row named by
    // the key, so a caller that keeps a stored value passes it in again; an unknown key
    // changes nothing.
    void InsertBooksData(const Text& id_, const Text& name_, const Text& img_, const Text& api_,
                         const Text& recog_, const Text& version_, const Text& isDownloadedAllData_,
                         const Text& booksDataFolderPath_, const Text& isNeedUpdate_, const Text& info_,
                         const Text& download_size_);
    void UpdateBooksData(int bookIndex_, const Text& id_, const Text& name_, const Text& img_,
                         const Text& api_, const Text& recog_, const Text& version_,
                         const Text& isDownloadedAllData_, const Text& booksDataFolderPath_,
                         const Text& isNeedUpdate_, const Text& info_, const Text& download_size_);
    void InsertUnitsData(const Text& id_, const Text& num_, const Text& kv_name_, const Text& eng_name_,
                         const Text& booksId_, const Text& recog_, int version_);
    void UpdateUnitsData(int unitsIndex_, const Text& id_, const Text& num_, const Text& kv_name_,
                         const Text& eng_name_, const Text& booksId_, const Text& recog_, int version_);
    // Leaves isSoundPlay NULL.
    void InsertWordsData(const Text& id_, const Text& kv_word_, const Text& en_word_, const Text& img_,
                         const Text& sound_, const Text& booksId_, const Text& unitsId_, const Text& ar_only_,
                         const Text& target_, int version_);
    void UpdateWordsData(int wordsIndex_, const Text& id_, const Text& kv_word_, const Text& en_word_,
                         const Text& img_, const Text& sound_, const Text& booksId_, const Text& unitsId_,
                         const Text& ar_only_, const Text& target_, const Text& isSoundPlay_, int version_);
    // Every row of the record's book id: isDownloadedAllData from the record, isNeedUpdate "0".
    void updateBooksAfterDownloadALlContent(const books& objBook);
    // Every row of the record's book id: isNeedUpdate "0".
    void updateBooksInfoBeforeDownloadALlContent(const books& objBook);

    // Writes the package asset `DatabaseName` to `filepath` as a whole: a temporary file is
    // written, flushed and renamed over it, so `filepath` holds the old database or the new
    // one, never part of one. Raises when the asset cannot be read or the file written.
    void CopyDatabase(const std::string& filepath, const std::string& DatabaseName);
    // Unpacks the package asset `assetsZip` into the persistent data folder and flushes what
    // it wrote to disk. `filepath` is not used. Fails when the archive was not unpacked
    // completely (already logged); raises when the asset cannot be read at all.
    base::Result<void> CopyARAssets(const std::string& filepath, const std::string& assetsZip);

    // Unpacks the ZIP archive `data` into `outFolder` (created if missing), in archive order,
    // skipping directory entries and replacing existing files; each file is written under a
    // temporary name and renamed into place. Entries that would land outside `outFolder` (an
    // absolute name, a ".." segment, a backslash, a drive letter, a symbolic link, a path
    // through an existing link) are refused. The first error of any kind is logged as
    // "Error: ..." and ends the unpacking; files written before it stay. Logs "Unzip DONE!"
    // at the end and never raises; succeeds when every entry was handled, else carries the
    // error that was logged.
    static base::Result<void> ExtractBytesZipFile(std::span<const std::uint8_t> data,
                                                  const std::string& outFolder);

    // The connection, for the subsystems that keep tables of their own in this file (the
    // children's progress, app/store/migrations.h); valid while this object lives. Their
    // statements bind every value, as the ones above do.
    SQLite::Database& connection() { return *_connection; }

private:
    void open();
    void check_version(const std::string& path, const std::string& DatabaseName);
    void reinstall(const std::string& path, const std::string& DatabaseName);

    std::unique_ptr<SQLite::Database> _connection;
    std::string m_path;
    Statements m_statements{*this};
};
