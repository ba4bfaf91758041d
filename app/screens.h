#pragma once
// Every screen controller of the app under its screen's name, in one place: the program, the
// app's tests and the benchmarks register the same set, so a test runs the screens the user
// gets. This is also where the loader is handed the store's bootstrap, the one place that may
// see both.
#include <map>
#include <string>

#include "engine/engine.h"

namespace app {

// Entries that take the place of the app's own under the same name (a test's stub screen), or
// add a screen the app does not have.
using ScreenOverrides = std::map<std::string, engine::Engine::ControllerFactory>;

// Registers the loader, library, camera, audio guide and words screens on `engine`, then
// `overrides`. Main thread, before the first screen opens.
void register_screens(engine::Engine& engine, const ScreenOverrides& overrides = {});

}  // namespace app
