/*
 * Drives the data access object against a real SQLite file: inserts, updates and lookups of books,
 * units and words, row order, download flags, errors and transactions. The fixture lays out a
 * package before it builds the object, because construction installs the database from it, and
 * drops the object before the base fixture cleans up. Tests reach the object through db() and read
 * results back as rows of structs. An absent optional stands for SQL NULL, which the tests keep
 * apart from an empty string. Expected keys follow from the order of the inserts, so moving an
 * insert changes the numbers checked after it.
 */
#include "app/store/DataService.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/core/vellixConstants.h"
#include "build_info.h"
#include "engine/log.h"
#include "testing/store_fixture.h"

using namespace store_test;

namespace {

// Holds the object in an optional so that its lifetime lies strictly inside that of the base
// fixture: built after the package exists, gone before the folders are torn down.
class DataServiceTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Must come before the object is built: with nothing installed yet, the constructor throws
        // if the package lacks the database or the archive.
        make_package(KAVUNI_VERSION);
        m_db.emplace(vellixConstants::DATABASE_AR);
    }
    void TearDown() override {
        m_db.reset();
        StoreTest::TearDown();
    }
    DataService& db() { return *m_db; }

    // The id doubles as num, so a later update that sets num to something else is easy to tell
    // from the inserted row. Only the id and the book matter to the lookups.
    void add_unit(const std::string& id, const std::string& book) {
        db().InsertUnitsData(id, id, "kv" + id, "en" + id, book, "http://h/u" + id, 1);
    }

private:
    std::optional<DataService> m_db;
};

}  // namespace

TEST_F(DataServiceTest, BooksKeepAbsentApartFromEmpty) {
    db().InsertBooksData("1", "Birds", "http://h/c.png", "", std::nullopt, "2", "0", "/d/Vellix_1", "0",
                         std::nullopt, "3 MB");
    auto rows = db().getBookExist("1");
    ASSERT_EQ(rows.size(), 1u);
    const books& b = *rows[0];
    // The table starts without books, so SQLite gives the first row the key 1.
    EXPECT_EQ(b.booksIndex, 1);
    EXPECT_EQ(b.name, Text("Birds"));
    EXPECT_EQ(b.api, Text(""));
    EXPECT_FALSE(b.recog);
    EXPECT_FALSE(b.info);
    EXPECT_EQ(b.download_size, Text("3 MB"));

    // An update writes every column of the row named by its key.
    db().UpdateBooksData(b.booksIndex, "1", "Birds 2", std::nullopt, "a", "r", "3", "1", "/d/Vellix_1", "1",
                         "i", std::nullopt);
    auto after = db().GetAllBooks();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->name, Text("Birds 2"));
    EXPECT_FALSE(after[0]->img);
    EXPECT_FALSE(after[0]->download_size);
    EXPECT_EQ(after[0]->isNeedUpdate, Text("1"));

    // A key that names no row changes nothing.
    db().UpdateBooksData(99, "9", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x");
    // Still one row: the update neither touched the existing book nor inserted a new one for key
    // 99.
    EXPECT_EQ(db().GetAllBooks().size(), 1u);
    // An absent id matches no row, not even a row whose id is NULL.
    db().InsertBooksData(std::nullopt, "no id", {}, {}, {}, {}, {}, {}, {}, {}, {});
    EXPECT_TRUE(db().getBookExist(std::nullopt).empty());
}

TEST_F(DataServiceTest, ValuesAreBoundNeverPastedIntoSql) {
    // The quotes and the semicolon would end the literal and start a second statement if the name
    // were pasted into the SQL text.
    db().InsertBooksData("1", "It's \"quoted\"; DROP TABLE books; --", {}, {}, {}, {}, {}, {}, {}, {}, {});
    // Pasted into a WHERE clause this id would be true for each row and return the book; bound, it
    // is just an id that no row has.
    EXPECT_TRUE(db().getBookExist("1' OR '1'='1").empty());
    auto rows = db().getBookExist("1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->name, Text("It's \"quoted\"; DROP TABLE books; --"));
}

// The id is not unique in the table, so a lookup may return several rows. They come in key order,
// and a loop that keeps overwriting its result ends with the row inserted last.
TEST_F(DataServiceTest, SelectingByIdEndsWithTheLaterOfTwoRows) {
    db().InsertBooksData("5", "first", {}, {}, {}, {}, {}, {}, {}, {}, {});
    db().InsertBooksData("5", "second", {}, {}, {}, {}, {}, {}, {}, {}, {});
    auto selected = std::make_shared<books>();
    auto rows = db().getBookExist("5");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        selected = row;
    }
    EXPECT_EQ(selected->name, Text("second"));
}

TEST_F(DataServiceTest, UnitLookupsStayWithinTheirBook) {
    EXPECT_TRUE(db().GetFirstUnitByBook("1").empty());
    EXPECT_TRUE(db().GetLastUnitByBook("1").empty());
    add_unit("1", "1");
    ASSERT_EQ(db().GetFirstUnitByBook("1").size(), 1u);
    // With a single unit in the book, first and last must be the same row.
    EXPECT_EQ(db().GetFirstUnitByBook("1")[0]->unitsIndex, db().GetLastUnitByBook("1")[0]->unitsIndex);

    // Unit ids repeat across books. This one takes key 2 and belongs to book 2, so it must stay
    // out of the results for book 1, which has a unit 3 of its own.
    add_unit("3", "2");
    add_unit("2", "1");
    add_unit("3", "1");
    EXPECT_TRUE(db().getUnitExist("-1", "1").empty());
    auto three = db().getUnitExist("3", "1");
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0]->booksId, Text("1"));
    // The keys run over all books in insertion order: unit 1 has key 1, unit 3 of book 2 has key
    // 2, unit 2 has key 3 and this one key 4.
    EXPECT_EQ(three[0]->unitsIndex, 4);
    EXPECT_EQ(db().GetFirstUnitByBook("1")[0]->id, Text("1"));
    EXPECT_EQ(db().GetLastUnitByBook("1")[0]->id, Text("3"));
    EXPECT_EQ(db().getAllUnits("1").size(), 3u);
    EXPECT_EQ(db().GetUnitsByBookId("2").size(), 1u);

    db().UpdateUnitsData(three[0]->unitsIndex, "3", "III", "k", "e", "1", std::nullopt, 7);
    auto updated = db().getUnitExist("3", "1");
    EXPECT_EQ(updated[0]->num, Text("III"));
    EXPECT_FALSE(updated[0]->recog);
    EXPECT_EQ(updated[0]->version, 7);
}

TEST_F(DataServiceTest, ReadsReturnKeyOrderThroughTheShippedIndexes) {
    // Ids that sort as text differently from their keys: "1", "10", "11", "12", "2", ...
    // is the order an index on the id would give.
    for (int i = 1; i <= 12; ++i) {
        add_unit(std::to_string(i), "1");
        // Word ids fall from 12 to 1 while the keys rise from 1 to 12, so sorting by id, as text
        // or as number, cannot pass for key order.
        db().InsertWordsData(std::to_string(13 - i), "kv", "en", "", "", "1", "1", "0", "", 1);
    }
    db().InsertBooksData("9", "b", "", "", "", "1", "0", "", "0", "", "");
    db().InsertBooksData("10", "a", "", "", "", "1", "0", "", "0", "", "");
    // Collects one key column from a list of row pointers; the column is passed as a pointer to
    // member, so the same helper serves units, words and books.
    auto keys = [](const auto& rows, auto key) {
        std::vector<int> out;
        for (const auto& r : rows) {
            out.push_back((*r).*key);
        }
        return out;
    };
    auto ascending = [](const std::vector<int>& v) {
        // An empty list counts as a failure, since is_sorted alone would accept a query that found
        // nothing.
        return !v.empty() && std::is_sorted(v.begin(), v.end());
    };
    const books book = *db().getBookExist("9").front();
    const units unit = *db().getUnitExist("1", "1").front();
    EXPECT_TRUE(ascending(keys(db().getAllUnits("1"), &units::unitsIndex)));
    EXPECT_TRUE(ascending(keys(db().GetUnitsByBookId("1"), &units::unitsIndex)));
    EXPECT_EQ(db().GetUnitsByBookId("1").size(), 12u);
    // No book with id 1 was inserted here. The word lookups go by the id in the struct they get,
    // so a copy of book 9 with its id changed is enough.
    books one = book;
    one.id = "1";
    EXPECT_TRUE(ascending(keys(db().GetWordsByBook(one), &words::wordsIndex)));
    EXPECT_EQ(db().GetWordsByBook(one).size(), 12u);
    EXPECT_TRUE(ascending(keys(db().GetWordsByBookAndUnit(one, unit), &words::wordsIndex)));
    EXPECT_TRUE(ascending(keys(db().getWordsByBookUnit("1", "1"), &words::wordsIndex)));
    EXPECT_TRUE(ascending(keys(db().GetAllBooks(), &books::booksIndex)));
}

TEST_F(DataServiceTest, WordsLeaveIsSoundPlayAbsentUntilAnUpdateSetsIt) {
    db().InsertWordsData("1", "kw", "fish", "http://h/f.png", "http://h/f.mp3", "1", "2", "0", "t1", 3);
    db().InsertWordsData("2", "kw2", "bird", {}, {}, "1", "3", "1", "", 1);
    // Shares its id with the first word but lies in another book, so a lookup that ignored the
    // book would find two rows.
    db().InsertWordsData("1", "other", "book", {}, {}, "2", "2", "0", {}, 1);

    auto fish = db().getWordsExist("1", "1");
    ASSERT_EQ(fish.size(), 1u);
    EXPECT_FALSE(fish[0]->isSoundPlay);
    EXPECT_EQ(fish[0]->version, 3);
    EXPECT_EQ(fish[0]->target, Text("t1"));

    db().UpdateWordsData(fish[0]->wordsIndex, "1", "kw", "fish", {}, {}, "1", "2", "0", "t1", "1", 4);
    EXPECT_EQ(db().getWordsExist("1", "1")[0]->isSoundPlay, Text("1"));
    // Passing no value writes NULL over the "1" set just before; it does not mean that the column
    // is left as it was.
    db().UpdateWordsData(fish[0]->wordsIndex, "1", "kw", "fish", {}, {}, "1", "2", "0", "t1", std::nullopt,
                         4);
    EXPECT_FALSE(db().getWordsExist("1", "1")[0]->isSoundPlay);

    // The lookups need nothing but the ids, so the rest of both structs stays at its defaults.
    books book;
    book.id = "1";
    units unit;
    unit.id = "2";
    EXPECT_EQ(db().GetWordsByBook(book).size(), 2u);
    EXPECT_EQ(db().GetWordsByBookAndUnit(book, unit).size(), 1u);
    EXPECT_EQ(db().getWordsByBookUnit("1", "3").size(), 1u);
    EXPECT_TRUE(db().getWordsByBookUnit("1", "9").empty());
}

TEST_F(DataServiceTest, DownloadMarksSetFlagsOnEveryRowOfTheBook) {
    db().InsertBooksData("1", "a", {}, {}, {}, "1", "0", {}, "1", {}, {});
    // A second row with the same id, whose isNeedUpdate is NULL where the first has "1". Both must
    // end at "0", so the update has to go by id and not by key.
    db().InsertBooksData("1", "b", {}, {}, {}, "1", "0", {}, std::nullopt, {}, {});
    db().InsertBooksData("2", "c", {}, {}, {}, "1", "0", {}, "1", {}, {});
    books done = *db().getBookExist("1")[0];
    done.isDownloadedAllData = "1";

    engine::log::Capture log;
    db().updateBooksAfterDownloadALlContent(done);
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "isNeedUpdate->0");
    EXPECT_EQ(log.lines()[1], to_string(done));
    for (const auto& b : db().getBookExist("1")) {
        EXPECT_EQ(b->isDownloadedAllData, Text("1"));
        EXPECT_EQ(b->isNeedUpdate, Text("0"));
    }
    EXPECT_EQ(db().getBookExist("2")[0]->isNeedUpdate, Text("1"));

    // The step before a download clears both flags, so a download that breaks off does not leave
    // the book marked as complete.
    books other = *db().getBookExist("2")[0];
    db().updateBooksInfoBeforeDownloadALlContent(other);
    EXPECT_EQ(db().getBookExist("2")[0]->isNeedUpdate, Text("0"));
    EXPECT_EQ(db().getBookExist("2")[0]->isDownloadedAllData, Text("0"));
}

TEST_F(DataServiceTest, SqliteErrorsReachTheCaller) {
    {
        // A second connection drops the table behind the object's back, and its scope closes it
        // before the object is used again.
        SQLite::Database raw(database().string(), SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE words");
    }
    EXPECT_THROW(db().getWordsExist("1", "1"), SQLite::Exception);
    // The failed query leaves the object usable: other tables can still be read through the same
    // connection.
    EXPECT_EQ(db().getAppData().size(), 1u);
}

// A merge's writes are kept whole by commit() or not at all; inside the transaction the kept
// statements see the rows written before them, and after it the object works as before.
TEST_F(DataServiceTest, TransactionsKeepAllOrNothing) {
    {
        DataService::Transaction tx(db());
        for (int i = 1; i <= 3; ++i) {
            add_unit(std::to_string(i), "7");
            // Looks up each unit right after its insert, so a lookup statement used again inside
            // the transaction must not return a stale, empty result.
            ASSERT_EQ(db().getUnitExist(std::to_string(i), "7").size(), 1u) << i;
        }
    }  // no commit: rolled back
    EXPECT_TRUE(db().GetUnitsByBookId("7").empty());
    {
        DataService::Transaction tx(db());
        add_unit("1", "7");
        add_unit("2", "7");
        tx.commit();
    }
    EXPECT_EQ(db().GetUnitsByBookId("7").size(), 2u);
    // A second object sees what was committed.
    EXPECT_EQ(DataService(vellixConstants::DATABASE_AR).GetUnitsByBookId("7").size(), 2u);
    // A write made without a transaction object, after one was rolled back and one committed,
    // takes effect by itself.
    add_unit("3", "7");
    EXPECT_EQ(db().GetUnitsByBookId("7").size(), 3u);
}
