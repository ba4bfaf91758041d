// The adult's view and its export, headless on a real database and real files; the hold on the
// library's logo with the library against the content server on a loopback port.
#include "app/progress/adult_view.h"

#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/catalogue/book_server.h"
#include "app/progress/progress.h"
#include "app/progress/report.h"
#include "testing/app_harness.h"
#include "testing/library_flows.h"
#include "testing/scoped_env.h"

using namespace library_flows;

namespace {

// A record of RFC 4180 text: fields split at commas outside quotes, "" inside quotes a quote.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // There is a row with one empty field from the start, so rows.back().back() is valid for the
    // first character and after each separator.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote must be tested before the closing one; otherwise the first of the
            // pair would end the field. In "a""b" the pair adds one quote and the field goes on to
            // b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.emplace_back(1);
            ++i;
        } else {
            rows.back().back() += c;
        }
    }
    // Text that ends in CRLF leaves a started row with one empty field, which is no record. Empty
    // text gives no rows for the same reason.
    if (rows.back().size() == 1 && rows.back()[0].empty()) {
        rows.pop_back();  // after the last line's end
    }
    return rows;
}

using testkit::ScopedEnv;

// Gives each test a fresh start with one book "4", two units, five words and two children who have
// no counts yet. Tests add counts through the progress functions, open the view with open_adult,
// and read labels or files back.
class AdultView : public Flows {
protected:
    void SetUp() override {
        Flows::SetUp();
        // A book of two units: unit 1 with three words, unit 2 with two.
        DataService db(vellixConstants::DATABASE_AR);
        // The comma and the quotes in the name make the CSV need both kinds of quoting, and make
        // the row titles show the name unchanged.
        db.InsertBooksData("4", "Farm, \"big\" book", "", "", "", "1", "1", "", "0", "", "");
        db.InsertUnitsData("1", "1", "Nyumba", "Home", "4", "", 1);
        db.InsertUnitsData("2", "2", "Shamba", "Farm", "4", "", 1);
        const struct {
            const char *id, *unit, *kv, *en;
        } words[] = {{"1", "1", "mbwa", "dog"},
                     {"2", "1", "paka", "cat"},
                     {"3", "1", "kuku", "hen"},
                     {"4", "2", "ng'ombe", "cow"},
                     {"5", "2", "mbuzi", "goat"}};
        for (const auto& w : words) {
            db.InsertWordsData(w.id, w.kv, w.en, "", "", "4", w.unit, "0", "", 1);
        }
        progress::ProgressBook book(db);
        // The indexes come from what add_child returns, so the tests do not rely on the numbers
        // the database hands out.
        m_ana = book.add_child("Ana", "dog.png")->childIndex;
        // The name needs quoting in the CSV and replacing in the file name: comma, space and quote
        // become three "_", then B, then one more, giving "Biko___B_".
        m_biko = book.add_child("Biko, \"B\"", "owl.png")->childIndex;
    }
    void TearDown() override {
        // The documents folder test creates this folder; for the other tests it is missing, which
        // remove_all does not count as an error.
        fs::remove_all(m_dir.path() / "home");
        Flows::TearDown();
    }

    // count_heard takes no child, so the child must be chosen first. The choice stays after the
    // call, which is why tests choose again before they open the view. The words are those of book
    // "4".
    void hear(int child, const char* word, int times = 1) {
        progress::choose_child(child);
        for (int i = 0; i < times; ++i) {
            progress::count_heard("4", word);
        }
    }
    void open_adult() {
        // The old engine is destroyed before the next is built, so two never live side by side.
        // Calling open_adult again in one test therefore shows what outlives an engine.
        m_engine.reset();
        m_engine = std::make_unique<engine::Engine>(
            m_clock, engine::make_null_backend(engine::Trace::Off, engine::decode_image),
            fs::path(KAVUNI_BINARY_DIR) / "package/screens");
        app::register_screens(*m_engine);
        m_engine->open_screen(progress::SCENE_ADULT);
        ASSERT_TRUE(pump([&] { return m_engine->screen(progress::SCENE_ADULT) != nullptr; }));
    }
    engine::Screen& adult() { return *m_engine->screen(progress::SCENE_ADULT); }
    std::vector<engine::Element*> live(const std::string& name) {
        return testkit::live_elements(*m_engine, name);
    }
    std::string text(engine::Element& row, const char* part) { return row.find(part)->label->text; }
    // Elements are looked up anew at each call, and n is the place among the live ones of that
    // name. The step afterwards lets the tap take effect before the caller's next check.
    void tap(const std::string& name, size_t n = 0) {
        auto found = live(name);
        ASSERT_GT(found.size(), n) << name;
        ASSERT_TRUE(m_engine->tap(*found[n])) << name;
        m_engine->step();
    }

    // Child indexes in the database, not places in the row of tabs; tabs are tapped by position, 0
    // for Ana and 1 for Biko.
    int m_ana = 0, m_biko = 0;
};

}  // namespace

TEST_F(AdultView, HoldingTheLibrarysLogoForTwoSecondsOpensItAndAShortTapTheWebSite) {
    serve();
    {
        DataService db(vellixConstants::DATABASE_AR);
        progress::ProgressBook book(db);
        ASSERT_TRUE(progress::take_start_pick(book));  // the run's pick of a child is over
    }
    struct Case {
        double held_s;
        bool adult;
    };
    // The times lie on both sides of the two second limit: at 60 frames a second, 1.8 is 108
    // frames and 2.1 is 126. The four second case checks that a longer hold still counts as one.
    const Case cases[] = {{0.1, false}, {1.8, false}, {2.1, true}, {4.0, true}};
    // The site a short tap opens, as the server's catalogue names it.
    {
        auto answer =
            nlohmann::json::parse(library_flows::read_all(kSample / "KavuniMediaPlayer/catalogue.json"));
        // The changed catalogue is written to the test's own folder and served from there, so the
        // sample on disk stays as it is.
        answer["site"] = "https://kavuni.example/";
        store_test::write_text(m_dir.path() / "catalogue.json", answer.dump());
        fault("/KavuniMediaPlayer/api.php=body:" + (m_dir.path() / "catalogue.json").string());
    }
    for (const Case& c : cases) {
        open_app();
        settle();
        // Taken before the press, so each case checks just what it adds: one address for a short
        // tap, none for a hold. The release that ends a hold must not open the site as well.
        const size_t urls = m_engine->opened_urls().size();
        const engine::Rect logo = el("logoBar").screen_rect();
        const engine::Vec2 at{logo.x + logo.w / 2, logo.y + logo.h / 2};
        m_engine->post_input(engine::InputEvent::press(at));
        m_engine->run_frames(int(c.held_s * 60));
        m_engine->post_input(engine::InputEvent::release(at));
        m_engine->run_frames(3);
        EXPECT_EQ(m_engine->screen(progress::SCENE_ADULT) != nullptr, c.adult) << c.held_s;
        EXPECT_EQ(m_engine->opened_urls().size(), urls + (c.adult ? 0 : 1)) << c.held_s;
    }
    // A press that starts beside the logo and a tap from a script are no hold.
    open_app();
    settle();
    // 150 frames are 2.5 seconds, longer than the hold needs, so the place of the press is what
    // keeps the view closed.
    m_engine->post_input(engine::InputEvent::press({20, 600}));
    m_engine->run_frames(150);
    m_engine->post_input(engine::InputEvent::release({20, 600}));
    m_engine->run_frames(2);
    ASSERT_TRUE(m_engine->tap(el("logoBar")));
    m_engine->run_frames(3);
    EXPECT_EQ(m_engine->screen(progress::SCENE_ADULT), nullptr);
}

TEST_F(AdultView, ARowPerUnitShowsWhatWasHeardOutOfItsWordsAndTheWordsNotHeardYet) {
    // Hearing a word three times still makes it one word heard: words 1 and 3 give "2 of 3" for
    // unit 1.
    hear(m_ana, "1", 3);
    hear(m_ana, "3");
    hear(m_ana, "4");
    hear(m_biko, "2");
    // The last hear call left Biko chosen, and the view opens on the child who is chosen at that
    // time.
    progress::choose_child(m_ana);
    open_adult();
    EXPECT_EQ(adult().find("childTitle")->label->text, "Ana");
    ASSERT_EQ(live("childTab").size(), 2u);
    auto rows = live("unitRow");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text(*rows[0], "unitTitle"), "1. Nyumba · Home");
    EXPECT_EQ(text(*rows[0], "unitHeard"), "Heard 2 of 3");
    EXPECT_EQ(text(*rows[0], "unitNeverHeard"), "Not heard yet: paka");
    EXPECT_EQ(text(*rows[0], "unitPractised"), adultViewManager::PRACTISED_NONE);
    EXPECT_EQ(text(*rows[1], "unitHeard"), "Heard 1 of 2");
    EXPECT_EQ(text(*rows[1], "unitNeverHeard"), "Not heard yet: mbuzi");

    // Biko's tab shows Biko's counts only.
    tap("childTab", 1);
    // The rows are fetched again after each tap instead of reusing pointers to the elements shown
    // before it.
    rows = live("unitRow");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(adult().find("childTitle")->label->text, "Biko, \"B\"");
    EXPECT_EQ(text(*rows[0], "unitHeard"), "Heard 1 of 3");
    EXPECT_EQ(text(*rows[0], "unitNeverHeard"), "Not heard yet: mbwa, kuku");
    EXPECT_EQ(text(*rows[1], "unitHeard"), "Heard 0 of 2");

    // A kept recording shows as practised.
    progress::choose_child(m_biko);
    // The count is added while the view is open; tapping the tab that is already shown makes it
    // read the database again.
    progress::count_practised("4", "4");
    tap("childTab", 1);
    EXPECT_EQ(text(*live("unitRow")[1], "unitPractised"), "Practised 1 of 2");

    // With a second book, the rows name their books.
    {
        DataService db(vellixConstants::DATABASE_AR);
        db.InsertBooksData("5", "Second", "", "", "", "1", "0", "", "0", "", "");
        // The new unit has id "1", as a unit of book "4" does, so units must be read within their
        // book. It gets no words on purpose.
        db.InsertUnitsData("1", "1", "Moja", "One", "5", "", 1);
    }
    tap("childTab", 0);
    rows = live("unitRow");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(text(*rows[0], "unitTitle"), "1. Nyumba (Farm, \"big\" book)");
    EXPECT_EQ(text(*rows[2], "unitTitle"), "1. Moja (Second)");
    // The list of unheard words is empty here just as it is when all were heard, so the text must
    // come from the unit having no words.
    EXPECT_EQ(text(*rows[2], "unitNeverHeard"), "No words downloaded yet");
}

TEST_F(AdultView, ExportWritesACsvFilePerChildIntoTheNamedFolderAndSaysWhere) {
    hear(m_ana, "1", 2);
    hear(m_biko, "5");
    progress::choose_child(m_biko);
    progress::count_practised("4", "5");
    progress::count_visit("4", "2");
    open_adult();
    // Neither of the two folders exists yet, and the name holds spaces, so the export has to
    // create the whole path and keep the text as typed.
    const fs::path folder = m_dir.path() / "exports" / "a new folder";
    adult().find("folderField")->set_text(folder.string());
    tap("btnExport");
    EXPECT_EQ(adult().find("exportMessage")->label->text, "Saved 2 files in " + folder.string());

    const std::vector<std::string> header = {"child",     "book",       "unit",      "unit_name",
                                             "word",      "native",     "english",   "heard",
                                             "practised", "first_time", "last_time", "unit_last_visit"};
    struct Expected {
        int child;
        std::string file;
        std::string name;
        std::vector<std::string> heard;      // per word 1..5
        std::vector<std::string> practised;  // per word 1..5
    };
    // Each list has one entry per word. A heard count without a record is "0", while a practised
    // count without one is empty, so the two columns differ for the same untouched word.
    const Expected expected[] = {
        {m_ana,
         "kavuni-progress-" + std::to_string(m_ana) + "-Ana.csv",
         "Ana",
         {"2", "0", "0", "0", "0"},
         {"", "", "", "", ""}},
        {m_biko,
         "kavuni-progress-" + std::to_string(m_biko) + "-Biko___B_.csv",
         "Biko, \"B\"",
         {"0", "0", "0", "0", "1"},
         {"", "", "", "", "1"}},
    };
    // Exactly two entries also means that the atomic writes left no temporary file behind.
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    for (const Expected& e : expected) {
        auto rows = read_csv(read_all(folder / e.file));
        // One header line and the five words of both units.
        ASSERT_EQ(rows.size(), 6u) << e.file;
        EXPECT_EQ(rows[0], header);
        for (size_t w = 0; w < 5; ++w) {
            const auto& row = rows[w + 1];
            ASSERT_EQ(row.size(), header.size()) << e.file << " word " << w + 1;
            EXPECT_EQ(row[0], e.name);
            EXPECT_EQ(row[1], "Farm, \"big\" book");
            // Column 4 is the word's id, so this also checks that lines follow the units and their
            // words in order.
            EXPECT_EQ(row[4], std::to_string(w + 1));
            EXPECT_EQ(row[7], e.heard[w]) << e.file << " word " << w + 1;
            EXPECT_EQ(row[8], e.practised[w]) << e.file << " word " << w + 1;
            // first_time is filled exactly when the word was heard or practised at least once.
            EXPECT_EQ(row[9].empty(), e.heard[w] == "0" && e.practised[w].empty()) << e.file;
        }
        EXPECT_EQ(rows[4][5], "ng'ombe");
    }
    auto biko = read_csv(read_all(folder / expected[1].file));
    // Rows 4 and 5 are words 4 and 5, since row 0 is the header. Biko visited unit 2 alone, so
    // word 1 of unit 1 has an empty visit.
    EXPECT_EQ(biko[4][11], biko[5][11]);  // unit 2's visit on both of its words
    EXPECT_FALSE(biko[5][11].empty());
    EXPECT_TRUE(biko[1][11].empty());

    // A folder that cannot take the files says why, and nothing is claimed.
    struct Bad {
        std::string folder;
        std::string says;
    };
    store_test::write_text(m_dir.path() / "a file", "x");
    // The first two are refused before the disk is touched. The third fails while folders are
    // made, because a regular file stands where a parent folder would be; its reason is the
    // system's wording, so just the opening is compared.
    const Bad bad[] = {{"", "no folder is named"},
                       {"relative/folder", "must be a full path"},
                       {(m_dir.path() / "a file" / "below").string(), "Nothing saved: "}};
    for (const Bad& b : bad) {
        adult().find("folderField")->set_text(b.folder);
        tap("btnExport");
        const std::string said = adult().find("exportMessage")->label->text;
        EXPECT_EQ(said.rfind("Nothing saved: ", 0), 0u) << b.folder << ": " << said;
        EXPECT_NE(said.find(b.says), std::string::npos) << b.folder << ": " << said;
    }
}

TEST_F(AdultView, TheDefaultFolderIsTheUsersDocumentsFolder) {
    const fs::path home = m_dir.path() / "home";
    const fs::path config = home / "config";
    fs::create_directories(config);
    struct Case {
        std::optional<std::string> env;   // XDG_DOCUMENTS_DIR
        std::optional<std::string> dirs;  // the line in user-dirs.dirs
        fs::path expected;
    };
    // The environment wins over the file, and the file over the default. "$HOME/" is the home
    // folder itself and counts as no setting, and a relative value in the environment is passed
    // over, so both end at Documents.
    const Case cases[] = {
        {std::nullopt, std::nullopt, home / "Documents"},
        {std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"", home / "Papers"},
        {std::nullopt, "XDG_DOCUMENTS_DIR=\"/srv/school\"", "/srv/school"},
        {std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/\"", home / "Documents"},
        {"/from/env", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"", "/from/env"},
        {"not absolute", std::nullopt, home / "Documents"},
    };
    // Home and config folder both point into the test's directory, so the settings of whoever runs
    // the test play no part. Without the second, the lookup would go to .config below home instead
    // of config.
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
    for (const Case& c : cases) {
        ScopedEnv documents("XDG_DOCUMENTS_DIR", c.env);
        // Removed for each case, so a line from the case before cannot answer for one that has
        // none.
        fs::remove(config / "user-dirs.dirs");
        if (c.dirs) {
            // A comment and another key come first, so the search has to pass over lines that do
            // not start with its key.
            store_test::write_text(
                config / "user-dirs.dirs",
                "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + *c.dirs + "\n");
        }
        EXPECT_EQ(progress::documents_folder(), c.expected) << c.dirs.value_or("-");
    }
    open_adult();
    EXPECT_EQ(adult().find("folderField")->label->text, (home / "Documents").string());
    adult().find("folderField")->set_text("~/Documents");  // "~" is the home folder too
    tap("btnExport");
    // No earlier step made home/Documents, so the file being there also shows that the export
    // created the folder.
    EXPECT_TRUE(fs::exists(home / "Documents" / ("kavuni-progress-" + std::to_string(m_ana) + "-Ana.csv")));
}

TEST_F(AdultView, RemovingAChildAsksFirstThenRemovesItsRowsAndLeavesTheOthers) {
    hear(m_ana, "1", 2);
    hear(m_biko, "2");
    progress::choose_child(m_biko);
    // The visit gives Biko something besides word counts, so the removal is checked for both kinds
    // of record.
    progress::count_visit("4", "1");
    open_adult();
    ASSERT_EQ(adult().find("childTitle")->label->text, "Biko, \"B\"");
    // Uses a database object of its own that is closed on return, so none of the test's is open
    // while the view removes the child.
    auto ana_before = [&] {
        DataService db(vellixConstants::DATABASE_AR);
        return progress::ProgressBook(db).words(m_ana);
    };
    const auto before = ana_before();

    tap("btnRemoveChild");
    ASSERT_TRUE(adult().find("confirmPanel")->active);
    EXPECT_NE(adult().find("confirmText")->label->text.find("Biko"), std::string::npos);
    tap("btnCancelRemove");
    EXPECT_FALSE(adult().find("confirmPanel")->active);
    {
        // After cancelling, the database is asked as well as the panel: a hidden panel alone would
        // not show that both children are still there.
        DataService db(vellixConstants::DATABASE_AR);
        EXPECT_EQ(progress::ProgressBook(db).children().size(), 2u);
    }

    tap("btnRemoveChild");
    tap("btnConfirmRemove");
    DataService db(vellixConstants::DATABASE_AR);
    progress::ProgressBook book(db);
    ASSERT_EQ(book.children().size(), 1u);
    EXPECT_EQ(book.children()[0].name, "Ana");
    EXPECT_TRUE(book.words(m_biko).empty());
    EXPECT_FALSE(book.last_visit(m_biko, "4", "1"));
    // Ana's count and time are compared with the copy taken before, so a removal that reached
    // beyond Biko's rows would show. She has a record for word 1, so entry 0 exists.
    const auto after = book.words(m_ana);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].heard, before[0].heard);
    EXPECT_EQ(after[0].last_time, before[0].last_time);
    // The view shows the child that is left, who is now the one counted.
    EXPECT_EQ(adult().find("childTitle")->label->text, "Ana");
    EXPECT_EQ(live("childTab").size(), 1u);
    // Biko was the chosen child until the removal, so the choice must have moved to Ana rather
    // than keep pointing at a child who is gone.
    EXPECT_EQ(book.current().childIndex, m_ana);
}

TEST(Csv, FieldsAreQuotedAndFormulasKeptAsText) {
    struct Case {
        std::string in, out;
    };
    // The formula case with quotes gets the leading apostrophe, then the outer quotes and doubled
    // inner ones. "a=b" stays as it is because just the first character decides, and the empty
    // field checks that no first character is read.
    const Case cases[] = {
        {"tamu", "tamu"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a=b", "a=b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress::csv_field(c.in), c.out) << c.in;
    }
}

namespace {

// A name that would make a file name read as another, or no UTF-8 at all, never reaches it.
TEST(ExportNames, FileNamesHoldNoInvisibleLettersNoBrokenUtf8AndNoEndlessName) {
    const std::string rlo = "\u202E", zwsp = "\u200B", zwj = "\u200D", bom = "\uFEFF", lri = "\u2066";
    // Each "_" can be counted from the bytes. In "Bo" C3 28 the lead fails alone and 28 is "(",
    // replaced as ASCII, hence two. The three bytes of a surrogate fail one by one, hence three,
    // while a valid but invisible letter gives one.
    const std::pair<std::string, std::string> cases[] = {
        {"Ana", "Ana"},
        {"Zoë Ŋaru", "Zoë_Ŋaru"},
        {"ana" + rlo + "vsc.exe", "ana_vsc_exe"},
        {"A" + zwsp + "na" + zwj + bom, "A_na__"},
        {lri + "Bo", "_Bo"},
        {"Bo\xC3", "Bo_"},       // a letter cut short
        {"Bo\xC3\x28", "Bo__"},  // a lead byte without its follower
        {"\xE0\x80\xAF"
         "x",
         "___x"},                 // an overlong "/", a "_" per byte
        {"\xED\xA0\x80", "___"},  // a surrogate
        {"\xFF\xFEz", "__z"},
        {"../../etc", "______etc"},
    };
    for (const auto& [name, part] : cases) {
        EXPECT_EQ(progress::csv_file_name({3, name, "dog.png"}), "kavuni-progress-3-" + part + ".csv")
            << name;
    }
    // 300 KB of a name: cut at a letter's edge, well inside a file name's 255 bytes.
    std::string huge;
    while (huge.size() < 300 * 1024) {
        huge += "ŋ";
    }
    // The leading "a" makes the limit of 100 fall inside a two-byte letter. 1 + 49 * 2 = 99 bytes
    // fit, so 98 bytes of the long part remain, and the whole file name is 18 + 99 + 4 = 121
    // bytes.
    const std::string file = progress::csv_file_name({3, "a" + huge, "dog.png"});
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file, "kavuni-progress-3-a" + huge.substr(0, 98) + ".csv");
}

}  // namespace

// One child whose file cannot be written, or whose name is 300 KB, stops nobody else's, and
// what was saved is said.
TEST_F(AdultView, APartialExportSaysWhatWasSavedAndWhoWasNot) {
    {
        DataService db(vellixConstants::DATABASE_AR);
        // The row goes straight into the table instead of through add_child, so the test does not
        // depend on how add_child treats a name this long.
        SQLite::Statement st(db.connection(),
                             "INSERT INTO children (name, picture, created) VALUES (?, ?, ?)");
        st.bind(1, std::string(300 * 1024, 'x'));
        st.bind(2, "cow.png");
        st.bind(3, progress::now());
        st.exec();
    }
    const fs::path folder = m_dir.path() / "exports";
    // Biko's file cannot be written: a folder stands at its name.
    fs::create_directories(folder / ("kavuni-progress-" + std::to_string(m_biko) + "-Biko___B_.csv"));
    open_adult();
    adult().find("folderField")->set_text(folder.string());
    tap("btnExport");
    const std::string said = adult().find("exportMessage")->label->text;
    // Three children less the one that failed makes two. The reason after Biko's name is the
    // system's own text, so the comparison stops before it.
    EXPECT_EQ(said.rfind("Saved 2 files in " + folder.string() + ". Not saved: Biko, \"B\": ", 0), 0u)
        << said;
    EXPECT_EQ(said.find("Nothing saved"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_regular_file(folder / ("kavuni-progress-" + std::to_string(m_ana) + "-Ana.csv")));
    size_t files = 0;
    // The directory at Biko's name is an entry too, so regular files are counted; a temporary file
    // left by the failed write would make it three.
    for (const auto& entry : fs::directory_iterator(folder)) {
        files += entry.is_regular_file();
    }
    EXPECT_EQ(files, 2u);  // Ana's and the long name's

    // The folder is offered again next time.
    open_adult();
    EXPECT_EQ(adult().find("folderField")->label->text, folder.string());
}

// "Everything kept of NAME is deleted": the child's recordings go with it, in the same step.
TEST_F(AdultView, RemoveDeletesTheChildsRecordingsAndLeavesTheOthers) {
    // Both children get a recording of the same word in the same book, so the paths differ by
    // child alone and a removal that mixed them up would be seen.
    for (int child : {m_ana, m_biko}) {
        const fs::path book = progress::recordings_folder(child) / "4";
        fs::create_directories(book);
        // The content does not matter, as the test checks just whether the files exist.
        store_test::write_text(book / progress::recording_file_name("2"), "RIFF");
    }
    progress::choose_child(m_biko);
    open_adult();
    tap("btnRemoveChild");
    tap("btnConfirmRemove");
    // The child's whole folder must be gone, not merely the files in it.
    EXPECT_FALSE(fs::exists(progress::recordings_folder(m_biko)));
    EXPECT_TRUE(fs::is_regular_file(progress::recordings_folder(m_ana) / "4" / "2.wav"));
    DataService db(vellixConstants::DATABASE_AR);
    EXPECT_EQ(progress::ProgressBook(db).children().size(), 1u);
}
