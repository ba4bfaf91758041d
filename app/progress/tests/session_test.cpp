// A whole session of a child and an adult, headless in one process, against the content server
// on a loopback port that keeps every request it gets: the download, the camera with the
// virtual camera filming the book's pages and a tap on a hotspot, the word cards, the adult's
// view and its export. Any request for another host goes to a trap set up as the proxy.
#include <string_view>

#include "app/camera/cameraManager.h"
#include "app/camera/camera_source.h"
#include "app/progress/progress.h"
#include "testing/app_harness.h"
#include "testing/http_server.h"
#include "testing/library_flows.h"
#include "testing/scoped_env.h"

using namespace library_flows;

namespace {

enum class Asked { Other, Probe, Catalogue, Details, File };

// "time=" and the milliseconds of the cache-busting suffix, to the end.
bool time_suffix(std::string_view rest) {
    const std::string_view key = "time=";
    if (rest.substr(0, key.size()) != key || rest.size() == key.size()) {
        return false;
    }
    return rest.substr(key.size()).find_first_not_of("0123456789.") == std::string_view::npos;
}

Asked kind_of(std::string_view r) {
    const std::string_view api = "/KavuniMediaPlayer/api.php?", files = "/files/1/";
    if (r == "/") {
        return Asked::Probe;
    }
    if (r.substr(0, api.size()) == api) {
        r.remove_prefix(api.size());
        if (time_suffix(r)) {
            return Asked::Catalogue;
        }
        const std::string_view book = "book=1&";
        return r.substr(0, book.size()) == book && time_suffix(r.substr(book.size())) ? Asked::Details
                                                                                      : Asked::Other;
    }
    if (r.substr(0, files.size()) == files) {
        r.remove_prefix(files.size());
        const size_t q = r.find('?');
        const std::string_view name = r.substr(0, q);
        return q != std::string_view::npos && !name.empty() && name.find('/') == std::string_view::npos &&
                       name != ".." && time_suffix(r.substr(q + 1))
                   ? Asked::File
                   : Asked::Other;
    }
    return Asked::Other;
}

using testkit::ScopedEnv;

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
        auto found = testkit::live_elements(*m_engine, name);
        return !found.empty() && m_engine->tap(*found[0]);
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
    const auto asked = m_server->requests();
    size_t catalogue = 0, details = 0, files = 0;
    for (const std::string& r : asked) {
        const Asked kind = kind_of(r);
        EXPECT_NE(kind, Asked::Other) << "asked for " << r;
        catalogue += kind == Asked::Catalogue;
        details += kind == Asked::Details;
        files += kind == Asked::File;
    }
    EXPECT_GE(catalogue, 2u);  // the first load and each return to the library
    EXPECT_GE(details, 1u);
    EXPECT_GE(files, 10u);
    EXPECT_TRUE(trap.requests().empty()) << trap.requests().front().target();
    EXPECT_TRUE(m_engine->opened_urls().empty());
}
