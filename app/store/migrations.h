#pragma once
// The tables the app adds to the shipped schema: the children who learn on this machine and
// what each of them heard, practised and visited (app/progress reads and writes them). Adding
// them never touches what is already in the file: no existing table, column, index or row is
// altered, so a database written by an older build reads exactly as before, and an older build
// that opens a migrated file only sees tables it does not know.
//
// On the thread of the DataService that runs them (the start-up install job for the first).
#include <SQLiteCpp/Database.h>

#include <span>

namespace store {

struct AddedTable {
    const char* name;
    const char* create;   // CREATE TABLE IF NOT EXISTS ...
    const char* columns;  // every column, key included, in one list for copies between files
};

// The added tables, in the order they are created.
std::span<const AddedTable> added_tables();

// Creates the added tables that `db` lacks, in one transaction. Raises SQLite::Exception when
// the file cannot be written; a file that has them all is only read.
void migrate(SQLite::Database& db);

// Replaces the rows of the added tables in `db` by those of the database attached to it as
// "old", keys included, for each table that "old" has; a table "old" lacks is left as it is.
// Runs inside the caller's transaction; raises SQLite::Exception.
void copy_added_tables_from_old(SQLite::Database& db);

}  // namespace store
