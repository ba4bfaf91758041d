/*
 * Makes a small picture book on disk and films it with a virtual camera, so the camera screen can
 * be driven without a real one. Pages are composed from stamps, target databases are built from
 * those pages into a cached folder, and Book copies the results into a test's data folder beside
 * database rows and sound files. SetUp comes first because it resets the app state before the Book
 * is made. open() then installs a camera source, starts an engine and waits for the scene, which
 * the remaining helpers read. The composed pages, tone and databases are function statics shared
 * within one program, so tests alter only the Book's copies.
 */
#include "app/camera/tests/camera_fixture.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/core/vellixConstants.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "ar/database.h"
#include "ar/synth.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "engine/url.h"
#include "testing/app_harness.h"
#include "testing/disk_cache.h"

namespace camera_test {

namespace {

// The screen's frames are processed one after another here, and several test programs run at
// once: OpenCV's own worker threads would only wait on each other and on the other programs.
const bool kOpenCvOnOneThread = (cv::setNumThreads(1), true);

const fs::path kStamps = "/usr/share/tuxpaint/stamps/animals";

// A stamp (RGBA) printed on white paper, fitted into a box of `side` px.
cv::Mat printed_stamp(const std::string& file, int side) {
    // IMREAD_UNCHANGED keeps the alpha channel. The loop below reads Vec4b pixels, so the file has
    // to be an 8-bit image with four channels.
    cv::Mat rgba = cv::imread((kStamps / file).string(), cv::IMREAD_UNCHANGED);
    // imread reports a missing or unreadable file by returning an empty image, not by throwing.
    if (rgba.empty())
        throw std::runtime_error("missing stamp " + file + " (Debian package tuxpaint-stamps-default)");
    // The longer side becomes `side` and the proportions stay: with side 180, a 360x240 stamp gets
    // s = 0.5 and ends as 180x120.
    double s = double(side) / std::max(rgba.cols, rgba.rows);
    cv::resize(rgba, rgba, {}, s, s, cv::INTER_AREA);
    cv::Mat out(rgba.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x) {
            cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
            // Blending over white: a colour value of 100 at alpha 51 gives a = 0.2 and 20 + 204 =
            // 224, while alpha 0 leaves plain paper at 255.
            double a = p[3] / 255.0;
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(p[c] * a + 255 * (1 - a));
        }
    return out;
}

struct Layout {
    std::string target;
    std::vector<std::pair<std::string, std::string>> stamps;  // word target, stamp file
};

// A page: a band of print that is different on every page, then its word pictures in a row.
Page compose(const Layout& l, int seed) {
    // Stamps fill rows 40 to 220 at most and the band rows 262 to 432, so the two never overlap on
    // the 452 px high page.
    Page page{l.target, cv::Mat(452, 640, CV_8UC3, cv::Scalar(250, 250, 250)), {}};
    // The seed alone sets this page's texture apart, so two pages composed with the same seed
    // would carry the same band. The Rect selects a view into the page's pixels, so copying into
    // it prints on the page itself.
    ar::synth::textured_picture({600, 170}, std::uint64_t(seed) * 7919)
        .copyTo(page.image({20, 262, 600, 170}));
    int x = 30;
    for (auto& [target, file] : l.stamps) {
        cv::Mat s = printed_stamp(file, 180);
        // Centres the stamp in its 180 px row: one 120 px high starts at y = 40 + 30 = 70.
        cv::Rect place(x, 40 + (180 - s.rows) / 2, s.cols, s.rows);
        s.copyTo(page.image(place));
        page.words.push_back({target, place});
        // Starts are at x = 30, 230 and 430, and the third stamp ends by 610 of 640. A fourth
        // would start at 630 and could run off the page, where OpenCV refuses the Rect.
        x += 200;
    }
    return page;
}

// A real MP3 of a short tone, made once per test program with lame from a WAV written here.
const fs::path& sound_file() {
    // Declared before `mp3`, whose initialiser writes into this folder. If that initialiser
    // throws, the static stays unset and the next call tries again.
    static testkit::TempDir dir("camera-sound");
    static fs::path mp3 = [] {
        fs::path wav = dir.path() / "tone.wav", out = dir.path() / "tone.mp3";
        // A fifth of a second: 3200 samples of two bytes, so the data chunk is 6400 bytes and the
        // RIFF size 6436.
        const int rate = 16000, n = rate / 5;
        std::ofstream w(wav, std::ios::binary);
        // The integers go out in the machine's own byte order, which has to be little-endian for
        // the header to be valid WAV.
        auto u32 = [&](std::uint32_t v) { w.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { w.write(reinterpret_cast<const char*>(&v), 2); };
        w.write("RIFF", 4), u32(36 + n * 2), w.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
            u32(rate * 2), u16(2), u16(16), w.write("data", 4), u32(n * 2);
        for (int i = 0; i < n; ++i)
            u16(std::uint16_t(std::int16_t(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
        // Flushes the stream's buffer before lame, a separate process, reads the file.
        w.close();
        std::string cmd = "lame --quiet '" + wav.string() + "' '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("lame could not make " + out.string());
        return out;
    }();
    return mp3;
}

void write_sound(const fs::path& file) {
    fs::copy_file(sound_file(), file, fs::copy_options::overwrite_existing);
}

// The pages, composed once per test program.
const std::vector<Page>& composed_pages() {
    static const std::vector<Page> pages = [] {
        const std::vector<Layout> layouts = {
            {"Kv_page_1", {{"u1_hen", "birds/hen.png"}, {"u1_pig", "mammals/pig.png"}}},
            {"Kv_page_2",
             {{"u2_frog", "amphibians/frog.png"},
              {"u2_owl", "birds/owl.png"},
              {"Kv_word_3", "mammals/hedgehog.png"}}},
            {"Kv_page_3", {{"u3_koala", "marsupials/koala.png"}, {"u3_giraffe", "mammals/giraffe.png"}}},
        };
        std::vector<Page> out;
        // Seeds start at 1, the same number as the unit that the page belongs to.
        for (std::size_t i = 0; i < layouts.size(); ++i)
            out.push_back(compose(layouts[i], int(i) + 1));
        return out;
    }();
    return pages;
}

// The page and word target databases of the pages ("Kv_words_1.xml", "Kv_pages_1.dat", ...).
void build_databases(const std::vector<Page>& pages, const fs::path& dir) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        const std::string unit = std::to_string(i + 1);
        std::vector<ar::Target> words;
        // The width in millimetres follows the word's share of the page: a 160 px wide stamp on
        // the 640 px page is a quarter of kPageWidth_mm. The clone gives the word its own pixels,
        // apart from the page's rows.
        for (auto& word : page.words)
            words.push_back(ar::build_target(page.image(word.place).clone(), word.target,
                                             kPageWidth_mm * word.place.width / page.image.cols));
        auto words_saved = ar::save_database(dir / ("Kv_words_" + unit), words);
        if (!words_saved)
            throw std::runtime_error(words_saved.error());
        auto pages_saved = ar::save_database(dir / ("Kv_pages_" + unit),
                                             {ar::build_target(page.image, page.target, kPageWidth_mm)});
        if (!pages_saved)
            throw std::runtime_error(pages_saved.error());
    }
}

// Building the targets is most of the book's making, and the same for every test: the
// databases are made once per build of the test program, for all its test processes, under a
// key of every input (the pages as printed, their words' places, the program that builds them).
const fs::path& built_databases() {
    static const fs::path folder = [] {
        const std::vector<Page>& pages = composed_pages();
        testkit::Digest key;
        key.add(testkit::program_identity()).add(kPageWidth_mm);
        for (const Page& page : pages) {
            // The digest reads one unbroken run of bytes, which is the whole picture only if no
            // gaps lie between rows; a clone has none.
            const cv::Mat image = page.image.isContinuous() ? page.image : page.image.clone();
            key.add(page.target).add(image.data, image.total() * image.elemSize());
            for (const PrintedWord& word : page.words) {
                key.add(word.target);
                // A place that changes must change the key, because the word targets are cut out
                // at these rectangles. Any new input to build_databases belongs in the key too, or
                // an outdated folder would be reused.
                for (int side : {word.place.x, word.place.y, word.place.width, word.place.height})
                    key.add(double(side));
            }
        }
        return testkit::cached_folder("camera-book", key.hex(),
                                      [&](const fs::path& dir) { build_databases(pages, dir); });
    }();
    return folder;
}

}  // namespace

// The data folder must exist and hold none of the database files yet, since copy_file without an
// overwrite option fails on an existing target.
Book::Book(const fs::path& data) : m_data(data) {
    for (const Page& page : composed_pages())  // copies: a test may draw on its own
        m_pages.push_back({page.target, page.image.clone(), page.words});

    // The targets are shared read-only; each test gets its own copy of the files, to remove.
    for (const auto& file : fs::directory_iterator(built_databases()))
        fs::copy_file(file.path(), data / file.path().filename());

    DataService ds(vellixConstants::DATABASE_AR);
    const std::string files = "http://127.0.0.1:9/files/";
    ds.InsertBooksData("7", "Sample", files + "cover.png", "", files + "Kv_pages", "1", "1", "", "0",
                       files + "info%20picture.png", "1 MB");
    // The 7 is the book id used in the rows here and selected in SetUp; all three have to agree.
    fs::create_directories(data / "Vellix_7");
    const char* names[][2] = {{"Tana", "Home"}, {"Vuli", "Pond"}, {"Meko", "Bush"}};
    for (int u = 1; u <= 3; ++u) {
        std::string id = std::to_string(u);
        ds.InsertUnitsData(id, id, names[u - 1][0], names[u - 1][1], "7", files + "Kv_words_" + id, 1);
        const Page& page = m_pages[std::size_t(u - 1)];
        int w = 0;
        for (auto& word : page.words) {
            std::string sound = word.target + " sound.mp3";  // stored as "%20"
            // Word ids are ten times the unit plus the position, so unit 2 has 20, 21 and 22. They
            // stay unique while a page has at most ten words.
            ds.InsertWordsData(std::to_string(u * 10 + w++), word.target, word.target, "", files + sound, "7",
                               id, "0", word.target, 1);
            write_sound(data / "Vellix_7" / (word.target + "%20sound.mp3"));
        }
    }
}

// The "%20" is literally part of the file's name on disk, matching what the constructor writes,
// and is not decoded to a space here.
std::string Book::sound_url(const std::string& word) const {
    return "file://" + (m_data / "Vellix_7" / (word + "%20sound.mp3")).string();
}

// Touches only this test's copy, and the unit's page database stays. Removing files that are
// already gone is no error.
void Book::remove_word_database(int unit) const {
    fs::remove(m_data / ("Kv_words_" + std::to_string(unit) + ".xml"));
    fs::remove(m_data / ("Kv_words_" + std::to_string(unit) + ".dat"));
}

std::unique_ptr<ar::CameraSource> filming(const Page& page, double shake) {
    ar::VirtualCamera::Options o;
    o.noise = 2;
    o.shake = shake;
    o.blur = 0.3;
    o.lighting = false;
    // The pose depends on the frame number alone, so the sway repeats exactly on each run; its two
    // sines take about 126 and 157 frames per cycle.
    o.path = [](int f) {
        return ar::synth::PlanePose{4 * std::sin(f * 0.05), 3 * std::sin(f * 0.04), 2, {0, 0, 300}};
    };
    return std::make_unique<ar::VirtualCamera>(
        std::vector<ar::VirtualCamera::Picture>{{page.target, page.image, kPageWidth_mm}}, o);
}

std::unique_ptr<ar::CameraSource> empty_view() {
    ar::VirtualCamera::Options o;
    // The picture is 50 wide but sits 2000 off to the side at the same distance of 300 as in
    // filming(), so frames keep coming with no picture in them.
    o.path = [](int) { return ar::synth::PlanePose{0, 0, 0, {2000, 0, 300}}; };
    cv::Mat nothing(100, 100, CV_8UC3, cv::Scalar(128, 128, 128));
    return std::make_unique<ar::VirtualCamera>(
        std::vector<ar::VirtualCamera::Picture>{{"nothing", nothing, 50}}, o);
}

// The state is reset before the Book inserts its rows and before the settings are written. Unit
// "-1" matches none of the book's units 1 to 3, so no unit is selected at the start.
void CameraTest::SetUp() {
    fs::create_directories(m_data);
    testkit::reset_app_state({m_data, testkit::built_package(), m_data / "settings.json"});
    m_book = std::make_unique<Book>(m_data);
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, "7");
    engine::settings().set_string(vellixConstants::SELECTED_UNITID_KEY, "-1");
    engine::settings().set_int(vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA, 1);
}

void CameraTest::TearDown() {
    // The engine goes first, so that its screens do not outlive the app state they work with.
    m_engine.reset();
    testkit::reset_app_state();
}

void CameraTest::open(std::unique_ptr<ar::CameraSource> first, ar::Threading threading) {
    // A lambda that owned the unique_ptr itself could not be copied, as std::function requires, so
    // a shared holder carries it. The source can be taken once; a second call yields null.
    auto holder = std::make_shared<std::unique_ptr<ar::CameraSource>>(std::move(first));
    camera::camera_setup().make_source = [holder] { return std::move(*holder); };
    camera::camera_setup().threading = threading;
    // Without this, the assignment below would build the new engine while the old one still lived.
    m_engine.reset();  // one engine at a time
    m_engine =
        std::make_unique<engine::Engine>(m_clock, make_backend(), testkit::built_package() / "screens");
    app::register_screens(*m_engine);
    // Runs once the screens are registered but before the scene opens, the last point to adjust
    // the engine ahead of it.
    prepare(*m_engine);
    m_engine->open_screen("CameraScene");
    ASSERT_TRUE(run_until([&] { return m_engine->screen("CameraScene") != nullptr; }, 10));
}

std::unique_ptr<engine::Backend> CameraTest::make_backend() {
    return engine::make_null_backend(engine::Trace::Off, engine::decode_image);
}

// Valid only while CameraScene is open, so call it after open(). The cast is unchecked and relies
// on the controller being a cameraManager.
cameraManager& CameraTest::screen() const {
    return *static_cast<cameraManager*>(m_engine->screen("CameraScene")->controller());
}

// The name must exist in the scene, as the result of find is dereferenced directly.
engine::Element& CameraTest::element(const std::string& name) const {
    return *m_engine->screen("CameraScene")->find(name);
}

// The separator is always there: with both labels empty the result is " | ".
std::string CameraTest::header() const {
    return element("txtUnitKv").label->text + " | " + element("txtUnitEngWord").label->text;
}

bool CameraTest::run_until(const std::function<bool()>& done, int max_frames) {
    return m_engine->run_until(done, max_frames);
}

// Looks at the first visible hotspot only. For unit 2 the prefix is "u2_", which "u2_owl" matches
// but "Kv_word_3", also on that page, does not. The closing underscore keeps unit 1 from matching
// a name such as "u10_x".
bool CameraTest::until_hotspots_of(int unit, int max_frames) {
    std::string prefix = "u";  // built by appends: GCC 12 warns wrongly on "u" + std::string
    prefix += std::to_string(unit);
    prefix += '_';
    return run_until(
        [&] {
            // While the scene is absent this counts as not yet, so the wait goes on instead of
            // using a null screen.
            auto* s = m_engine->screen("CameraScene");
            if (!s)
                return false;
            auto shown = screen().visible_hotspots();
            return !shown.empty() && shown.front().target.rfind(prefix, 0) == 0;
        },
        max_frames);
}

}  // namespace camera_test
