#pragma once
// The one reset of the app's process-wide state for every app fixture: the shared holders and
// flags of vellixConstants, the content server and probe addresses, the installed version, the
// camera set-up, the folders and the stored settings. A fixture calls it in SetUp with its
// folders and in TearDown with none, so a test meets the state a fresh start of the program
// has and leaves nothing behind for the next test of the same process.
//
// Main thread only, with no engine running: the screens read this state every frame.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace testkit {

struct AppFolders {
    std::filesystem::path data;     // engine::paths().data_dir
    std::filesystem::path package;  // engine::paths().package_dir
    // Where the stored settings are saved; empty keeps them in memory.
    std::filesystem::path settings_file;
};

// Puts every piece of app state back to its value at process start, then installs `folders`.
// A new field of shared state belongs here too, or tests start to see each other.
void reset_app_state(const AppFolders& folders = {});

// The package folder this build made (the program's default, beside it).
std::filesystem::path built_package();

// A screen that opens with its definition and runs no controller of its own: for a test that
// only needs to see that a screen was opened, as an entry of app::ScreenOverrides.
engine::Engine::ControllerFactory stub_screen();

// The active elements named `name` that stay on screen: not those a rebuilt list is about to
// drop this frame, which find_active still returns.
std::vector<engine::Element*> live_elements(const engine::Engine& engine, const std::string& name);

}  // namespace testkit
