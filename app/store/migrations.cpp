#include "app/store/migrations.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <string>

namespace store {

namespace {

// Times are UTC in ISO 8601 ("2026-12-25T02:30:00Z"), so that they sort as text. A word is
// named by its book and its id, since a word id is unique only within its book; the same holds
// for units. `practised` stays NULL until a recording of the word is kept.
constexpr AddedTable kTables[] = {
    {"children",
     "CREATE TABLE IF NOT EXISTS children ("
     " childIndex INTEGER PRIMARY KEY AUTOINCREMENT,"
     " name TEXT NOT NULL,"
     " picture TEXT NOT NULL,"
     " created TEXT)",
     "childIndex, name, picture, created"},
    {"child_words",
     "CREATE TABLE IF NOT EXISTS child_words ("
     " childIndex INTEGER NOT NULL,"
     " booksId TEXT NOT NULL,"
     " wordsId TEXT NOT NULL,"
     " heard INTEGER NOT NULL DEFAULT 0,"
     " practised INTEGER,"
     " first_time TEXT,"
     " last_time TEXT,"
     " PRIMARY KEY (childIndex, booksId, wordsId))",
     "childIndex, booksId, wordsId, heard, practised, first_time, last_time"},
    {"child_units",
     "CREATE TABLE IF NOT EXISTS child_units ("
     " childIndex INTEGER NOT NULL,"
     " booksId TEXT NOT NULL,"
     " unitsId TEXT NOT NULL,"
     " last_visit TEXT,"
     " PRIMARY KEY (childIndex, booksId, unitsId))",
     "childIndex, booksId, unitsId, last_visit"},
};

bool has_table(SQLite::Database& db, const char* schema_table, const char* name) {
    // The schema's own table cannot be a bound value; it is one of two literals of this file.
    SQLite::Statement st(db, std::string("SELECT 1 FROM ") + schema_table + " WHERE type='table' AND name=?");
    st.bind(1, name);
    return st.executeStep();
}

}  // namespace

std::span<const AddedTable> added_tables() {
    return kTables;
}

void migrate(SQLite::Database& db) {
    bool complete = true;
    for (const AddedTable& t : kTables) {
        complete = complete && has_table(db, "main.sqlite_master", t.name);
    }
    if (complete) {
        return;
    }
    SQLite::Transaction tx(db);
    for (const AddedTable& t : kTables) {
        db.exec(t.create);
    }
    tx.commit();
}

void copy_added_tables_from_old(SQLite::Database& db) {
    for (const AddedTable& t : kTables) {
        if (!has_table(db, "old.sqlite_master", t.name)) {
            continue;
        }
        // Names and columns are this file's constants; no value is pasted into the text.
        db.exec(std::string("DELETE FROM main.") + t.name);
        db.exec(std::string("INSERT INTO main.") + t.name + " (" + t.columns + ") SELECT " + t.columns +
                " FROM old." + t.name + " ORDER BY rowid");
    }
}

}  // namespace store
