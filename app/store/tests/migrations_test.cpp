// The tables the app adds, on a database that the build before them wrote: a data folder that
// had the sample book downloaded (fixtures/downloaded_book.db), as that build left it.
#include "app/store/migrations.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <iterator>
#include <map>
#include <set>

#include "app/core/vellixConstants.h"
#include "app/core/version.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "testing/store_fixture.h"

using namespace store_test;

namespace {

const fs::path kWrittenByOlderBuild =
    fs::path(KAVUNI_SOURCE_DIR) / "app/store/tests/fixtures/downloaded_book.db";

// Every schema entry of the file (tables, indexes, triggers) with its SQL, and every row of
// every table as SQL literals, so that a changed type or a NULL turned "" shows.
using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot snapshot(const fs::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    Snapshot out;
    SQLite::Statement schema(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    std::vector<std::string> tables;
    while (schema.executeStep()) {
        const std::string type = schema.getColumn(0).getString();
        const std::string name = schema.getColumn(1).getString();
        out["schema " + schema.getColumn(2).getString() + " " + type + " " + name] = {
            schema.getColumn(3).getString()};
        if (type == "table") {
            tables.push_back(name);
        }
    }
    for (const auto& table : tables) {
        // A test's own table names, from the file itself; no value of a row goes into the text.
        SQLite::Statement columns(db, "SELECT name FROM pragma_table_info(?)");
        columns.bind(1, table);
        std::string quoted;
        while (columns.executeStep()) {
            quoted += (quoted.empty() ? "" : " || ',' || ") + std::string("quote(\"") +
                      columns.getColumn(0).getString() + "\")";
        }
        SQLite::Statement rows(db, "SELECT " + quoted + " FROM \"" + table + "\" ORDER BY rowid");
        auto& lines = out["rows " + table];
        while (rows.executeStep()) {
            lines.push_back(rows.getColumn(0).getString());
        }
    }
    return out;
}

std::string version_of(const fs::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT app_version FROM appinfo ORDER BY appIndex LIMIT 1").getString();
}

class Migration : public StoreTest {
protected:
    void install_older_database() {
        fs::create_directories(data());
        fs::copy_file(kWrittenByOlderBuild, database());
    }
};

}  // namespace

TEST_F(Migration, AddsItsTablesAndKeepsEverythingADatabaseOfTheOlderBuildHeld) {
    install_older_database();
    // The same version as the file's: no replace, the file is only opened.
    make_package(version_of(database()));
    set_installed_app_version(version_of(database()));
    const Snapshot before = snapshot(database());
    ASSERT_EQ(before.at("rows words").size(), 24u);  // the fixture is the downloaded sample book

    {
        DataService db(vellixConstants::DATABASE_AR);
        EXPECT_EQ(db.GetWordsByBook(*db.getBookExist("1").back()).size(), 24u);
    }
    Snapshot after = snapshot(database());
    for (const auto& [what, lines] : before) {
        EXPECT_EQ(after[what], lines) << what;
    }
    std::set<std::string> added;
    for (const auto& table : store::added_tables()) {
        const std::string name = table.name;
        EXPECT_EQ(after.count("schema " + name + " table " + name), 1u) << name;
        EXPECT_TRUE(after.at("rows " + name).empty()) << name;
        added.insert("rows " + name);
        added.insert("schema " + name + " ");
    }
    // Nothing else appeared: what is new belongs to an added table (its rows, its key's index).
    for (const auto& [what, lines] : after) {
        if (before.count(what)) {
            continue;
        }
        auto owner = added.upper_bound(what);
        EXPECT_TRUE(owner != added.begin() && what.starts_with(*std::prev(owner))) << what;
    }

    // A file that has the tables is only read.
    const std::string migrated = read_text(database());
    vellixConstants::isAppStart = true;
    { DataService again(vellixConstants::DATABASE_AR); }
    EXPECT_EQ(read_text(database()), migrated);
}

TEST_F(Migration, TheUpgradeToANewerShippedDatabaseCarriesTheChildrenAndTheirProgress) {
    install_older_database();
    set_installed_app_version(version_of(database()));
    {
        DataService db(vellixConstants::DATABASE_AR);
        db.connection().exec(R"(
            INSERT INTO children (childIndex, name, picture, created) VALUES
                (1, 'Ana', 'dog.png', '2026-12-01T08:00:00Z'), (3, 'Biko', 'owl.png', NULL);
            INSERT INTO child_words VALUES (1, '1', '2', 4, NULL, '2026-12-01T08:01:00Z', '2026-12-02T09:00:00Z'),
                                           (3, '1', '2', 1, 2, '2026-12-03T10:00:00Z', '2026-12-03T10:00:00Z');
            INSERT INTO child_units VALUES (3, '1', '1', '2026-12-03T10:00:00Z');
        )");
    }
    const Snapshot before = snapshot(database());

    // A newer build comes with its own database: the version differs, so it replaces the file.
    make_package("9.9.9");
    set_installed_app_version("9.9.9");
    vellixConstants::isAppStart = true;
    DataService db(vellixConstants::DATABASE_AR);
    EXPECT_EQ(db.getAppData().at(0)->app_version, Text("9.9.9"));
    EXPECT_EQ(db.getBookExist("1").size(), 1u);  // the downloaded book, carried as before
    const Snapshot after = snapshot(database());
    for (const auto& table : store::added_tables()) {
        const std::string rows = std::string("rows ") + table.name;
        EXPECT_EQ(after.at(rows), before.at(rows)) << table.name;
    }
    // A child added after the upgrade gets a key of its own.
    db.connection().exec("INSERT INTO children (name, picture) VALUES ('Chidi', 'cow.png')");
    EXPECT_EQ(db.connection().execAndGet("SELECT max(childIndex) FROM children").getInt(), 4);
}
