// Times getWordsExist, the detail merge's per-word lookup, on a database of BOOKS books of
// WORDS words each (default 100 x 2,000), with the shipped lookup indexes and without them.
//   kavuni-bench-store-lookup [LOOKUPS] [BOOKS] [WORDS] [--full]
// Without indexes each lookup scans the whole table, so by default that side stops after
// about five seconds and its time is scaled up to LOOKUPS (the output says so); --full runs
// every lookup on both sides.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "app/core/vellixConstants.h"
#include "app/core/version.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/log.h"
#include "engine/paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds two databases that hold the same rows and differ only in four indexes, then runs the same
// lookups on each and prints both times and their ratio. main gives each database a folder of its
// own under one temporary root, which it removes once both runs are timed. time_lookups picks a
// database through the process-wide engine paths, so the two runs go one after the other. A run
// that stops early is scaled up in main before the two are compared.
void make_database(const fs::path& file, int books, int words, bool indexes) {
    std::ifstream schema(fs::path(KAVUNI_SOURCE_DIR) / "app/store/package/vellixDatabase.sql");
    std::stringstream sql;
    sql << schema.rdbuf();
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql.str());
    if (!indexes) {
        db.exec(
            "DROP INDEX books_by_id; DROP INDEX units_by_book_id; DROP INDEX words_by_book_unit; "
            "DROP INDEX words_by_book_id;");
    }
    // One transaction around all the inserts; otherwise SQLite would commit each row by itself,
    // which is far slower.
    SQLite::Transaction tx(db);
    SQLite::Statement app(db, "INSERT INTO appinfo (app_version) VALUES (?)");
    app.bind(1, installed_app_version());
    app.exec();
    SQLite::Statement word(
        db,
        "INSERT INTO words (id, kv_word, en_word, img, sound, booksId, unitsId, ar_only, target, "
        "version) VALUES (?, 'kv', 'en', 'http://h/w.png', 'http://h/w.mp3', ?, ?, '0', '', 1)");
    for (int b = 1; b <= books; ++b) {
        for (int w = 1; w <= words; ++w) {
            word.bind(1, std::to_string(w));
            // Word ids start again at 1 in each book, so only id and book together name one row.
            word.bind(2, std::to_string(b));
            // Fifty words to a unit: words 1 to 50 get unit 1, word 51 gets unit 2, word 2000 gets
            // unit 40.
            word.bind(3, std::to_string(1 + (w - 1) / 50));
            word.exec();
            word.reset();
        }
    }
    tx.commit();
}

// done can be less than the number asked for when the time budget ran out, so seconds must be read
// together with it.
struct Timing {
    int done = 0;
    double seconds = 0;
};

// A budget_s of 0 means no time limit.
Timing time_lookups(const fs::path& folder, int lookups, int books, int words, double budget_s) {
    engine::paths().data_dir = folder;
    vellixConstants::isAppStart = false;  // the install and version check are not timed here
    DataService db(vellixConstants::DATABASE_AR);
    // The fixed seed gives both runs the same sequence of books and words, so a shortened run does
    // a prefix of the full one.
    std::mt19937 random(7);
    Timing t;
    size_t found = 0;
    // Started after the DataService is constructed, so opening it is not counted.
    auto start = Clock::now();
    for (; t.done < lookups; ++t.done) {
        std::string book = std::to_string(1 + random() % static_cast<unsigned>(books));
        std::string word = std::to_string(1 + random() % static_cast<unsigned>(words));
        found += db.getWordsExist(word, book).size();
        // Looks at the clock once in 16 lookups, to keep its cost out of the figure.
        if (budget_s > 0 && (t.done & 15) == 15 &&
            std::chrono::duration<double>(Clock::now() - start).count() > budget_s) {
            // break skips the loop's own increment, so the lookup just finished is counted here:
            // stopping at index 15 means 16 done.
            ++t.done;
            break;
        }
    }
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Each pair drawn exists exactly once, so the rows found must equal the lookups done; anything
    // else would mean that misses or duplicates were timed.
    if (found != static_cast<size_t>(t.done)) {
        std::fprintf(stderr, "lookup found %zu rows for %d lookups\n", found, t.done);
        std::exit(1);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    bool full = false;
    int numbers[3] = {10000, 100, 2000};
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else if (n < 3) {
            // Numbers fill the slots in order wherever --full stands: "500 --full 20" sets 500
            // lookups and 20 books and leaves 2000 words.
            numbers[n++] = std::atoi(argv[i]);
        }
    }
    const auto [lookups, books, words] = numbers;
    engine::log::set_stderr(false);
    fs::path root = fs::temp_directory_path() / ("kavuni-bench-lookup-" + std::to_string(::getpid()));
    fs::create_directories(root / "indexed");
    fs::create_directories(root / "plain");
    make_database(root / "indexed" / "vellixDatabase.db", books, words, true);
    make_database(root / "plain" / "vellixDatabase.db", books, words, false);

    Timing indexed = time_lookups(root / "indexed", lookups, books, words, 0);
    Timing plain = time_lookups(root / "plain", lookups, books, words, full ? 0 : 5.0);
    fs::remove_all(root);

    // For example, 160 lookups in 5 s scale to 312.5 s for 10,000; a complete run keeps its time.
    double plain_total = plain.seconds * lookups / plain.done;
    std::printf("getWordsExist x %d on %d books x %d words:\n", lookups, books, words);
    std::printf("  with indexes:    %9.3f s (%.1f us per lookup)\n", indexed.seconds,
                1e6 * indexed.seconds / lookups);
    std::printf(
        "  without indexes: %9.3f s (%.1f us per lookup)%s\n", plain_total, 1e6 * plain_total / lookups,
        plain.done < lookups ? (" scaled from " + std::to_string(plain.done) + " lookups").c_str() : "");
    std::printf("  without / with:  %9.1f x\n", plain_total / indexed.seconds);
    return 0;
}
