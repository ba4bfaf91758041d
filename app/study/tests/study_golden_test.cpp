// The study screens as a user sees them: drawn by the offscreen backend and compared with the
// pictures in golden/. Set KAVUNI_UPDATE_GOLDEN=1 to write them anew, then look at each.
#include "app/core/vellixConstants.h"
#include "study_fixture.h"
#include "testing/golden.h"

using namespace study_test;
using C = vellixConstants;

namespace {

const fs::path kGolden = fs::path(KAVUNI_STUDY_TESTS_DIR) / "golden";

class StudyLook : public StudyTest {
protected:
    std::unique_ptr<engine::Backend> make_backend() override { return testkit::offscreen_backend(); }

    // The frame now, against golden/NAME.png.
    void expect_looks_like(const std::string& name) {
        m_engine->step();
        EXPECT_EQ(testkit::check_frame(*m_engine, kGolden / (name + ".png")), "");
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

TEST_F(StudyLook, TheCamerasUnitChooserAndACardThatGrows) {
    select("1");
    C::isFromCameraScene = true;
    open(C::SCENE_AUDIOGUIDE);
    expect_looks_like("audio_guide_chooser");

    C::isFromCameraScene = false;
    sql("UPDATE words SET kv_word = 'tolo-tolo kavu sina-mebi ŋuri', "
        "en_word = 'a hen sitting on her eggs in the warm straw', isSoundPlay = '1' WHERE id = '1'");
    open(C::SCENE_AUDIOWORD);
    expect_looks_like("word_card_grown");
}
