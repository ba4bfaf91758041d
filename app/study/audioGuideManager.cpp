/*
 * Lists the units of the selected book and turns a tapped row into the current unit. On start it
 * looks up the screen's elements, binds the buttons and builds the rows from the database; a tap
 * then records the unit in the settings and in vellixConstants, where the selection is shared, and
 * opens the next screen. isFromCameraScene decides both how the header looks and which screen that
 * is. SELECTED_BOOK has to be set before the screen starts, since the list is read through it.
 */
#include "app/study/audioGuideManager.h"

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/study/audio_aids.h"
#include "app/study/study_media.h"
#include "engine/settings.h"

using C = vellixConstants;

void audioGuideManager::start() {
    buttonCamera = &element("buttonCamera");
    buttonAbout = &element("buttonAbout");
    buttonAudioGuide = &element("buttonAudioGuide");
    cameraImage = &element("cameraImage");
    audioImage = &element("audioImage");
    cameraHighted = &element("cameraHighted");
    cameraNormal = &element("cameraNormal");
    audioHighted = &element("audioHighted");
    audioNormal = &element("audioNormal");
    unitListContent = &element("unitListContent");
    objBookName = &element("objBookName");
    scrollHandle = &element("scrollHandle");
    topHeader = &element("topHeader");
    listView = &element("unitListScroll");

    study::bind(*buttonAbout, [this] { HandleAboutClick(); });
    study::bind(*buttonCamera, [this] { HandleCameraClick(); });
    // Screen definitions carry no callbacks, so the screen's own button is bound here.
    study::bind(*buttonAudioGuide, [this] { HandleAudioClick(); });
    // Both calls read the stored speed, so the player and the button's label agree from the start.
    study::restore_speed();
    study::bind_speed_button(element("btnSpeed"));

    scrollHandle->picture->tint = C::UI_COLOR;
    topHeader->picture->tint = C::UI_COLOR_LIGHT;

    // Needs objBookName and unitListContent, so it has to come after the lookups above.
    showUnitListing();

    // The flag is only read here. It stays set until a row is tapped or the audio button is
    // pressed, because the row tap still needs it to choose the screen to open.
    if (C::isFromCameraScene) {
        // Tell the child what the list is for now: a unit to look at with the camera.
        if (engine::Element* title = screen().find("headerTitle")) {
            title->set_text(CHOOSER_TITLE);
        }
        if (engine::Element* icon = screen().find("headerIcon")) {
            icon->set_text(cameraHighted->label ? cameraHighted->label->text : "");
        }
        study::show_icon(*cameraImage, *cameraHighted);
        study::tint_icon(*cameraImage, C::UI_COLOR);
        study::show_icon(*audioImage, *audioNormal);
    } else {
        study::tint_icon(*audioImage, C::UI_COLOR);
    }
}

void audioGuideManager::update() {
    study::follow_scroll(*scrollHandle, *listView);
}

void audioGuideManager::showUnitListing() {
    objBookName->set_text(C::SELECTED_BOOK->name.value_or(""));

    DataService db(C::DATABASE_AR);
    auto units = db.GetUnitsByBookId(C::SELECTED_BOOK->id);
    C::TOTAL_UNITS = static_cast<std::int32_t>(units.size());

    for (const auto& child : unitListContent->children()) {
        child->destroy();
    }
    m_rows.clear();
    m_rows.reserve(units.size());

    // `y` is the top of the next row and `height` the total so far: with three units the rows sit
    // at 0, 160 and 320 and the content ends up 480 high, the length the list needs to hold them
    // all.
    float y = 0;
    float height = 0;
    for (const auto& unit : units) {
        engine::Element& row = screen().instantiate("unitRowTemplate", *unitListContent);
        row.position = {0, y};
        row.size = {ROW_WIDTH, ROW_HEIGHT};
        row.scale = {1, 1};
        height += ROW_HEIGHT;
        unitListContent->size = {ROW_WIDTH, height};

        // The parts of the row are used without a null check, so unitRowTemplate must keep
        // elements with these names.
        engine::Element& tap = *row.find("btnCellTap");
        engine::Element& number = *row.find("txtUnitNumber");
        engine::Element& native = *row.find("txtNativeText");
        m_rows.push_back({.objID = unit->id.value_or(""), .currentObj = &row});
        number.set_text(unit->num.value_or(""));
        native.set_text(unit->kv_name.value_or(""));
        row.find("txtEnglishText")->set_text(unit->eng_name.value_or(""));
        number.label->color = C::UI_COLOR_DARK;
        native.label->color = C::UI_COLOR_DARK;
        row.find("imgSeperatorLine")->picture->tint = C::UI_COLOR_LIGHT;

        // The handler holds its own copy of the id, as a reference into m_rows would dangle once
        // the list is rebuilt and m_rows cleared.
        study::bind(tap, [this, id = m_rows.back().objID] { openWordsSceneWithSelectedUnit(id); });
        y += ROW_HEIGHT;  // rows run down the screen
    }
}

void audioGuideManager::openWordsSceneWithSelectedUnit(const std::string& id) {
    engine::settings().set_string(C::SELECTED_UNITID_KEY, id);
    // An id that is not a number leaves no index to step from; the choice still counts.
    C::CURRENT_UNIT_INDEX = study::parse_unit_index(id).value_or(-1);

    DataService db(C::DATABASE_AR);
    // The lookup takes the book's id as well, since a unit id is unique only within its book.
    for (const auto& unit : db.getUnitExist(id, C::SELECTED_BOOK->id)) {
        C::SELECTED_UNITS = unit;
    }

    engine::Engine& engine = engine::Engine::current();
    // Cleared before leaving, so that the choice serves one trip to the camera and the next visit
    // to this list opens word cards again.
    if (C::isFromCameraScene) {
        C::isFromCameraScene = false;
        engine.open_screen(C::SCENE_CAMERA);
    } else {
        engine.open_screen(C::SCENE_AUDIOWORD);
    }
}

// Switches the screen to study mode: with the flag cleared, a later row tap leads to the word
// cards. If a unit with an id is already selected, its cards open straight away; otherwise the
// child stays on the list to pick one.
void audioGuideManager::HandleAudioClick() {
    C::isFromCameraScene = false;
    study::show_icon(*cameraImage, *cameraNormal);
    study::show_icon(*audioImage, *audioHighted);
    study::tint_icon(*audioImage, C::UI_COLOR);
    if (C::SELECTED_UNITS->id) {
        engine::Engine::current().open_screen(C::SCENE_AUDIOWORD);
    }
}

void audioGuideManager::HandleAboutClick() {
    study::leave_for(C::SCENE_ABOUT);
}

void audioGuideManager::HandleCameraClick() {
    study::leave_for(C::SCENE_CAMERA);
}
