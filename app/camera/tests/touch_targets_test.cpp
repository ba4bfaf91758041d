// Targets for small fingers, read from the screen dump of every screen as the script runner
// writes it: each element a tap reaches ("button": true) and each speaker of the camera screen
// against the bound of who taps it, in the 810 x 1440 layout.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/camera/tests/camera_fixture.h"
#include "engine/script.h"

using namespace camera_test;

namespace {

struct Bound {
    float w, h;
};
// Pre-readers tap with a whole fingertip: 96 x 96. Adults' controls: 72 high.
constexpr Bound kChild{96, 96};
constexpr Bound kAdult{0, 72};
// What a wrist resting on the bottom edge covers: no adult's control reaches into it.
constexpr float kWristStrip = 24;

// The adults' controls, by element name; every other tappable element is a child's.
const std::set<std::string> kAdultControls = {
    // library: the logo (its long press opens the adults' view), the settings and its panel
    "logoBar", "btnSettings", "btnNoServerSettings", "btnServerClose", "serverAddress", "btnServerCheck",
    "btnServerSave", "btnSayTimes1", "btnSayTimes2", "btnSayTimes3", "updateButton", "booksFolder",
    "btnBooksCopy", "btnBooksAdd",
    // the adults' view
    "btnAdultBack", "btnRemoveChild", "folderField", "btnExport", "btnCancelRemove", "btnConfirmRemove",
    "childTab",
    // a new child's name, typed by an adult
    "childNameField", "btnCancelAdd", "btnAddChild", "nameKey"};

// Left as they are, with the reason.
const std::map<std::string, std::string> kLeft = {
    {"buttonCoverImage", "the cover's size is the library's own rule (its height and the picture's shape)"},
};

struct Found {
    std::string screen, name;
    engine::Rect rect;
};

void collect(const nlohmann::json& e, const std::string& screen, std::vector<Found>& out) {
    if (e.value("active", false) && e.value("button", false)) {
        const auto& r = e["rect"];
        out.push_back({screen, e["name"], {r[0], r[1], r[2], r[3]}});
    }
    for (const auto& c : e["children"])
        collect(c, screen, out);
}

// Every tappable element of the open screens, and the camera screen's speakers.
std::vector<Found> tappable(const engine::Engine& engine) {
    std::vector<Found> out;
    for (const auto& s : nlohmann::json::parse(engine::dump_elements(engine))) {
        collect(s["root"], s["screen"], out);
        for (const auto& spot : s.value("spots", nlohmann::json::array())) {
            const auto& r = spot["rect"];
            out.push_back(
                {s["screen"], "speaker " + spot["name"].get<std::string>(), {r[0], r[1], r[2], r[3]}});
        }
    }
    return out;
}

}  // namespace

class TouchTargets : public CameraTest {};

TEST_F(TouchTargets, EveryTappableElementOfEveryScreenIsBigEnoughForWhoTapsIt) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));
    std::vector<Found> all = tappable(*m_engine);
    // The camera screen's panels, shown as they are when they open.
    for (const char* panel : {"WarningPanel_", "infoImagePanel"}) {
        element(panel).active = true;
        m_engine->run_frames(1);
        for (auto& f : tappable(*m_engine))
            all.push_back(f);
        element(panel).active = false;
    }
    std::set<std::string> screens = {"CameraScene"};
    // Each screen as it opens, then with the panel that one of its buttons opens.
    struct Visit {
        const char* screen;
        const char* opener;  // nothing: the screen alone
    };
    const Visit visits[] = {{"AudioGuideScene", nullptr},
                            {"AudioWordsScene", nullptr},
                            {"ChildPickerScene", "addChildTile"},
                            {"AdultViewScene", nullptr},
                            {"AboutScene", "btnSettings"}};
    for (const auto& v : visits) {
        m_engine->open_screen(v.screen);
        ASSERT_TRUE(run_until([&] { return m_engine->screen(v.screen) != nullptr; }, 30)) << v.screen;
        m_engine->run_frames(30);
        for (auto& f : tappable(*m_engine)) {
            screens.insert(f.screen);
            all.push_back(f);
        }
        if (!v.opener)
            continue;
        auto openers = m_engine->find_active(v.opener);
        ASSERT_FALSE(openers.empty()) << v.opener;
        m_engine->tap(*openers.front());
        m_engine->run_frames(5);
        for (auto& f : tappable(*m_engine))
            all.push_back(f);
    }
    EXPECT_GE(screens.size(), 6u);
    size_t speakers = 0;
    for (const auto& f : all) {
        if (kLeft.contains(f.name))
            continue;
        speakers += f.name.rfind("speaker ", 0) == 0;
        const bool adult = kAdultControls.contains(f.name);
        const Bound b = adult ? kAdult : kChild;
        EXPECT_GE(f.rect.w + 0.01f, b.w) << f.screen << " " << f.name << (adult ? " (adult)" : " (child)");
        EXPECT_GE(f.rect.h + 0.01f, b.h) << f.screen << " " << f.name << (adult ? " (adult)" : " (child)");
        if (adult) {
            EXPECT_LE(f.rect.y + f.rect.h, engine::kScreenSize.y - kWristStrip) << f.screen << " " << f.name;
        }
    }
    EXPECT_GT(speakers, 0u);
}
