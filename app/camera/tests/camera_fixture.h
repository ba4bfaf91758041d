#pragma once
// A small book for the camera screen's tests, made for real: a data folder with the shipped
// database holding one book of three units, printed pages composed from packaged picture stamps,
// the page and word target databases built from those pages with the AR engine's builder, and
// sound files in the book's folder. The databases are built once per build of the test program
// and cached in the build tree under a key of their inputs (testing/disk_cache.h); each test
// gets its own copy of the files. The screen runs headless on a ManualClock with the AR engine
// inline, so every frame is processed before the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/camera/cameraManager.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "testing/temp_dir.h"

namespace camera_test {

namespace fs = std::filesystem;

// A word printed on a page: its picture's place on the page.
struct PrintedWord {
    std::string target;
    cv::Rect place;  // page px
};

struct Page {
    std::string target;  // the page's target name
    cv::Mat image;       // BGR
    std::vector<PrintedWord> words;
};

inline constexpr double kPageWidth_mm = 200;

// The book: id "7"; units 1, 2, 3 with pages "Kv_page_1" ...; unit 2's words are
// "u2_frog", "u2_owl" and "Kv_word_3" (a word target whose name looks like a page of unit 3).
class Book {
public:
    explicit Book(const fs::path& data);
    const Page& page(int unit) const { return m_pages.at(std::size_t(unit - 1)); }
    std::string sound_url(const std::string& word_file) const;  // as the screen builds it
    const fs::path& data() const { return m_data; }
    void remove_word_database(int unit) const;

private:
    fs::path m_data;
    std::vector<Page> m_pages;
};

// A camera that films one page held still in front of it, with a little hand shake.
std::unique_ptr<ar::CameraSource> filming(const Page& page, double shake = 0.5);
// A camera that sees only the table.
std::unique_ptr<ar::CameraSource> empty_view();

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the camera screen, the camera filming `first`; the AR engine reads it inline unless
    // told to run its worker thread, as the app does.
    void open(std::unique_ptr<ar::CameraSource> first, ar::Threading threading = ar::Threading::Inline);
    // The backend the screen runs on; headless unless a test draws it.
    virtual std::unique_ptr<engine::Backend> make_backend();
    // Called on each new engine before the screen opens (a test's microphone).
    virtual void prepare(engine::Engine&) {}
    cameraManager& screen() const;
    engine::Element& element(const std::string& name) const;
    std::string header() const;  // "txtUnitKv | txtUnitEngWord"
    bool run_until(const std::function<bool()>& done, int max_frames = 300);
    // Until the word targets of `unit` have hotspots and some are shown.
    bool until_hotspots_of(int unit, int max_frames = 300);

    testkit::TempDir m_tmp{"camera"};
    fs::path m_data = m_tmp.path() / "data folder";  // a space: paths must survive it
    std::unique_ptr<Book> m_book;
    engine::ManualClock m_clock;
    std::unique_ptr<engine::Engine> m_engine;
    engine::log::Capture m_log;
};

}  // namespace camera_test
