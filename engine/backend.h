#pragma once
// The seam between the engine and the platform: input in, frames, sound and a few platform
// services out. The engine makes no platform call itself: it hit-tests, scrolls, lays out text
// and builds the draw list; a backend turns platform events into InputEvents, executes the
// draw list, measures text with its fonts and plays audio. The window backend (SDL2), the
// offscreen backend (an image) and the null backend below sit behind this interface.
// Main thread only: the frame loop calls it. What it hands out for other threads says so
// itself: the picture decoder runs on the decoding pool and must be safe on any thread.
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/audio.h"
#include "engine/element.h"
#include "engine/image.h"

namespace engine {

class Engine;

struct Backend {
    virtual ~Backend() = default;
    // Posts the platform's input of this frame with Engine::post_input.
    virtual void poll_input(Engine& /*engine*/) {}
    // Shows the frame: engine.draw_list() as it is at the end of the frame.
    virtual void render(Engine& /*engine*/) {}
    // Writes the last frame as a PNG; fails when this backend draws nothing or the file cannot
    // be written.
    virtual base::Result<void> screenshot(const std::string& /*png_path*/) {
        return base::Error("this backend cannot take screenshots (use --offscreen or a window)");
    }
    // The user closed the window or asked to quit.
    virtual bool quit_requested() const { return false; }

    // Text metrics in screen pixels, for laying out labels. Without fonts (headless) an
    // estimate of the reading face: half the size per character, lines of 1.25 times the size.
    virtual float text_width(Font font, float size, std::string_view text);
    virtual float line_height(Font font, float size);

    // The audio output; the engine asks once. Headless: a RecordingAudio.
    virtual std::unique_ptr<AudioDevice> make_audio_device();
    // The microphone; the engine asks once. Headless: none.
    virtual CaptureOffer make_audio_capture() { return {nullptr, "this backend has no sound input"}; }
    // How file pictures become pixels; the engine asks once. Without one (empty) every file
    // picture counts as one that does not decode.
    virtual PictureDecoder picture_decoder() { return {}; }
    // Whether the display may dim and sleep while the app shows.
    virtual void set_screen_sleep(bool /*allowed*/) {}
    // A text field has (or lost) the focus: the platform's text input (and its on-screen
    // keyboard, where there is one) is on while one has it.
    virtual void set_text_input(bool /*on*/) {}
    // Opens an http(s) address in the system browser; false when it could not be started.
    virtual bool open_url(const std::string& /*url*/) { return false; }
};

enum class Trace { Off, On };

// No window, no input. With Trace::On it prints each screen it sees open and every change of
// a label's text to `out` (icons' glyphs aside), so a headless run shows what a user would have
// seen. It decodes pictures with the decoder its set-up hands in (the app's and the tests' is
// SDL_image's, engine/sdl/picture_codec.h), or with none.
class NullBackend final : public Backend {
public:
    explicit NullBackend(Trace trace = Trace::Off, PictureDecoder decoder = {});
    NullBackend(Trace trace, std::ostream& out, PictureDecoder decoder = {});
    void render(Engine& engine) override;
    bool open_url(const std::string& url) override;
    PictureDecoder picture_decoder() override { return m_decoder; }

private:
    Trace m_trace;
    std::ostream* m_out;
    PictureDecoder m_decoder;
    std::map<std::string, std::string> m_texts;  // "screen/element" -> last text seen
    std::map<std::string, bool> m_screens;
};

std::unique_ptr<Backend> make_null_backend(Trace trace = Trace::Off, PictureDecoder decoder = {});

}  // namespace engine
