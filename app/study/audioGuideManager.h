#pragma once
// The audio guide "AudioGuideScene": the units of the selected book, one row each. In study
// mode a row opens the unit's word cards; opened from the camera's pick-a-unit button
// (isFromCameraScene), the screen is a unit chooser and a row returns to the camera with the
// chosen unit. Main thread only; no tasks.
#include <string>
#include <vector>

#include "app/core/ObjectID.h"
#include "engine/engine.h"

class audioGuideManager final : public engine::ScreenController {
public:
    static constexpr float ROW_WIDTH = 783;
    static constexpr float ROW_HEIGHT = 160;
    static constexpr const char* CHOOSER_TITLE = "Choose a unit";

    void start() override;
    void update() override;

    void showUnitListing();
    void openWordsSceneWithSelectedUnit(const std::string& id);
    void HandleAudioClick();
    void HandleAboutClick();
    void HandleCameraClick();

    engine::Element* buttonCamera = nullptr;
    engine::Element* buttonAbout = nullptr;
    engine::Element* buttonAudioGuide = nullptr;
    engine::Element* cameraImage = nullptr;
    engine::Element* audioImage = nullptr;
    engine::Element* cameraHighted = nullptr;
    engine::Element* cameraNormal = nullptr;
    engine::Element* audioHighted = nullptr;
    engine::Element* audioNormal = nullptr;
    engine::Element* unitListContent = nullptr;
    engine::Element* objBookName = nullptr;
    engine::Element* scrollHandle = nullptr;
    engine::Element* topHeader = nullptr;
    engine::Element* listView = nullptr;  // the scroll view around the list

private:
    std::vector<ObjectID> m_rows;  // one per row, in list order
};
