#pragma once
// Executes a draw list on an SDL renderer, scaled into a viewport: the one drawing code of the
// window and offscreen backends. Keeps a texture per image (uploaded again when the image's
// version changes) and per text run (dropped when unused for a while), and the fonts per size.
// Main thread only: it draws through the backend's renderer, which SDL ties to that thread.
#include <SDL.h>
#include <SDL_ttf.h>

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "engine/draw.h"
#include "engine/image.h"
#include "engine/sdl/backends.h"

namespace engine::sdl {

// Where the screens go in the renderer's output: `scale` output pixels per screen pixel, the
// top left at `offset`.
struct Viewport {
    float scale = 1;
    Vec2 offset;
    // The largest viewport of the screens' aspect that fits the output, centred.
    static Viewport fit(int output_w, int output_h);
    Vec2 to_screen(Vec2 output) const {
        return {(output.x - offset.x) / scale, (output.y - offset.y) / scale};
    }
};

class Canvas {
public:
    // Throws std::runtime_error when a font is missing.
    Canvas(SDL_Renderer* renderer, const FontFiles& fonts);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Clears the whole output (the bands beside the screens too) and draws the list.
    void draw(const DrawList& list, Images& images, const Viewport& view);

    // Metrics at the screens' own size, the same for every window size.
    float text_width(Font font, float size, std::string_view text);
    float line_height(Font font, float size);

private:
    struct Text {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
        std::uint64_t used = 0;
    };
    struct Picture {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
        std::uint64_t version = 0;
        bool opaque = false;  // every pixel: then it is copied, not blended
        std::uint64_t used = 0;
    };
    // The steps of draw: the letterbox bands and background, then one command of each kind.
    void clear(const DrawList& list, const Viewport& view);
    void draw_rect(const DrawCommand& c, const Viewport& view);
    void draw_image(const DrawCommand& c, Images& images, const Viewport& view);
    void draw_text(const DrawCommand& c, const Viewport& view);
    void draw_quad(const DrawCommand& c, Images& images, const Viewport& view);
    TTF_Font* font(Font font, float size);
    SDL_Texture* picture(ImageId id, Images& images, int* w, int* h);
    const Text* text(Font font, int px, Color color, const std::string& run);
    void set_clip(const Rect& clip, const Viewport& view);
    void fill(const SDL_FRect& r, SDL_Color c);
    void fill_rounded(const SDL_FRect& r, float radius, SDL_Color c);
    // A corner of a rounded rectangle, drawn once per radius, colour and corner.
    SDL_Texture* corner(int radius, SDL_Color c, int which);
    void drop_unused_text();
    void drop_dropped_pictures(const Images& images);

    SDL_Renderer* m_renderer;
    FontFiles m_font_files;
    std::map<std::pair<Font, int>, TTF_Font*> m_fonts;
    std::unordered_map<std::string, Text> m_texts;
    std::unordered_map<ImageId, Picture> m_pictures;
    std::unordered_map<std::uint64_t, SDL_Texture*> m_corners;
    std::uint64_t m_frame = 0;
};

}  // namespace engine::sdl
