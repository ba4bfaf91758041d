// The study screens as a user sees them: drawn by the offscreen backend and compared with the
// pictures in golden/. Set KAVUNI_UPDATE_GOLDEN=1 to write them anew, then look at each.
#include <cstdlib>

#include "app/core/vellixConstants.h"
#include "build_info.h"
#include "engine/image.h"
#include "engine/sdl/backends.h"
#include "study_fixture.h"
#include "testing/image_compare.h"

using namespace study_test;
using C = vellixConstants;

namespace {

const fs::path kGolden = fs::path(KAVUNI_STUDY_TESTS_DIR) / "golden";

class StudyLook : public StudyTest {
protected:
    std::unique_ptr<engine::Backend> make_backend() override {
        engine::sdl::Options o;
        o.fonts_dir = fs::path(KAVUNI_BINARY_DIR) / "package" / "fonts";
        o.sound = false;
        return engine::sdl::make_offscreen_backend(o);
    }

    // The frame now, against golden/NAME.png.
    void expect_looks_like(const std::string& name) {
        m_engine->step();
        const fs::path shot = m_dir.path() / (name + ".png");
        ASSERT_TRUE(m_engine->backend().screenshot(shot.string()));
        auto frame = engine::decode_image(shot);
        ASSERT_TRUE(frame);
        const fs::path golden = kGolden / (name + ".png");
        if (const char* update = std::getenv("KAVUNI_UPDATE_GOLDEN"); update && std::string(update) == "1") {
            fs::create_directories(kGolden);
            ASSERT_TRUE(engine::encode_png(*frame, golden));
            return;
        }
        EXPECT_EQ(testkit::check_against(*frame, golden), "");
    }
};

}  // namespace

TEST_F(StudyLook, TheAudioGuideListsTheUnits) {
    select("");
    open(C::SCENE_AUDIOGUIDE);
    expect_looks_like("audio_guide");
}

TEST_F(StudyLook, AWordCardWithAndWithoutItsEnglish) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    expect_looks_like("word_cards");
    tap("btnShowEnglish", 1);
    expect_looks_like("word_cards_english");
}

TEST_F(StudyLook, TheLastUnitSaysThereIsNoNextOne) {
    select("3");
    open(C::SCENE_AUDIOWORD);
    engine::Element& list = *active("wordListScroll")[0];
    m_engine->scroll(list, engine::Engine::max_scroll(list));
    expect_looks_like("word_cards_last_unit");
}
