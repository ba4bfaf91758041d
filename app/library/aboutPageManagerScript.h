#pragma once
// The library screen "AboutScene". For now it only finishes the start-up: when the loader did
// not run the database bootstrap, it shows "Preparing Books...Please wait" while it runs.
#include "engine/engine.h"

class aboutPageManagerScript final : public engine::ScreenController {
public:
    void start() override;

    engine::Element* loadingPanelObj = nullptr;
    engine::Element* loadingText = nullptr;

private:
    engine::Task checkForSavedItemAndReload();
};
