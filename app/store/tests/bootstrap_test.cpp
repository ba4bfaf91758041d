// The first-run install and the version check of the access object's constructor.
#include <SQLiteCpp/Database.h>
#include <zip.h>

#include "app/core/vellixConstants.h"
#include "app/core/version.h"
#include "app/store/DataService.h"
#include "app/store/prepare.h"
#include "build_info.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "testing/store_fixture.h"

using namespace store_test;

namespace {

using Bootstrap = StoreTest;

// The tests set this flag to 1 beforehand, so that reading 0 afterwards proves the constructor
// wrote it.
int first_time_flag() {
    return engine::settings().get_int(vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA);
}

// One book with one unit, added to the package's database so that an installed copy can be told
// from an empty one.
const char* book_rows = R"(
    INSERT INTO books (id, name, version, isDownloadedAllData, isNeedUpdate) VALUES ('1', 'shipped one', '1', '0', '0');
    INSERT INTO units (id, num, booksId, version) VALUES ('1', '1', '1', 1);
)";

}  // namespace

TEST_F(Bootstrap, FirstRunInstallsDatabaseAndArchiveOnce) {
    make_package(KAVUNI_VERSION, book_rows);
    engine::settings().set_int(vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA, 1);
    engine::log::Capture log;
    {
        DataService db(vellixConstants::DATABASE_AR);
        EXPECT_EQ(db.GetAllBooks().size(), 1u);
    }
    EXPECT_TRUE(fs::exists(database()));
    EXPECT_EQ(read_text(data() / "Starter/hello.txt"), "hello");
    // This flag is shared by the whole process. The first successful start clears it, and a test
    // that wants to imitate another process start has to set it to true again.
    EXPECT_FALSE(vellixConstants::isAppStart);
    EXPECT_EQ(first_time_flag(), 0);
    EXPECT_TRUE(log.contains("Final PATH: " + database().string()));
    EXPECT_FALSE(log.contains("database is updated to latest"));  // no version check in this process

    // The second object of the process only opens the file: the package may even be gone.
    fs::remove_all(package());
    log.clear();
    // With the start flag cleared, the constructor skips install and version check, which is why
    // the missing package does no harm here.
    DataService again(vellixConstants::DATABASE_AR);
    EXPECT_EQ(again.getBookExist("1").size(), 1u);
    EXPECT_FALSE(log.contains("Unzip DONE!"));
}

// The version recorded in the database is compared with that of the app, not with that of the
// packaged database. The package therefore claims 9.9.9 in both cases, and still nothing may be
// installed from it.
TEST_F(Bootstrap, VersionCheckLeavesAMatchingDatabaseAlone) {
    struct Case {
        std::string installed_version;  // "" for an appinfo table without rows
        std::string app_version;
    };
    // In the second case appinfo has no row to read a version from, and such a database counts as
    // matching an app of version 1.0.
    const Case cases[] = {{KAVUNI_VERSION, KAVUNI_VERSION}, {"", "1.0"}};
    for (const Case& c : cases) {
        fs::remove_all(data());
        fs::create_directories(data());
        make_package("9.9.9", "INSERT INTO books (id) VALUES ('shipped');");
        // The rows 'mine' and 'shipped' tell which of the two files the object ends up reading.
        make_database(database(), c.installed_version, "INSERT INTO books (id) VALUES ('mine');");
        set_installed_app_version(c.app_version);
        // The previous pass cleared the flag; without this the second case would skip the version
        // check.
        vellixConstants::isAppStart = true;
        engine::settings().set_int(vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA, 1);

        engine::log::Capture log;
        DataService db(vellixConstants::DATABASE_AR);
        EXPECT_EQ(db.getBookExist("mine").size(), 1u) << c.app_version;
        EXPECT_TRUE(db.getBookExist("shipped").empty());
        EXPECT_TRUE(log.contains("database is updated to latest"));
        EXPECT_FALSE(log.contains("Unzip DONE!"));
        EXPECT_FALSE(fs::exists(data() / "Starter"));
        EXPECT_EQ(first_time_flag(), 0);
        EXPECT_FALSE(vellixConstants::isAppStart);
    }
}

// The installed database says 0.0.1, which differs from the app's version and sets off the
// replacement. Each book stands for one outcome of the carry-over, decided by its download flag
// and by comparing its version with the shipped one: 5 against 3 for book 2, 4 against 4 for book
// 3.
TEST_F(Bootstrap, NewerShippedDatabaseReplacesTheOldOneAndKeepsDownloadedBooks) {
    // Shipped: book 2 in a newer version than the user's, book 3 in the same version.
    make_package(KAVUNI_VERSION, R"(
        INSERT INTO books (id, name, version, isDownloadedAllData, isNeedUpdate) VALUES
            ('1', 'shipped one', '1', '0', '0'), ('2', 'shipped two', '5', '0', '0'),
            ('3', 'shipped three', '4', '0', '0');
        INSERT INTO units (id, num, booksId, version) VALUES ('1', '1', '2', 5), ('1', '1', '3', 1);
    )",
                 ZipBuilder().file("Starter/hello.txt", "new hello"));
    // The user's: books 2, 3 and 4 downloaded, book 5 only listed; a file from the old archive.
    make_database(database(), "0.0.1", R"(
        INSERT INTO books (id, name, version, isDownloadedAllData, isNeedUpdate) VALUES
            ('2', 'my two', '3', '1', '0'), ('3', 'my three', '4', '1', '1'), ('4', 'my four', '1', '1', '0'),
            ('5', 'listed five', '1', '0', '0');
        INSERT INTO units (id, num, booksId, version) VALUES ('1', '1', '2', 3), ('1', '1', '3', 2), ('2', '2', '3', 2),
            ('1', '1', '4', 1);
        INSERT INTO words (id, kv_word, booksId, unitsId, isSoundPlay, version) VALUES
            ('1', 'w', '3', '1', '1', 2), ('1', 'v', '4', '1', NULL, 1);
    )");
    fs::create_directories(data() / "Starter");
    write_text(data() / "Starter/hello.txt", "old hello");
    write_text(data() / "Vellix_4_picture.png", "downloaded");
    // Read before the object is built, because the constructor replaces the file; the backup is
    // compared with these bytes.
    auto old_bytes = read_text(database());

    DataService db(vellixConstants::DATABASE_AR);
    EXPECT_EQ(read_text(data() / "Starter/hello.txt"), "new hello");
    EXPECT_EQ(read_text(data() / "Vellix_4_picture.png"), "downloaded");  // nothing deletes content files
    EXPECT_EQ(read_text(data() / "vellixDatabase.db.bak"), old_bytes);
    // Files are prepared under temporary names in this folder, and a finished replacement must
    // leave none of them behind.
    for (const auto& entry : fs::directory_iterator(data())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }

    // The same object reads the replaced file.
    ASSERT_EQ(db.getAppData().size(), 1u);
    EXPECT_EQ(db.getAppData()[0]->app_version, Text(KAVUNI_VERSION));
    EXPECT_EQ(db.getBookExist("1")[0]->name, Text("shipped one"));
    // Newer in the package: the shipped book wins.
    ASSERT_EQ(db.getBookExist("2").size(), 1u);
    EXPECT_EQ(db.getBookExist("2")[0]->name, Text("shipped two"));
    // The units go with their book: the shipped unit has version 5, the user's had 3.
    EXPECT_EQ(db.getUnitExist("1", "2")[0]->version, 5);
    // Same version: the user's rows, flags, units and words are kept, shipped ones dropped.
    ASSERT_EQ(db.getBookExist("3").size(), 1u);
    EXPECT_EQ(db.getBookExist("3")[0]->name, Text("my three"));
    EXPECT_EQ(db.getBookExist("3")[0]->isDownloadedAllData, Text("1"));
    EXPECT_EQ(db.getBookExist("3")[0]->isNeedUpdate, Text("1"));
    // The user's two units stand in place of the shipped one. One row would mean the shipped set
    // won, three that the sets were mixed.
    EXPECT_EQ(db.GetUnitsByBookId("3").size(), 2u);
    EXPECT_EQ(db.GetFirstUnitByBook("3")[0]->id, Text("1"));
    EXPECT_EQ(db.GetLastUnitByBook("3")[0]->id, Text("2"));
    EXPECT_EQ(db.getWordsExist("1", "3")[0]->isSoundPlay, Text("1"));
    // Not in the package at all: kept.
    EXPECT_EQ(db.getBookExist("4").size(), 1u);
    // The column was NULL in the old file and has to stay NULL through the copy, not turn into an
    // empty string.
    EXPECT_FALSE(db.getWordsExist("1", "4")[0]->isSoundPlay);
    // Listed but never downloaded: gone, the next catalogue sync lists it again.
    EXPECT_TRUE(db.getBookExist("5").empty());
}

// Carrying books over is a best effort: when the old tables cannot be read as expected, the
// shipped database is installed all the same and the user's rows survive in the backup only.
TEST_F(Bootstrap, AnOldDatabaseOfAnotherShapeIsReplacedAndKeptAsBackup) {
    make_package(KAVUNI_VERSION, "INSERT INTO books (id) VALUES ('shipped');");
    // An old database with fewer tables and columns than the carry-over reads.
    fs::create_directories(data());
    {
        SQLite::Database old(database().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // There is no units or words table, and books has no version column. The appinfo table is
        // there, so the version can still be read and is found to differ.
        old.exec(R"(CREATE TABLE books (booksIndex INTEGER PRIMARY KEY, id TEXT, isDownloadedAllData TEXT);
                    CREATE TABLE appinfo (appIndex INTEGER PRIMARY KEY, app_version TEXT);
                    INSERT INTO appinfo (app_version) VALUES ('0.0.1');
                    INSERT INTO books (id, isDownloadedAllData) VALUES ('7', '1');)");
    }
    engine::log::Capture log;
    DataService db(vellixConstants::DATABASE_AR);
    // The loss is logged and the constructor does not throw, since the app can run on the shipped
    // database.
    EXPECT_TRUE(log.contains("Downloaded books not carried over: "));
    EXPECT_EQ(db.getBookExist("shipped").size(), 1u);
    EXPECT_TRUE(db.getBookExist("7").empty());
    SQLite::Database backup((data() / "vellixDatabase.db.bak").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(backup.execAndGet("SELECT id FROM books").getString(), "7");
}

// Damage is handled apart from a version change: the file is moved to a name ending in .damaged,
// the shipped database takes its place and the user is owed one notice.
TEST_F(Bootstrap, ADamagedDatabaseIsKeptAsideAndTheShippedOneInstalled) {
    make_package(KAVUNI_VERSION, "INSERT INTO books (id) VALUES ('shipped');");
    // A database of many pages, for damage in its middle and a cut at its half.
    std::string rows = "INSERT INTO books (id, isDownloadedAllData) VALUES ('7', '1');";
    // 400 words of 200 characters each make at least 80,000 bytes of text, which spreads the table
    // over many pages.
    for (int i = 0; i < 400; ++i) {
        rows += "INSERT INTO words (id, kv_word, booksId) VALUES ('" + std::to_string(i) + "', '" +
                std::string(200, 'w') + "', '7');";
    }
    const fs::path sound = m_dir.path() / "sound.db";
    // Carries the app's own version, so the version check has no reason to replace it and any
    // replacement below comes from the damage.
    make_database(sound, KAVUNI_VERSION, rows);
    const std::string whole = read_text(sound);
    ASSERT_GT(whole.size(), 40000u);
    std::string scribbled = whole;
    // The range starts well past the file's header, so the file still looks like a database at its
    // start and the damage shows only when its pages are examined.
    for (size_t i = 8192; i < 16384; ++i) {
        // The cast keeps the low byte, giving 0, 7, 14 and so on from offset 8192, where 8192 * 7
        // is a multiple of 256.
        scribbled[i] = static_cast<char>(i * 7);
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"not a database",
         "this is not a database, just text of more than a header's length " + std::string(100, 'x')},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"malformed", scribbled},
    };
    for (const auto& c : cases) {
        // The pass before cleared the flag, and only a process start looks for damage.
        vellixConstants::isAppStart = true;
        fs::create_directories(data());
        write_text(database(), c.bytes);
        // SQLite takes a file of this name for the rollback journal of the database beside it, so
        // it must not outlive the file it belonged to.
        write_text(data() / "vellixDatabase.db-journal", "a journal of the damaged file");
        engine::log::Capture log;
        DataService db(vellixConstants::DATABASE_AR);
        EXPECT_EQ(db.getBookExist("shipped").size(), 1u) << c.what;
        EXPECT_TRUE(db.getBookExist("7").empty()) << c.what;
        EXPECT_EQ(read_text(data() / "vellixDatabase.db.damaged"), c.bytes) << c.what;  // the newest kept
        // Whatever journal the damaged file had is never replayed into the new one.
        EXPECT_FALSE(fs::exists(data() / "vellixDatabase.db-journal")) << c.what;
        EXPECT_TRUE(log.contains("The database was damaged")) << c.what;
        // Taking the notice also clears it, so the user is told once for each repair; the next
        // call returns nothing.
        EXPECT_EQ(DataService::take_repair_notice(), std::string(DataService::kRepairNotice)) << c.what;
        EXPECT_FALSE(DataService::take_repair_notice()) << c.what;
    }
    // A sound database is left as it is.
    vellixConstants::isAppStart = true;
    // Left over from the last case; it has to go, or the check below that no such file appears
    // would fail.
    fs::remove(data() / "vellixDatabase.db.damaged");
    engine::write_file_atomic(database(), whole);
    DataService db(vellixConstants::DATABASE_AR);
    EXPECT_EQ(db.getBookExist("7").size(), 1u);
    EXPECT_FALSE(fs::exists(data() / "vellixDatabase.db.damaged"));
    EXPECT_FALSE(DataService::take_repair_notice());
    // The start flag is already cleared by now, and a repeated call still reports success.
    EXPECT_TRUE(store::prepare_database());
}

// A first install counts only when both the database and the archive are in place. If a matching
// database stayed behind after the archive failed, the next start would find the version right and
// never unpack the archive.
TEST_F(Bootstrap, AFailedFirstInstallLeavesNoDatabaseAndIsRepeated) {
    struct Case {
        const char* what;
        bool database;
        bool archive;
        std::string archive_bytes;  // replaces a real archive when not empty
    };
    const Case cases[] = {
        {"no package", false, false, ""},
        {"no archive", true, false, ""},
        {"no database", false, true, ""},
        {"corrupt archive", true, true, "PK\x03\x04 this is not a zip archive"},
    };
    for (const Case& c : cases) {
        fs::remove_all(data());
        fs::remove_all(package());
        fs::create_directories(package());
        // Each case begins with a whole package and then takes away or spoils one part, so nothing
        // carries over from the case before.
        make_package(KAVUNI_VERSION);
        if (!c.database) {
            fs::remove(package() / "vellixDatabase.db");
        }
        if (!c.archive) {
            fs::remove(package() / "ARAssets.zip");
        } else if (!c.archive_bytes.empty()) {
            // The bytes begin with the signature of a zip entry, but no directory of entries
            // follows, so the file exists and still cannot be opened as an archive.
            write_text(package() / "ARAssets.zip", c.archive_bytes);
        }
        vellixConstants::isAppStart = true;

        engine::log::Capture log;
        EXPECT_THROW(DataService{vellixConstants::DATABASE_AR}, std::exception) << c.what;
        // Runs the same bootstrap again, which is possible because the failure left the start flag
        // set. Here the error comes back as a value, where the constructor throws.
        auto prepared = store::prepare_database();
        ASSERT_FALSE(prepared) << c.what;
        EXPECT_TRUE(log.contains("Database bootstrap failed: " + prepared.error())) << c.what;
        EXPECT_FALSE(fs::exists(database())) << c.what;
        EXPECT_TRUE(vellixConstants::isAppStart) << c.what;

        // Once the package is whole again the next start installs it.
        make_package(KAVUNI_VERSION);
        // The flag needs no reset here: it was never cleared, so this call is the retry.
        EXPECT_TRUE(store::prepare_database()) << c.what;
        EXPECT_TRUE(fs::exists(database())) << c.what;
        EXPECT_EQ(read_text(data() / "Starter/hello.txt"), "hello") << c.what;
    }
}

// Unlike a failed first install, a failed replacement leaves something to work with, so the
// constructor opens the old file and does not throw.
TEST_F(Bootstrap, AFailedReplaceKeepsTheOldDatabaseInUse) {
    make_package(KAVUNI_VERSION);
    // The packaged database is fine, yet the replacement needs the archive too and must give up
    // before it touches the installed file.
    fs::remove(package() / "ARAssets.zip");
    make_database(database(), "0.0.1", "INSERT INTO books (id, isDownloadedAllData) VALUES ('mine', '1');");

    auto prepared = store::prepare_database();
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().find("ARAssets.zip"), std::string::npos) << prepared.error();
    DataService db(vellixConstants::DATABASE_AR);
    EXPECT_EQ(db.getBookExist("mine").size(), 1u);
    // The old version stays on record, so the next start sees the difference again and makes
    // another attempt.
    EXPECT_EQ(db.getAppData()[0]->app_version, Text("0.0.1"));
    EXPECT_FALSE(fs::exists(data() / "vellixDatabase.db.bak"));

    // The next start tries again and, with the package whole, replaces it.
    make_package(KAVUNI_VERSION);
    vellixConstants::isAppStart = true;
    EXPECT_TRUE(store::prepare_database());
    // The book is flagged as downloaded and the package has none with its id, so this time it is
    // carried over into the new file.
    EXPECT_EQ(DataService(vellixConstants::DATABASE_AR).getBookExist("mine").size(), 1u);
    EXPECT_TRUE(fs::exists(data() / "vellixDatabase.db.bak"));
}

// Checks the package that the build itself produces, where the other tests make small ones of
// their own.
TEST_F(Bootstrap, TheBuildsPackageInstallsAndCarriesThisVersion) {
    const fs::path shipped = fs::path(KAVUNI_BINARY_DIR) / "package";
    {
        SQLite::Database db((shipped / "vellixDatabase.db").string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("SELECT app_version FROM appinfo").getString(), KAVUNI_VERSION);
        // Exactly one row, so there is no doubt about which version the check at startup reads.
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM appinfo").getInt(), 1);
        for (const char* index :
             {"books_by_id", "units_by_book_id", "words_by_book_unit", "words_by_book_id"}) {
            SQLite::Statement st(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name=?");
            // Parameters are numbered from 1, while the result columns read below are numbered
            // from 0.
            st.bind(1, index);
            st.executeStep();
            EXPECT_EQ(st.getColumn(0).getInt(), 1) << index;
        }
    }
    // Points the app at the build's package in place of the fixture's, and must happen before the
    // database is prepared.
    engine::paths().package_dir = shipped;
    engine::log::Capture log;
    EXPECT_TRUE(store::prepare_database());
    EXPECT_TRUE(fs::exists(database()));
    EXPECT_TRUE(fs::exists(data() / "README.txt"));
    EXPECT_FALSE(log.contains("Error: "));

    // The next process start finds its own version and changes nothing.
    vellixConstants::isAppStart = true;
    // Drops the lines of the install, so the message looked for next can only come from the second
    // start.
    log.clear();
    EXPECT_TRUE(store::prepare_database());
    EXPECT_TRUE(log.contains("database is updated to latest"));
}
