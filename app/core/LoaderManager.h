#pragma once
// The start-up loader: the first screen. It loads the library screen in the background behind
// a progress bar and runs the database bootstrap in the middle of that load, so the first
// copy of the shipped content happens behind a moving bar. A failed bootstrap is shown in the
// status label and the library screen still opens: the loader never waits for ever.
#include <memory>

#include "engine/engine.h"

class LoaderManager final : public engine::ScreenController {
public:
    static constexpr const char* SCREEN = "LoaderScene";
    // How long a failure message or notice stays readable before the library screen covers it.
    static constexpr double FAILURE_HOLD_S = 3.0;

    void start() override;

    engine::Element* contentLoadingProgress = nullptr;
    engine::Element* contentLoadingText = nullptr;

    std::shared_ptr<engine::ScreenLoad> op;
    bool datasetup = false;
    float progresscounter = 0;
    float progincrement = 0.1f;

private:
    engine::Task<> loading();
    void set_status(const std::string& text);
};
