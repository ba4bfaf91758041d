#pragma once
// A book shaped like the sample book, for the study screens' tests: book "1" with 3 units of
// 8 words each in a real database, real pictures (Debian's tuxpaint stamps) and real MP3
// sounds in the book's folder, under a data folder whose name has a space in it. The study
// screens run on a headless engine with a ManualClock; the camera and library screens are
// bare definitions, so a test can see that they were opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "testing/temp_dir.h"

namespace study_test {

namespace fs = std::filesystem;

struct FixtureWord {
    std::string kv_word;
    std::string en_word;
    std::string picture;  // below the tuxpaint stamps folder
};

// The words of unit u (1..3), in order.
const std::vector<FixtureWord>& unit_words(int unit);

class StudyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The backend the screens run on; headless unless a test draws them.
    virtual std::unique_ptr<engine::Backend> make_backend();

    fs::path data() const { return m_dir.path() / "data folder"; }
    fs::path book_folder() const { return data() / "Vellix_1"; }
    // Runs SQL on the fixture's database (for the cases one test needs).
    void sql(const std::string& statement);
    // Selects book "1" and, unless `unit` is empty, that unit, as the library and the guide
    // leave them.
    void select(const std::string& unit);
    // Opens a screen and runs frames until it is open.
    void open(const std::string& name);
    engine::Screen& screen(const std::string& name);
    // The active elements of that name on the open screens, in screen order.
    std::vector<engine::Element*> active(const std::string& name);
    // Taps the n-th active element of that name (0 first) and runs one frame.
    void tap(const std::string& name, size_t n = 0);
    // Settings saved to a real file from now on, as the app keeps them.
    void keep_settings_on_disk();
    fs::path settings_file() const { return data() / "settings.json"; }
    // Ends the engine and starts a new one that reads the settings back from their file, as a
    // new start of the program would; the shared app state is left as it is.
    void restart();
    // Runs frames for `s` seconds of engine time.
    void run_seconds(double s);
    // Runs frames until `done` holds, giving jobs real time between them; fails after about
    // ten seconds instead of hanging.
    bool run_until(const std::function<bool()>& done);
    std::string open_screen() const;

    void start_engine();

    testkit::TempDir m_dir{"study"};
    engine::ManualClock m_clock;
    std::unique_ptr<engine::Engine> m_engine;
    engine::log::Capture m_log;
};

}  // namespace study_test
