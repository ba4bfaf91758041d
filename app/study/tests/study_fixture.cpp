/*
 * Gives each test its own world under a temporary folder: a filled database, the book's pictures
 * and sounds, and a folder of screen definitions, with an engine started on top once all of it
 * exists. The selection helper writes the app's shared state and settings, so tests call it before
 * opening a study screen. The other helpers drive the engine frame by frame and look elements up
 * by name. Teardown ends the engine before the shared state is reset.
 */
#include "study_fixture.h"

#include <SQLiteCpp/Database.h>

#include <fstream>

#include "app/core/vellixConstants.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "testing/app_harness.h"
#include "testing/pump.h"

namespace study_test {
namespace {

const fs::path kStamps = "/usr/share/tuxpaint/stamps";
// The engine tests' tone, a real MP3 made at build time, so that the player decodes a real clip.
const fs::path kSound = KAVUNI_TEST_TONE;

// Row order matters: word ids are counted from it across the units, so "duck" is word "2" and
// "elephant" is word "9". The picture's stem also names the copied files, which share one folder,
// so no two rows may have the same stem.
const std::vector<std::vector<FixtureWord>> kUnits = {
    {{"tolo", "hen", "animals/birds/hen.png"},
     {"mebi", "duck", "animals/birds/duck.png"},
     {"kiru", "owl", "animals/birds/owl.png"},
     {"sanu", "penguin", "animals/birds/penguin.png"},
     {"wapa", "crow", "animals/birds/crow.png"},
     {"lomi", "pigeon", "animals/birds/pigeon.png"},
     {"dadu", "turkey", "animals/birds/turkey.png"},
     {"ferö", "flamingo", "animals/birds/pink_flamingo.png"}},
    {{"nabo", "elephant", "animals/mammals/elephant.png"},
     {"gisi", "giraffe", "animals/mammals/giraffe.png"},
     {"pupa", "pig", "animals/mammals/pig.png"},
     {"hoti", "hippopotamus", "animals/mammals/hippopotamus.png"},
     {"rabe", "rabbit", "animals/mammals/rabbit_little.png"},
     {"ŋuri", "hedgehog", "animals/mammals/hedgehog.png"},
     {"bado", "badger", "animals/mammals/badger.png"},
     {"fere", "ferret", "animals/mammals/ferret.png"}},
    {{"apu", "apple", "food/fruit/apple_red.png"},
     {"bana", "banana", "food/fruit/banana.png"},
     {"keri", "cherry", "food/fruit/Cherry_Stella.png"},
     {"sito", "strawberry", "food/fruit/Strawberry2.png"},
     {"avo", "avocado", "food/fruit/avocado.png"},
     {"piko", "apricot", "food/fruit/apricot.png"},
     {"ɓuma", "custard apple", "food/fruit/cherimoya.png"},
     {"lani", "green apple", "food/fruit/apple_green.png"}},
};

const char* kUnitNames[3][2] = {{"Nyoni", "Birds"}, {"Mbeŋe", "Animals"}, {"Matu", "Fruit"}};

}  // namespace

// Unit 0 or 4 throws std::out_of_range: `at` checks the index, and 0 - 1 becomes a huge size_t.
const std::vector<FixtureWord>& unit_words(int unit) {
    return kUnits.at(static_cast<size_t>(unit - 1));
}

void StudyTest::SetUp() {
    fs::create_directories(book_folder());
    const fs::path package = testkit::built_package();
    // Comes before the first DataService, which is given only the database's name and no folder.
    testkit::reset_app_state({data(), package});

    {
        // The inner scope closes this database before the engine starts.
        DataService db(vellixConstants::DATABASE_AR);
        db.InsertBooksData("1", "Birds, Beasts and Fruit", "http://h/files/cover.png", "",
                           "http://h/files/book1", "1", "1", book_folder().string(), "0", "", "3 MB");
        // Not reset per unit, so unit 2 holds words 9 to 16.
        int word_id = 0;
        for (int u = 1; u <= 3; ++u) {
            const std::string id = std::to_string(u);
            db.InsertUnitsData(id, id, kUnitNames[u - 1][0], kUnitNames[u - 1][1], "1",
                               "http://h/files/unit" + id, 1);
            for (const FixtureWord& w : unit_words(u)) {
                const std::string wid = std::to_string(++word_id);
                // Names as the server hands them out: escaped, one with a space in it.
                const std::string stem = fs::path(w.picture).stem().string() + (word_id == 1 ? "%20one" : "");
                db.InsertWordsData(wid, w.kv_word, w.en_word, "http://h/files/" + stem + ".png",
                                   "http://h/files/" + stem + ".mp3", "1", id, "0", "page" + id, 1);
                // The file on disk keeps the escaped name: word 1 becomes "hen%20one.png", with
                // the percent sign in it. copy_file throws if the target already exists.
                fs::copy_file(kStamps / w.picture, book_folder() / (stem + ".png"));
                fs::copy_file(kSound, book_folder() / (stem + ".mp3"));
            }
        }
    }

    // The screens of the package, and bare camera and library screens to be opened.
    const fs::path screens = m_dir.path() / "screens";
    fs::create_directories(screens);
    for (const char* name : {"AudioGuideScene", "AudioWordsScene"}) {
        fs::copy_file(package / "screens" / (std::string(name) + ".json"),
                      screens / (std::string(name) + ".json"));
    }
    for (const char* name : {"CameraScene", "AboutScene"}) {
        std::ofstream(screens / (std::string(name) + ".json"))
            << R"({"name": ")" << name << R"(", "root": {"name": "Canvas"}})";
    }
    start_engine();
}

void StudyTest::start_engine() {
    // make_backend is virtual and is first called from SetUp, not from a constructor, so a derived
    // fixture's override takes effect. The clock belongs to the fixture and carries on across a
    // restart.
    m_engine = std::make_unique<engine::Engine>(m_clock, make_backend(), m_dir.path() / "screens");
    app::register_screens(*m_engine, {{vellixConstants::SCENE_CAMERA, testkit::stub_screen()},
                                      {vellixConstants::SCENE_ABOUT, testkit::stub_screen()}});
}

void StudyTest::restart() {
    // The old engine must be gone first; assigning the new one directly would build it while the
    // old one still lived, and the settings would change under it.
    m_engine.reset();
    engine::install_settings(engine::Settings(settings_file()));
    start_engine();
}

void StudyTest::keep_settings_on_disk() {
    engine::install_settings(engine::Settings(settings_file()));
}

std::unique_ptr<engine::Backend> StudyTest::make_backend() {
    return engine::make_null_backend(engine::Trace::Off, engine::decode_image);
}

void StudyTest::TearDown() {
    // Does nothing if the test has already ended the engine itself.
    m_engine.reset();
    testkit::reset_app_state();
}

void StudyTest::sql(const std::string& statement) {
    // Opened without OPEN_CREATE, so a missing database throws instead of leaving a new empty one.
    SQLite::Database db((data() / vellixConstants::DATABASE_AR).string(), SQLite::OPEN_READWRITE);
    db.exec(statement);
}

void StudyTest::select(const std::string& unit) {
    DataService db(vellixConstants::DATABASE_AR);
    // `back` needs a row to be there, so `unit` must be empty or one that SetUp inserted, "1" to
    // "3".
    vellixConstants::SELECTED_BOOK = db.getBookExist("1").back();
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, "1");
    if (!unit.empty()) {
        vellixConstants::SELECTED_UNITS = db.getUnitExist(unit, "1").back();
        engine::settings().set_string(vellixConstants::SELECTED_UNITID_KEY, unit);
    }
}

void StudyTest::open(const std::string& name) {
    m_engine->open_screen(name);
    // Gives up after 10 frames. A failed ASSERT returns only from this helper; the calling test
    // carries on.
    ASSERT_TRUE(m_engine->run_until([&] { return m_engine->screen(name) != nullptr; }, 10));
    m_engine->step();  // the start hook has run; one more frame lets deferred changes settle
}

engine::Screen& StudyTest::screen(const std::string& name) {
    engine::Screen* s = m_engine->screen(name);
    if (!s) {
        // Throws because ASSERT macros work only in functions returning void.
        throw std::runtime_error("screen " + name + " is not open");
    }
    return *s;
}

std::vector<engine::Element*> StudyTest::active(const std::string& name) {
    return m_engine->find_active(name);
}

void StudyTest::tap(const std::string& name, size_t n) {
    auto found = active(name);
    ASSERT_LT(n, found.size()) << "no active element " << name << " #" << n;
    ASSERT_TRUE(m_engine->tap(*found[n])) << name << " has no tap";
    m_engine->step();
}

void StudyTest::run_seconds(double s) {
    const double until = m_engine->time() + s;
    // The frame limit allows 60 a second plus ten spare, so 1 s gives 70. Reaching it ends the
    // wait without failing the test.
    m_engine->run_until([&] { return m_engine->time() >= until; }, static_cast<int>(s * 60) + 10);
}

bool StudyTest::run_until(const std::function<bool()>& done) {
    return testkit::pump(*m_engine, done);
}

std::string StudyTest::open_screen() const {
    auto screens = m_engine->screens();
    return screens.empty() ? "" : screens.back()->name();
}

}  // namespace study_test
