#pragma once
// Golden images of the app's screens: the offscreen backend the screens are drawn with in
// tests, and the comparison of an engine's current frame with a picture kept in a tests/golden/
// folder beside the screen's code. With KAVUNI_UPDATE_GOLDEN=1 in the environment the frame
// replaces the picture instead: look at every one before you commit it.
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace testkit {

// The offscreen backend with the package's fonts and no sound.
std::unique_ptr<engine::Backend> offscreen_backend();

// Empty when the engine's last frame matches `golden` (or was written to it); otherwise what
// differs and where the actual and difference pictures went.
std::string check_frame(engine::Engine& engine, const std::filesystem::path& golden);

}  // namespace testkit
