// A whole session of a child and an adult, headless in one process, against the content server
// on a loopback port that keeps every request it gets: the download, the camera with the
// virtual camera filming the book's pages and a tap on a hotspot, the word cards, the adult's
// view and its export. Any request for another host goes to a trap set up as the proxy.
#include <regex>

#include "app/camera/cameraManager.h"
#include "app/camera/cameraSource.h"
#include "app/progress/progress.h"
#include "testing/app_harness.h"
#include "testing/http_server.h"
#include "testing/library_flows.h"

using namespace library_flows;

namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class Session : public Flows {
protected:
    void SetUp() override {
        Flows::SetUp();
        camera::camera_setup().make_source = [] { return camera::choose_camera("virtual").source; };
        camera::camera_setup().threading = ar::Threading::Inline;
    }
    bool on(const std::string& screen) {
        return pump([&] { return m_engine->screen(screen) != nullptr; });
    }
    bool tap(const std::string& name) {
        for (auto* e : m_engine->find_active(name)) {
            if (!e->pending_destroy()) {
                return m_engine->tap(*e);
            }
        }
        return false;
    }
};

}  // namespace

TEST_F(Session, AWholeSessionAsksOnlyTheContentServerAndOnlyForTheCatalogueDetailsAndFiles) {
    testkit::HttpServer trap;
    const std::string proxy = trap.url("");
    ScopedEnv proxies[] = {{"http_proxy", proxy},  {"https_proxy", proxy}, {"HTTP_PROXY", proxy},
                           {"HTTPS_PROXY", proxy}, {"ALL_PROXY", proxy},   {"all_proxy", proxy}};
    const fs::path home = m_dir.path() / "home";
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv documents("XDG_CONFIG_HOME", (home / "config").string());
    serve();
    networkReachability::setProbeUrl(m_server->url());  // the program's default probe

    // The download.
    first_load();
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("1"));

    // The camera: the virtual camera films the book's pages; a hotspot is tapped.
    tap_option();
    ASSERT_TRUE(on(vellixConstants::SCENE_CAMERA));
    auto& camera =
        *static_cast<cameraManager*>(m_engine->screen(vellixConstants::SCENE_CAMERA)->controller());
    ASSERT_TRUE(pump([&] {
        tap("btnInfoClose");
        return !camera.visible_hotspots().empty();
    }));
    const auto spot = camera.visible_hotspots().front();
    ASSERT_TRUE(camera.tap_at({spot.rect.x + spot.rect.w / 2, spot.rect.y + spot.rect.h / 2}));

    // The word cards of the unit in front of the camera: two words heard.
    ASSERT_TRUE(tap("btnAudioGuide_"));
    ASSERT_TRUE(on(vellixConstants::SCENE_AUDIOWORD));
    m_engine->run_frames(2);
    auto cards = m_engine->find_active("wordTap");
    ASSERT_GE(cards.size(), 2u);
    ASSERT_TRUE(m_engine->tap(*cards[0]));
    ASSERT_TRUE(m_engine->tap(*cards[1]));

    // Back in the library, the adult holds the logo and exports.
    ASSERT_TRUE(tap("buttonWordsAbout"));
    ASSERT_TRUE(on(vellixConstants::SCENE_ABOUT));
    settle();
    const engine::Rect logo = el("logoBar").screen_rect();
    const engine::Vec2 at{logo.x + logo.w / 2, logo.y + logo.h / 2};
    m_engine->post_input(engine::InputEvent::press(at));
    m_engine->run_frames(130);
    m_engine->post_input(engine::InputEvent::release(at));
    ASSERT_TRUE(on(progress::SCENE_ADULT));
    ASSERT_TRUE(tap("btnExport"));
    m_engine->run_frames(2);
    const std::string said = m_engine->find_active("exportMessage").at(0)->label->text;
    EXPECT_EQ(said, "Saved 1 file in " + (home / "Documents").string());
    m_engine->run_frames(10);

    // What was counted: the hotspot's word and the two cards.
    {
        DataService db(vellixConstants::DATABASE_AR);
        progress::ProgressBook book(db);
        int heard = 0;
        for (const auto& w : book.words(book.current().childIndex)) {
            heard += w.heard;
        }
        EXPECT_EQ(heard, 3);
    }

    // What the app asked for: the probe at the server's own address, the catalogue, the book's
    // details and its files, all with the cache-busting suffix, and nothing anywhere else.
    const std::regex allowed[] = {
        std::regex(R"(/)"),
        std::regex(R"(/KavuniMediaPlayer/api\.php\?time=[0-9.]+)"),
        std::regex(R"(/KavuniMediaPlayer/api\.php\?book=1&time=[0-9.]+)"),
        std::regex(R"(/files/1/[A-Za-z0-9_.%-]+\?time=[0-9.]+)"),
    };
    const auto asked = m_server->requests();
    size_t catalogue = 0, details = 0, files = 0;
    for (const std::string& r : asked) {
        size_t kind = 0;
        while (kind < std::size(allowed) && !std::regex_match(r, allowed[kind])) {
            ++kind;
        }
        EXPECT_LT(kind, std::size(allowed)) << "asked for " << r;
        catalogue += kind == 1;
        details += kind == 2;
        files += kind == 3;
    }
    EXPECT_GE(catalogue, 2u);  // the first load and each return to the library
    EXPECT_GE(details, 1u);
    EXPECT_GE(files, 10u);
    EXPECT_TRUE(trap.requests().empty()) << trap.requests().front().target();
    EXPECT_TRUE(m_engine->opened_urls().empty());
}
