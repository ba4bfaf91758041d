// The children and their counts in a real content database, installed from a shipped package
// as the app installs it.
#include "app/progress/progress.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/log.h"
#include "engine/settings.h"
#include "testing/store_fixture.h"

using namespace store_test;
using progress::ProgressBook;

namespace {

// A wall clock a test moves by hand: minute m of 2026-12-25.
struct Minutes {
    // Minutes since midnight UTC. A test sets it before a count to decide the time that is stored
    // with it.
    int minute = 0;
    std::chrono::system_clock::time_point operator()() const {
        return std::chrono::sys_days{std::chrono::year{2026} / 12 / 25} + std::chrono::minutes(minute);
    }
};

// The text in which the database should hold that minute: at(65) is 2026-12-25T01:05:00Z. Hours
// are not carried into days, so it holds for minutes below 1440.
std::string at(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-25T%02d:%02d:00Z", minute / 60, minute % 60);
    return text;
}

// Fixture that puts a hand-moved clock in place of the wall clock. The progress functions take no
// connection and count for the chosen child; the tests then open the database themselves and read
// the rows through ProgressBook.
class Progress : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        make_package(KAVUNI_VERSION);
        // The clock is read through this fixture at each call, so changing m_clock.minute is
        // enough to move the time.
        progress::set_wall_clock([this] { return m_clock(); });
    }
    void TearDown() override {
        // The installed function refers to this fixture, so it has to go before the fixture does,
        // or a later count would read a destroyed object.
        progress::set_wall_clock({});
        StoreTest::TearDown();
    }
    // Returns the new child's id, or 0 after reporting a failure when the child was refused.
    int add(const std::string& name, const std::string& picture) {
        DataService db(vellixConstants::DATABASE_AR);
        auto child = ProgressBook(db).add_child(name, picture);
        EXPECT_TRUE(child) << child.error();
        return child ? child->childIndex : 0;
    }

    Minutes m_clock;
};

}  // namespace

TEST_F(Progress, ARunOfTapsIsCountedPerChildAndWordWithItsFirstAndLastTime) {
    const int ana = add("Ana", "dog.png");
    const int biko = add("Biko", "owl.png");
    enum Kind { heard, practised };
    struct Tap {
        int minute;
        int child;
        const char* book;
        const char* word;
        Kind kind;
    };
    // Word "2" exists in books 1 and 2: they are different words.
    const Tap run[] = {
        {1, ana, "1", "2", heard},      {2, ana, "1", "2", heard}, {3, biko, "1", "2", heard},
        {4, ana, "2", "2", heard},      {5, ana, "1", "5", heard}, {6, ana, "1", "2", practised},
        {7, biko, "1", "7", practised}, {9, ana, "1", "2", heard},
    };
    for (const Tap& t : run) {
        m_clock.minute = t.minute;
        // The count functions take no child, so each tap first chooses whose it is. The run
        // switches between the two children to show that their counts do not mix.
        progress::choose_child(t.child);
        t.kind == heard ? progress::count_heard(t.book, t.word) : progress::count_practised(t.book, t.word);
    }
    struct Expected {
        int child;
        const char* book;
        const char* word;
        int heard;
        // Nothing means the word was never practised, which is kept apart from a count.
        std::optional<int> practised;
        int first, last;
    };
    // Ana's word 2 in book 1 is heard at minutes 1, 2 and 9 and practised at 6: three and one,
    // first 1 and last 9, so both kinds share one pair of times. Biko's word 7 was only practised,
    // so it has a row with 0 heard.
    const Expected expected[] = {
        {ana, "1", "2", 3, 1, 1, 9},
        {ana, "2", "2", 1, std::nullopt, 4, 4},
        {ana, "1", "5", 1, std::nullopt, 5, 5},
        {biko, "1", "2", 1, std::nullopt, 3, 3},
        {biko, "1", "7", 0, 1, 7, 7},
    };
    DataService db(vellixConstants::DATABASE_AR);
    ProgressBook book(db);
    for (const Expected& e : expected) {
        auto w = book.word(e.child, e.book, e.word);
        ASSERT_TRUE(w) << e.child << " " << e.book << "/" << e.word;
        EXPECT_EQ(w->heard, e.heard) << e.child << " " << e.book << "/" << e.word;
        EXPECT_EQ(w->practised, e.practised) << e.child << " " << e.book << "/" << e.word;
        EXPECT_EQ(w->first_time, at(e.first)) << e.child << " " << e.book << "/" << e.word;
        EXPECT_EQ(w->last_time, at(e.last)) << e.child << " " << e.book << "/" << e.word;
    }
    // Eight taps leave three rows for Ana and two for Biko, so repeated taps update a row instead
    // of adding one.
    EXPECT_EQ(book.words(ana).size(), 3u);
    EXPECT_EQ(book.words(biko).size(), 2u);
    // Only Ana heard word 2 of book 2; Biko's word 2 is that of book 1 and must not answer for it.
    EXPECT_FALSE(book.word(biko, "2", "2"));
}

TEST_F(Progress, AUnitVisitKeepsTheLatestTimePerChild) {
    const int ana = add("Ana", "dog.png");
    const int biko = add("Biko", "owl.png");
    const struct {
        int minute, child;
        // Ana visits unit 1 at minutes 1 and 5, so 5 must remain, while Biko's visit to the same
        // unit at minute 2 stays his own.
        const char* unit;
    } visits[] = {{1, ana, "1"}, {2, biko, "1"}, {5, ana, "1"}, {6, ana, "2"}};
    for (const auto& v : visits) {
        m_clock.minute = v.minute;
        progress::choose_child(v.child);
        progress::count_visit("1", v.unit);
    }
    DataService db(vellixConstants::DATABASE_AR);
    ProgressBook book(db);
    EXPECT_EQ(book.last_visit(ana, "1", "1"), at(5));
    EXPECT_EQ(book.last_visit(ana, "1", "2"), at(6));
    EXPECT_EQ(book.last_visit(biko, "1", "1"), at(2));
    // Only Ana visited unit 2, so Biko gets no time for it.
    EXPECT_FALSE(book.last_visit(biko, "1", "2"));
}

TEST_F(Progress, TheFirstCountMakesTheDefaultChildSilentlyAndAnAbsentIdCountsNothing) {
    // A default Text and an empty string both count as no id. The call must stop before it makes
    // the default child, which is why the list is still empty afterwards.
    progress::count_heard(Text(), "3");
    progress::count_heard("1", "");
    progress::count_visit("1", Text());
    {
        DataService db(vellixConstants::DATABASE_AR);
        EXPECT_TRUE(ProgressBook(db).children().empty());
    }
    progress::count_heard("1", "3");
    // The second count must find the child that the first one made, giving one child with 2 heard
    // and not two children.
    progress::count_heard("1", "3");
    DataService db(vellixConstants::DATABASE_AR);
    ProgressBook book(db);
    auto all = book.children();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Child 1");
    EXPECT_EQ(all[0].picture, progress::pictures().front());
    EXPECT_EQ(book.word(all[0].childIndex, "1", "3")->heard, 2);
}

TEST_F(Progress, TheChosenChildCountsAndAfterItsRemovalTheFirstOneDoes) {
    const int ana = add("Ana", "dog.png");
    const int biko = add("Biko", "owl.png");
    progress::choose_child(biko);
    progress::count_heard("1", "3");
    {
        DataService db(vellixConstants::DATABASE_AR);
        ProgressBook book(db);
        EXPECT_EQ(book.current().childIndex, biko);
        book.remove_child(biko);
        // The removed child was the chosen one, so current() has to fall back to the first child
        // that is left instead of naming one that is gone.
        EXPECT_EQ(book.current().childIndex, ana);
    }
    progress::count_heard("1", "3");
    DataService db(vellixConstants::DATABASE_AR);
    // Ana's 1 comes from the count after the removal; Biko's earlier count of the same word must
    // not pass to her.
    EXPECT_EQ(ProgressBook(db).word(ana, "1", "3")->heard, 1);
    EXPECT_EQ(ProgressBook(db).children().size(), 1u);  // no default child while one exists
}

TEST_F(Progress, RemovingAChildRemovesItsRowsAndLeavesTheOthersUntouched) {
    const int ana = add("Ana", "dog.png");
    const int biko = add("Biko", "owl.png");
    // Biko is removed from between two others, so a removal that reached too far in either
    // direction would show.
    const int chidi = add("Chidi", "cow.png");
    for (int child : {ana, biko, chidi}) {
        progress::choose_child(child);
        for (const char* word : {"1", "2", "3"}) {
            progress::count_heard("1", word);
        }
        progress::count_practised("1", "2");
        progress::count_visit("1", "1");
    }
    // Reads the tables with plain SQL on a connection of its own, not through ProgressBook, so
    // rows left behind without a child would still be found.
    auto rows_of = [this](int child) {
        SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
        std::vector<std::string> rows;
        // In SQL, joining with NULL gives NULL, so without ifnull the whole row of a word never
        // practised would read as empty and the comparison would miss changes in it.
        for (const char* sql :
             {"SELECT name || picture || created FROM children WHERE childIndex=?",
              "SELECT booksId || wordsId || heard || ifnull(practised, '-') || first_time || "
              "last_time FROM child_words WHERE childIndex=? ORDER BY rowid",
              "SELECT booksId || unitsId || last_visit FROM child_units WHERE childIndex=?"}) {
            SQLite::Statement st(db, sql);
            st.bind(1, child);
            while (st.executeStep()) {
                rows.push_back(st.getColumn(0).getString());
            }
        }
        return rows;
    };
    const auto ana_before = rows_of(ana);
    const auto chidi_before = rows_of(chidi);
    // Also guards the comparisons below: two empty lists would be equal and prove nothing.
    ASSERT_EQ(ana_before.size(), 5u);  // the child, three words, one unit
    {
        DataService db(vellixConstants::DATABASE_AR);
        ProgressBook(db).remove_child(biko);
    }
    EXPECT_TRUE(rows_of(biko).empty());
    EXPECT_EQ(rows_of(ana), ana_before);
    EXPECT_EQ(rows_of(chidi), chidi_before);
}

TEST_F(Progress, AddingRefusesANinthChildAndNamesOrPicturesItCannotShow) {
    struct Case {
        std::string name;
        std::string picture;
        std::optional<std::string> stored;  // nothing: refused
    };
    // The cases run in order on one database, so a picture taken by an accepted case stays taken:
    // Biko gets cow.png, and Chidi is then refused it. Biko's two refusals before that leave
    // nothing behind. Names are trimmed at both ends, and a control character such as a tab
    // refuses them. The limit is tested on both sides, at kMaxNameBytes and one byte over.
    const Case cases[] = {
        {"  Ana ", "dog.png", "Ana"},
        {"Ñandú Öz", "owl.png", "Ñandú Öz"},
        {"", "dog.png", std::nullopt},
        {"   ", "dog.png", std::nullopt},
        {"Tab\there", "dog.png", std::nullopt},
        {std::string(progress::kMaxNameBytes, 'a'), "pig.png", std::string(progress::kMaxNameBytes, 'a')},
        {std::string(progress::kMaxNameBytes + 1, 'a'), "dog.png", std::nullopt},
        {"Biko", "../../etc/passwd", std::nullopt},
        {"Biko", "", std::nullopt},
        {"Biko", "cow.png", "Biko"},
        {"Chidi", "cow.png", std::nullopt},  // Biko's
    };
    for (const Case& c : cases) {
        DataService db(vellixConstants::DATABASE_AR);
        ProgressBook book(db);
        auto added = book.add_child(c.name, c.picture);
        EXPECT_EQ(bool(added), bool(c.stored)) << c.name << " " << c.picture << ": " << added.error();
        if (added && c.stored) {
            // Reads the child back from the book, since what counts is the trimmed name that was
            // stored and not the one passed in.
            EXPECT_EQ(book.child(added->childIndex)->name, *c.stored);
        }
    }
    DataService db(vellixConstants::DATABASE_AR);
    ProgressBook book(db);
    // Clears the children that the cases added, so the count up to the limit starts from none.
    for (const auto& child : book.children()) {
        book.remove_child(child.childIndex);
    }
    EXPECT_TRUE(book.children().empty());
    for (int i = 0; i < progress::kMaxChildren; ++i) {
        // Each child gets a picture of its own, because a shared one would be refused before the
        // limit is reached.
        EXPECT_TRUE(book.add_child("Child " + std::to_string(i + 1), progress::pictures()[size_t(i)]));
    }
    auto ninth = book.add_child("Nine", "dog.png");
    EXPECT_FALSE(ninth);
    EXPECT_EQ(book.children().size(), size_t(progress::kMaxChildren));
}

TEST_F(Progress, ACountTheDatabaseRefusesIsLoggedAndRaisesNothing) {
    add("Ana", "dog.png");
    // Another connection holds the file locked for writing, as a second app on the folder could.
    SQLite::Database other(database().string(), SQLite::OPEN_READWRITE);
    // Keeps other connections from writing until the ROLLBACK below, so the count meets a real
    // refusal by the database.
    other.exec("BEGIN EXCLUSIVE");
    // Must exist before the count, so that the message is caught when it is written.
    engine::log::Capture log;
    // The failure may cost the count but must not reach the caller as an exception; it shows only
    // in the log.
    EXPECT_NO_THROW(progress::count_heard("1", "3"));
    EXPECT_TRUE(log.contains(progress::kCountFailed));
    // Lets go of the file first, so the check below can read it.
    other.exec("ROLLBACK");
    DataService db(vellixConstants::DATABASE_AR);
    // The lost count leaves no row, not even one with a count of 0.
    EXPECT_TRUE(ProgressBook(db).words(ProgressBook(db).current().childIndex).empty());
}
