#pragma once
// The SDL2 backends: a window on the desktop and an offscreen image, drawing the same draw list
// with the same code (SDL's renderer; the offscreen one is its software renderer on a surface),
// text in the packaged fonts (SDL_ttf) and sound through SDL audio. Main thread only.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "build_info.h"
#include "engine/backend.h"

namespace engine::sdl {

// The faces' files. By default where their Debian packages put them (fonts-sil-andika,
// fonts-material-design-icons-iconfont): the app's package depends on those rather than
// carrying copies, so font updates reach it.
struct FontFiles {
    std::filesystem::path text = KAVUNI_FONT_TEXT;
    std::filesystem::path bold = KAVUNI_FONT_BOLD;
    std::filesystem::path icon = KAVUNI_FONT_ICON;
};

struct Options {
    FontFiles fonts;
    // The window's first size: the screens at about half their size, which fits a laptop.
    int window_width = 450;
    int window_height = 800;
    bool sound = true;  // false: a RecordingAudio, as headless
};

// Throws std::runtime_error when there is no display or the fonts cannot be read.
std::unique_ptr<Backend> make_window_backend(const Options& options);
// The frame in an image of the screens' own size; screenshot() writes it. Throws when the
// fonts cannot be read.
std::unique_ptr<Backend> make_offscreen_backend(const Options& options);

// A display to open a window on is there (X11 or Wayland).
bool display_available();

}  // namespace engine::sdl
