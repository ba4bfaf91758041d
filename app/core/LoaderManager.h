#pragma once
// The start-up loader: the first screen. It loads the library screen in the background behind
// a progress bar and runs the database bootstrap in the middle of that load, so the first
// copy of the shipped content happens behind a moving bar. A failed bootstrap is shown in the
// status label and the library screen still opens: the loader never waits for ever.
//
// The bootstrap itself belongs to the store, which sits above the core: the program hands it
// in when it registers the screen, so the loader never reaches up to the store.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "engine/engine.h"

// The database bootstrap as the loader runs it. Every member must be set.
struct LoaderBootstrap {
    // Installs or refreshes the data folder, or says why it could not. Runs on a worker
    // thread while the frames go on: it may use the store and the settings, which the main
    // thread leaves alone until it ends (the library's activation waits), never the engine.
    std::function<base::Result<void>()> install;
    // How much of the install has been done, 0 to 1; read on the main thread while it runs.
    std::function<float()> progress;
    // A notice for the user that a successful install left (a damaged database replaced),
    // handed out once; read on the main thread after the install.
    std::function<std::optional<std::string>()> take_notice;
};

class LoaderManager final : public engine::ScreenController {
public:
    static constexpr const char* SCREEN = "LoaderScene";
    // How long a failure message or notice stays readable before the library screen covers it.
    static constexpr double FAILURE_HOLD_S = 3.0;

    explicit LoaderManager(LoaderBootstrap bootstrap);
    void start() override;

    engine::Element* contentLoadingProgress = nullptr;
    engine::Element* contentLoadingText = nullptr;

    std::shared_ptr<engine::ScreenLoad> op;
    bool datasetup = false;
    float progresscounter = 0;
    float progincrement = 0.1f;

private:
    engine::Task<> loading();
    LoaderBootstrap m_bootstrap;
    void set_status(const std::string& text);
};
