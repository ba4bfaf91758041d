#include "engine/sdl/backends.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sdl/canvas.h"
#include "engine/sdl/picture_codec.h"
#include "engine/sdl/sdl_audio.h"

extern char** environ;

namespace engine::sdl {
namespace {

// One wheel notch scrolls about half a list row.
constexpr float kWheelStep = 80;

std::string sdl_error(const char* what) {
    return std::string(what) + ": " + SDL_GetError();
}

// What the window and offscreen backends share: the canvas, its text metrics and sound.
class SdlBackend : public Backend {
public:
    // Measuring needs m_canvas, which both derived constructors fill or else throw.
    float text_width(Font font, float size, std::string_view text) override {
        return m_canvas->text_width(font, size, text);
    }
    float line_height(Font font, float size) override { return m_canvas->line_height(font, size); }
    PictureDecoder picture_decoder() override { return decode_image; }
    std::unique_ptr<AudioDevice> make_audio_device() override {
        return m_sound ? SdlAudio::open() : std::make_unique<RecordingAudio>();
    }
    CaptureOffer make_audio_capture() override {
        return m_sound ? SdlCapture::offer() : CaptureOffer{nullptr, "sound is off"};
    }

protected:
    // Base constructors run first, so this hint is set before WindowBackend starts SDL's video and
    // event handling.
    explicit SdlBackend(bool sound) : m_sound(sound) {
        // The end signals are the engine's (engine/signals.h): SDL would turn them into a quit
        // event that only a window reads, and an offscreen run would never end.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    }
    // The renderer's output as a picture: the frame last drawn.
    static base::Result<void> write_output(SDL_Renderer* r, const SDL_Rect* area,
                                           const std::string& png_path) {
        int w = area->w, h = area->h;
        // Four bytes a pixel, rows packed without padding: 450 x 800 takes 1,440,000 bytes. The
        // factors are widened first, so the product is not computed in int.
        PixelImage img{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h) * 4)};
        if (SDL_RenderReadPixels(r, area, SDL_PIXELFORMAT_RGBA32, img.rgba.data(), w * 4) != 0) {
            return base::Error(sdl_error("Cannot read the frame"));
        }
        if (auto written = encode_png(img, png_path); !written) {
            return base::Error("Cannot write " + png_path + " : " + written.error());
        }
        return base::ok();
    }

    // Made by the derived constructor once its renderer exists, and reset by the derived
    // destructor before that renderer goes. Left to this class, it would be destroyed after the
    // renderer.
    std::unique_ptr<Canvas> m_canvas;
    bool m_sound;
};

class OffscreenBackend final : public SdlBackend {
public:
    explicit OffscreenBackend(const Options& o) : SdlBackend(o.sound) {
        m_surface = SDL_CreateRGBSurfaceWithFormat(
            0, static_cast<int>(kScreenSize.x), static_cast<int>(kScreenSize.y), 32, SDL_PIXELFORMAT_RGBA32);
        // A null surface skips the renderer, so the one check below covers both failures;
        // SDL_FreeSurface accepts the null.
        m_renderer = m_surface ? SDL_CreateSoftwareRenderer(m_surface) : nullptr;
        if (!m_renderer) {
            SDL_FreeSurface(m_surface);
            throw std::runtime_error(sdl_error("cannot make the offscreen image"));
        }
        try {
            m_canvas = std::make_unique<Canvas>(m_renderer, o.fonts);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the renderer
            // and surface are released here.
            SDL_DestroyRenderer(m_renderer);
            SDL_FreeSurface(m_surface);
            throw;
        }
    }
    ~OffscreenBackend() override {
        m_canvas.reset();
        SDL_DestroyRenderer(m_renderer);
        SDL_FreeSurface(m_surface);
    }
    void render(Engine& engine) override {
        m_canvas->draw(engine.draw_list(), engine.images(), Viewport{});
        SDL_RenderPresent(m_renderer);
    }
    base::Result<void> screenshot(const std::string& png_path) override {
        SDL_Rect all{0, 0, m_surface->w, m_surface->h};
        return write_output(m_renderer, &all, png_path);
    }

private:
    SDL_Surface* m_surface = nullptr;
    SDL_Renderer* m_renderer = nullptr;
};

class WindowBackend final : public SdlBackend {
public:
    explicit WindowBackend(const Options& o) : SdlBackend(o.sound) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            throw std::runtime_error(sdl_error("no display"));
        }
        // The screens keep the display awake only while they ask to (SDL would always).
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // Touches arrive as touches; the mouse events SDL would make of them too are not wanted.
        SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
        m_window =
            SDL_CreateWindow("Kavuni Books", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.window_width,
                             o.window_height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (m_window) {
            m_renderer =
                SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (!m_renderer) {  // no GPU: the software renderer draws the same
                m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
            }
        }
        if (!m_renderer) {
            // The message is taken before close(), whose SDL calls could replace the error text.
            std::string why = sdl_error("cannot open a window");
            close();
            throw std::runtime_error(why);
        }
        try {
            m_canvas = std::make_unique<Canvas>(m_renderer, o.fonts);
        } catch (...) {
            close();
            throw;
        }
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(m_renderer, &info);
        log::write(std::string("Window drawn by SDL's ") + (info.name ? info.name : "?") + " renderer");
        SDL_SetWindowMinimumSize(m_window, 180, 320);
        // SDL starts with text input on; it is on only while a text field has the focus.
        SDL_StopTextInput();
        SDL_EnableScreenSaver();
    }
    ~WindowBackend() override {
        m_canvas.reset();
        close();
    }

    void poll_input(Engine& engine) override;
    void render(Engine& engine) override {
        draw(engine);
        SDL_RenderPresent(m_renderer);
        // Kept for screenshot(), which gets no engine but has to draw again; the engine must still
        // be alive then.
        m_engine = &engine;
    }
    base::Result<void> screenshot(const std::string& png_path) override {
        if (!m_engine) {
            return base::Error("no frame drawn yet");
        }
        // The back buffer holds nothing certain after a present: draw the frame again and
        // read it before it is shown.
        draw(*m_engine);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(m_renderer, &w, &h);
        // The picture leaves out the bands beside the screens. If the output is 1000 pixels wide
        // and the scaled screens take 450, offset.x is 275 and the area runs from 275 to 725.
        Viewport v = Viewport::fit(w, h);
        SDL_Rect area{static_cast<int>(v.offset.x), static_cast<int>(v.offset.y),
                      static_cast<int>(std::lround(kScreenSize.x * v.scale)),
                      static_cast<int>(std::lround(kScreenSize.y * v.scale))};
        auto written = write_output(m_renderer, &area, png_path);
        SDL_RenderPresent(m_renderer);
        return written;
    }
    bool quit_requested() const override { return m_quit; }
    void set_screen_sleep(bool allowed) override {
        if (allowed) {
            SDL_EnableScreenSaver();
        } else {
            SDL_DisableScreenSaver();
        }
    }
    bool open_url(const std::string& url) override;
    void set_text_input(bool on) override {
        if (on) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }

private:
    // The steps of poll_input: each kind of SDL event posted as the engine's input.
    void post_size(Engine& engine);
    void post_mouse(Engine& engine, const SDL_Event& e);
    void post_finger(Engine& engine, Uint32 type, const SDL_TouchFingerEvent& f);
    void post_key(Engine& engine, const SDL_Keysym& keysym);

    void draw(Engine& engine) {
        // The size is asked anew at each draw, so a resized window is fitted without a stored size
        // to keep up to date.
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(m_renderer, &w, &h);
        m_canvas->draw(engine.draw_list(), engine.images(), Viewport::fit(w, h));
    }
    // Undoes construction from any stage after the video start: missing handles are skipped, while
    // the subsystem is released regardless, to balance SDL_InitSubSystem. The canvas must be gone
    // by now.
    void close() {
        if (m_renderer) {
            SDL_DestroyRenderer(m_renderer);
        }
        if (m_window) {
            SDL_DestroyWindow(m_window);
        }
        m_renderer = nullptr;
        m_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Window coordinates (SDL's, not always pixels on HiDPI) to screen pixels.
    Vec2 to_screen(float x, float y) const {
        // On HiDPI a 450-point window can have a 900-pixel output: rx is then 2, and x = 100
        // becomes output pixel 200 before the viewport maps it to the screens. A window size of 0
        // gives a ratio of 1 instead of a division by zero.
        int ww = 0, wh = 0, ow = 0, oh = 0;
        SDL_GetWindowSize(m_window, &ww, &wh);
        SDL_GetRendererOutputSize(m_renderer, &ow, &oh);
        float rx = ww > 0 ? static_cast<float>(ow) / static_cast<float>(ww) : 1;
        float ry = wh > 0 ? static_cast<float>(oh) / static_cast<float>(wh) : 1;
        return Viewport::fit(ow, oh).to_screen({x * rx, y * ry});
    }
    // A movement must not pick up the viewport's offset: mapping the origin too and subtracting it
    // leaves the scaling alone. With rx = 2 and a view scale of 0.5, dx = 10 is 20 output pixels
    // and 40 screen pixels.
    Vec2 window_points(float dx, float dy) const {
        Vec2 a = to_screen(0, 0), b = to_screen(dx, dy);
        return {b.x - a.x, b.y - a.y};
    }

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    Engine* m_engine = nullptr;
    SDL_FingerID m_finger = -1;  // the touch that acts as the pointer
    bool m_quit = false;
    bool m_size_posted = false;  // the first frame tells the engine the window's size
};

// The keys the engine knows, by SDL's key code; a table, not a decision.
std::optional<Key> key_of(SDL_Keycode code) {
    switch (code) {
        case SDLK_ESCAPE:
        case SDLK_AC_BACK:
            return Key::Back;
        case SDLK_UP:
            return Key::Up;
        case SDLK_DOWN:
            return Key::Down;
        case SDLK_PAGEUP:
            return Key::PageUp;
        case SDLK_PAGEDOWN:
            return Key::PageDown;
        case SDLK_HOME:
            return Key::Home;
        case SDLK_END:
            return Key::End;
        case SDLK_BACKSPACE:
            return Key::Backspace;
        case SDLK_DELETE:
            return Key::Delete;
        case SDLK_LEFT:
            return Key::Left;
        case SDLK_RIGHT:
            return Key::Right;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return Key::Enter;
        default:
            return std::nullopt;
    }
}

void WindowBackend::poll_input(Engine& engine) {
    if (!m_size_posted) {
        post_size(engine);
        m_size_posted = true;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                m_quit = true;
                engine.post_input(InputEvent::quit());
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEMOTION:
            case SDL_MOUSEWHEEL:
                post_mouse(engine, e);
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP:
                post_finger(engine, e.type, e.tfinger);
                break;
            case SDL_TEXTINPUT:
                engine.post_input(InputEvent::typed(e.text.text));
                break;
            case SDL_KEYDOWN:
                post_key(engine, e.key.keysym);
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    post_size(engine);
                }
                break;
            default:
                break;
        }
    }
}

void WindowBackend::post_size(Engine& engine) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    engine.post_input(InputEvent::resize({static_cast<float>(w), static_cast<float>(h)}));
}

// The left button and the wheel; a touch that SDL also reports as a mouse is left to the finger.
void WindowBackend::post_mouse(Engine& engine, const SDL_Event& e) {
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID) {
            Vec2 p = to_screen(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
            engine.post_input(e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::press(p) : InputEvent::release(p));
        }
    } else if (e.type == SDL_MOUSEMOTION) {
        if ((e.motion.state & SDL_BUTTON_LMASK) && e.motion.which != SDL_TOUCH_MOUSEID) {
            engine.post_input(InputEvent::drag(
                to_screen(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)),
                window_points(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel))));
        }
    } else {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        float notches = e.wheel.preciseY * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f);
        // Wheel up shows what lies above.
        engine.post_input(InputEvent::wheel(to_screen(static_cast<float>(x), static_cast<float>(y)),
                                            -notches * kWheelStep));
    }
}

void WindowBackend::post_finger(Engine& engine, Uint32 type, const SDL_TouchFingerEvent& f) {
    if (type == SDL_FINGERDOWN && m_finger == -1) {
        m_finger = f.fingerId;
    }
    if (f.fingerId != m_finger) {
        return;  // a second finger is not the pointer
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(m_window, &ww, &wh);
    Vec2 p = to_screen(f.x * static_cast<float>(ww), f.y * static_cast<float>(wh));
    if (type == SDL_FINGERDOWN) {
        engine.post_input(InputEvent::press(p));
    } else if (type == SDL_FINGERMOTION) {
        engine.post_input(
            InputEvent::drag(p, window_points(f.dx * static_cast<float>(ww), f.dy * static_cast<float>(wh))));
    } else {
        engine.post_input(InputEvent::release(p));
        m_finger = -1;
    }
}

void WindowBackend::post_key(Engine& engine, const SDL_Keysym& keysym) {
    if ((keysym.mod & KMOD_CTRL) && keysym.sym == SDLK_v) {
        // A paste arrives as typed text, so it takes the same path and cleaning.
        if (char* clip = SDL_GetClipboardText()) {
            engine.post_input(InputEvent::typed(clip));
            SDL_free(clip);
        }
        return;
    }
    if (auto key = key_of(keysym.sym)) {
        engine.post_input(InputEvent::key_down(*key));
    }
}

// Starts the opener and returns without waiting for it: true means that the process was started,
// not that a page opened. posix_spawnp looks the program up in PATH and returns an error number,
// which is non-zero on failure.
bool WindowBackend::open_url(const std::string& url) {
    // The address is one argument of the opener: no shell ever reads it.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        log::warn("Cannot start xdg-open for " + url);
        return false;
    }
    // Reaped aside, so no finished opener lingers as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace

// An empty variable counts as unset. No connection is tried, so make_window_backend() can still
// throw after this returned true.
bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

std::unique_ptr<Backend> make_window_backend(const Options& options) {
    return std::make_unique<WindowBackend>(options);
}

std::unique_ptr<Backend> make_offscreen_backend(const Options& options) {
    return std::make_unique<OffscreenBackend>(options);
}

}  // namespace engine::sdl
