/*
 * Drives the unit list screen on the fixture's headless engine and checks what it shows and where
 * its taps lead. Each test puts the shared state in place first (rows by SQL, the selection, the
 * camera flag), then opens the screen and taps. Results are read from the active elements, the
 * settings and the static fields of vellixConstants. A tap runs one frame, and the tests run one
 * more before they ask which screen is open.
 */
#include "app/study/audioGuideManager.h"

#include "app/core/vellixConstants.h"
#include "engine/settings.h"
#include "study_fixture.h"

using namespace study_test;
using C = vellixConstants;

namespace {

class AudioGuide : public StudyTest {};

// The character an icon shows; `e` must have a label, as nothing is checked here.
const std::string& glyph(engine::Element* e) {
    return e->label->text;
}

}  // namespace

TEST_F(AudioGuide, ListsTheUnitsOfTheSelectedBookDownTheScreen) {
    select("");
    open(C::SCENE_AUDIOGUIDE);
    auto rows = active("unitRow");
    ASSERT_EQ(rows.size(), 3u);
    // Rows lie at 0, 160 and 320, so the content checked below is 3 * 160 = 480 high.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->position.y, 160.0f * static_cast<float>(i));
        EXPECT_EQ(rows[i]->size.x, 783.0f);
        EXPECT_EQ(rows[i]->size.y, 160.0f);
    }
    EXPECT_EQ(active("unitListContent")[0]->size.y, 480.0f);
    EXPECT_EQ(C::TOTAL_UNITS, 3);
    EXPECT_EQ(active("objBookName")[0]->label->text, "Birds, Beasts and Fruit");

    engine::Element& second = *rows[1];
    EXPECT_EQ(second.find("txtUnitNumber")->label->text, "2");
    EXPECT_EQ(second.find("txtNativeText")->label->text, "Mbeŋe");
    EXPECT_EQ(second.find("txtEnglishText")->label->text, "Animals");
    EXPECT_EQ(second.find("txtNativeText")->label->color, C::UI_COLOR_DARK);
    EXPECT_EQ(second.find("txtUnitNumber")->label->color, C::UI_COLOR_DARK);
    EXPECT_EQ(second.find("imgSeperatorLine")->picture->tint, C::UI_COLOR_LIGHT);
    EXPECT_EQ(active("topHeader")[0]->picture->tint, C::UI_COLOR_LIGHT);
    // Opened for study: its own icon is the active one.
    EXPECT_EQ(active("audioImage")[0]->label->color, C::UI_COLOR);
}

TEST_F(AudioGuide, ARowOpensTheWordCardsOfItsUnit) {
    select("");
    open(C::SCENE_AUDIOGUIDE);
    // Taps count from 0 and unit ids from 1, so row 1 is unit "2".
    tap("btnCellTap", 1);
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "2");
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, 2);
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("2"));
    m_engine->step();
    EXPECT_EQ(open_screen(), C::SCENE_AUDIOWORD);
}

TEST_F(AudioGuide, AsTheCamerasChooserItReturnsTheChosenUnitToTheCamera) {
    select("1");
    C::isFromCameraScene = true;
    open(C::SCENE_AUDIOGUIDE);
    engine::Element* camera = active("cameraImage")[0];
    // The expected glyph is taken from the screen's own cameraHighted element, so the test holds
    // whichever character the screen definition uses.
    EXPECT_EQ(glyph(camera), glyph(screen(C::SCENE_AUDIOGUIDE).find("cameraHighted")));
    EXPECT_EQ(camera->label->color, C::UI_COLOR);
    EXPECT_EQ(glyph(active("audioImage")[0]), glyph(screen(C::SCENE_AUDIOGUIDE).find("audioNormal")));
    EXPECT_EQ(active("headerTitle")[0]->label->text, audioGuideManager::CHOOSER_TITLE);

    tap("btnCellTap", 2);
    m_engine->step();
    EXPECT_FALSE(C::isFromCameraScene);
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("3"));
    EXPECT_EQ(open_screen(), C::SCENE_CAMERA);

    // Left through the bottom bar, the chooser role ends: the next visit is for study.
    C::isFromCameraScene = true;
    open(C::SCENE_AUDIOGUIDE);
    tap("buttonAbout");
    m_engine->step();
    EXPECT_FALSE(C::isFromCameraScene);
    EXPECT_EQ(open_screen(), C::SCENE_ABOUT);
}

TEST_F(AudioGuide, AUnitIdThatIsNoNumberStillReturnsToTheCamera) {
    // Done before the screen opens, so that the list is built with the changed id. Unit "1",
    // selected next, is not touched.
    sql("UPDATE units SET id = '3a' WHERE id = '3'");
    select("1");
    // A valid number to start from, so that the -1 expected at the end can only have come from the
    // tap.
    C::CURRENT_UNIT_INDEX = 1;
    C::isFromCameraScene = true;
    open(C::SCENE_AUDIOGUIDE);
    tap("btnCellTap", 2);
    m_engine->step();
    EXPECT_EQ(open_screen(), C::SCENE_CAMERA);
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("3a"));
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "3a");
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, -1);  // no number to step from
}

TEST_F(AudioGuide, ItsOwnButtonOpensTheWordCardsOnlyWithAUnitSelected) {
    select("");
    // With no unit selected, the first tap must leave the guide open with its own icon still
    // highlighted.
    open(C::SCENE_AUDIOGUIDE);
    tap("buttonAudioGuide");
    m_engine->step();
    EXPECT_EQ(open_screen(), C::SCENE_AUDIOGUIDE);
    EXPECT_EQ(glyph(active("audioImage")[0]), glyph(screen(C::SCENE_AUDIOGUIDE).find("audioHighted")));

    // The selection changes while the guide stays open, so the button has to look at it when
    // tapped, not when the screen starts.
    select("2");
    tap("buttonAudioGuide");
    m_engine->step();
    EXPECT_EQ(open_screen(), C::SCENE_AUDIOWORD);
}

TEST_F(AudioGuide, ABookWithoutUnitsShowsAnEmptyList) {
    sql("DELETE FROM units");
    select("");
    // A stale count from some earlier book; the 0 expected below shows that opening the screen
    // writes the count even when there are no rows.
    C::TOTAL_UNITS = 7;
    open(C::SCENE_AUDIOGUIDE);
    EXPECT_TRUE(active("unitRow").empty());
    EXPECT_EQ(C::TOTAL_UNITS, 0);
    // The bottom bar must go on working under an empty list.
    tap("buttonCamera");
    m_engine->step();
    EXPECT_EQ(open_screen(), C::SCENE_CAMERA);
}
