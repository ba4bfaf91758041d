#pragma once
// The library screen and its rooms end to end: headless with the manual clock, against the
// real content server on a loopback port serving the sample book, a real database and real
// files. The fixture of the catalogue and content flow tests; a target that uses it links
// kavuni_content (the server).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "app/library/aboutPageManagerScript.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "testing/pump.h"
#include "testing/store_fixture.h"
#include "tools/content/content_server.h"

namespace library_flows {

namespace fs = std::filesystem;

inline const fs::path kSample = fs::path(KAVUNI_BINARY_DIR) / "sample/content";

// In one read: a character at a time costs seconds a book under the sanitizers.
inline std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string out(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

class Flows : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        engine::log::set_stderr(false);
        make_package(KAVUNI_VERSION);
        fs::create_directories(package() / "pictures");
        fs::copy_file(fs::path(KAVUNI_BINARY_DIR) / "package/pictures/default_cover.png",
                      package() / "pictures/default_cover.png");
        engine::install_settings(engine::Settings(data() / "settings.json"));
    }
    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        engine::log::set_stderr(true);
        StoreTest::TearDown();
    }

    void serve(const fs::path& root = kSample, std::vector<content::Fault> faults = {}) {
        m_server = std::make_unique<content::ContentServer>(root, std::move(faults));
        m_server->start();
        vellixConstants::configure(m_server->url());
        networkReachability::setProbeUrl(m_server->url() + "/KavuniMediaPlayer/catalogue.json");
    }
    // Points the app at a server of its own, as `serve` does for the development server.
    static void use_server(const std::string& url) {
        vellixConstants::configure(url);
        networkReachability::setProbeUrl(url + "/");
    }
    void fault(const std::string& spec) {
        auto f = content::parse_fault(spec);
        ASSERT_TRUE(f) << f.error();
        m_server->set_faults({*f});
    }

    void open_app() {
        m_engine.reset();
        m_engine = std::make_unique<engine::Engine>(
            m_clock, engine::make_null_backend(engine::Trace::Off, engine::decode_image),
            fs::path(KAVUNI_BINARY_DIR) / "package/screens");
        app::register_screens(*m_engine);
        m_engine->open_screen(vellixConstants::SCENE_ABOUT);
        ASSERT_TRUE(pump([&] { return m_engine->screen(vellixConstants::SCENE_ABOUT) != nullptr; }));
    }

    // Frames of 1/60 s of engine time until `done`, a millisecond of real time apart so the
    // network moves; false after `real_seconds`. `done` is asked after each frame and never
    // before the first: what a tap starts moves on the next frame, and until then it looks idle.
    bool pump(const std::function<bool()>& done, double real_seconds = 30) {
        bool held = false;
        const auto frame = [&] {
            m_engine->step();
            m_clock.advance(1.0 / 60);
            held = done();
        };
        testkit::pump_until([&] { return held; }, frame,
                            {.max_steps = 0, .max_real = std::chrono::duration<double>(real_seconds)});
        return held;
    }

    engine::Screen& about() { return *m_engine->screen(vellixConstants::SCENE_ABOUT); }
    aboutPageManagerScript& controller() {
        return *static_cast<aboutPageManagerScript*>(about().controller());
    }
    engine::Element& el(const std::string& name) { return *about().find(name); }
    bool shown(const std::string& name) { return el(name).active; }

    // No flow running, no panel of "Please wait" up, no flag left set.
    bool idle() {
        return about().tasks().size() == 0 && !shown("loadingPanelObj") && !shown("contentLoaderPanel") &&
               !controller().isUpdateBtnClick && !vellixConstants::isCurrentlyUpdatingData;
    }
    void settle() {
        ASSERT_TRUE(pump([&] { return idle(); })) << "a flow did not end";
    }

    std::vector<engine::Element*> rows() {
        std::vector<engine::Element*> out;
        for (const auto& c : el("scrollViewCOntent").children()) {
            if (!c->pending_destroy()) {
                out.push_back(c.get());
            }
        }
        return out;
    }
    std::string label(engine::Element& row) { return row.find("optionLabel")->label->text; }
    std::string message() { return shown("sceneLoadingPanel") ? el("sceneLoadingText").label->text : ""; }

    books book(const std::string& id) {
        auto rows_ = DataService(vellixConstants::DATABASE_AR).getBookExist(id);
        return rows_.empty() ? books{} : *rows_.back();
    }

    // Where a file of the published book lands: target databases in the root, the rest in
    // the book's folder.
    fs::path local_of(const fs::path& published) {
        std::string ext = published.extension().string();
        return ext == ".dat" || ext == ".xml" ? data() / published.filename()
                                              : data() / "Vellix_1" / published.filename();
    }
    // The published files of book 1 that are not on disk whole.
    std::vector<std::string> missing_files(const fs::path& tree = kSample) {
        std::vector<std::string> out;
        for (const auto& f : fs::directory_iterator(tree / "files/1")) {
            fs::path local = local_of(f.path());
            std::error_code ec;
            if (!fs::is_regular_file(local, ec) || read_all(local) != read_all(f.path())) {
                out.push_back(f.path().filename().string());
            }
        }
        return out;
    }
    void tap_option() {
        ASSERT_EQ(rows().size(), 1u);
        ASSERT_TRUE(m_engine->tap(*rows()[0]->find("buttonOptions")));
    }
    void first_load() {
        open_app();
        settle();
        ASSERT_EQ(rows().size(), 1u);
    }

    engine::ManualClock m_clock;
    std::unique_ptr<content::ContentServer> m_server;
    std::unique_ptr<engine::Engine> m_engine;
};

}  // namespace library_flows
