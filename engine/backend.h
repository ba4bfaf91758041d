#pragma once
// The seam between the engine and the platform: input in, frames out. The engine makes no
// platform call itself; a window backend (SDL2), an offscreen backend (images) and the null
// backend below sit behind this interface.
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

namespace engine {

class Engine;

struct Backend {
    virtual ~Backend() = default;
    // Delivers the platform's input of this frame (taps reach elements through the engine).
    virtual void poll_input(Engine& /*engine*/) {}
    // Shows the screens as they are at the end of the frame.
    virtual void render(Engine& /*engine*/) {}
    // Writes the last frame as a PNG; false when this backend draws nothing.
    virtual bool screenshot(const std::string& /*png_path*/) { return false; }
    // The user closed the window or asked to quit.
    virtual bool quit_requested() const { return false; }
};

enum class Trace { Off, On };

// No window, no input. With Trace::On it prints each screen it sees open and every change of
// a label's text to `out`, so a headless run shows what a user would have seen.
class NullBackend final : public Backend {
public:
    explicit NullBackend(Trace trace = Trace::Off);
    NullBackend(Trace trace, std::ostream& out);
    void render(Engine& engine) override;

private:
    Trace m_trace;
    std::ostream* m_out;
    std::map<std::string, std::string> m_texts;  // "screen/element" -> last text seen
    std::map<std::string, bool> m_screens;
};

std::unique_ptr<Backend> make_null_backend(Trace trace = Trace::Off);

}  // namespace engine
