/*
 * Turns a draw list into SDL renderer calls, one frame per call of draw. Each command runs under
 * its own clip, and its geometry goes through the viewport from screen units to output pixels.
 * Fonts, text runs, pictures and rounded corners are made on first use and kept in maps. Drawing
 * stamps text and picture entries with the frame counter, and the sweeps at the end of the frame
 * read those stamps, so they must run after the commands. Fonts and corners stay until the canvas
 * is destroyed. Blend and modulation state lives in the renderer and the shared textures, so
 * drawing steps set what they depend on.
 */
#include "engine/sdl/canvas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace engine::sdl {
namespace {

// The bands beside the screens when the window's shape differs from theirs.
constexpr SDL_Color kLetterbox{32, 32, 36, 255};
// A text run not drawn for this many frames gives its texture back (a list scrolled away).
constexpr std::uint64_t kTextKeepFrames = 300;
// The format SDL's renderers draw fastest from (and the offscreen surface's).
constexpr Uint32 kTextureFormat = SDL_PIXELFORMAT_ARGB8888;

const std::filesystem::path& font_file(const FontFiles& files, Font f) {
    switch (f) {
        case Font::Text:
            return files.text;
        case Font::Bold:
            return files.bold;
        case Font::Icon:
            return files.icon;
    }
    // Reached only by a value outside the enumerators above.
    return files.text;
}

SDL_Color sdl(Color c) {
    return {c.r, c.g, c.b, c.a};
}

// Sizes become whole pixels, at least 1: 15.5 gives 16 and 0.3 gives 1. Sizes that round alike
// share one loaded face.
int pixels(float size) {
    return std::max(1, static_cast<int>(std::lround(size)));
}

}  // namespace

// The smaller of the two ratios wins, so the screens fit both ways, and half of what is left over
// becomes the offset, rounded so that the picture starts on a whole pixel. If kScreenSize were
// 1000 x 500, an output of 1000 x 700 would give min(1, 1.4) = 1 and an offset of (0, 100). Both
// sizes must be above zero, because to_screen divides by the scale.
Viewport Viewport::fit(int output_w, int output_h) {
    float scale =
        std::min(static_cast<float>(output_w) / kScreenSize.x, static_cast<float>(output_h) / kScreenSize.y);
    return {scale,
            {std::round((static_cast<float>(output_w) - kScreenSize.x * scale) / 2),
             std::round((static_cast<float>(output_h) - kScreenSize.y * scale) / 2)}};
}

// Loads each face once at 16 pixels, so a missing file shows up here and not as absent text later.
// The renderer is borrowed, not owned.
Canvas::Canvas(SDL_Renderer* renderer, const FontFiles& fonts) : m_renderer(renderer), m_font_files(fonts) {
    if (TTF_Init() != 0) {
        throw std::runtime_error(std::string("cannot start the font renderer: ") + TTF_GetError());
    }
    for (Font f : {Font::Text, Font::Bold, Font::Icon}) {
        if (!font(f, 16)) {
            // A constructor that throws gets no destructor call, so the faces already opened and
            // the font library are released by hand.
            for (auto& [key, loaded] : m_fonts) {
                TTF_CloseFont(loaded);
            }
            TTF_Quit();
            throw std::runtime_error("cannot read the font " + font_file(fonts, f).string() + ": " +
                                     TTF_GetError());
        }
    }
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
}

// Must run while the renderer still exists, since the textures belong to it. Faces are closed
// before TTF_Quit, which ends the library they depend on.
Canvas::~Canvas() {
    for (auto& [key, t] : m_texts) {
        SDL_DestroyTexture(t.texture);
    }
    for (auto& [key, p] : m_pictures) {
        SDL_DestroyTexture(p.texture);
    }
    for (auto& [key, t] : m_corners) {
        SDL_DestroyTexture(t);
    }
    for (auto& [key, f] : m_fonts) {
        TTF_CloseFont(f);
    }
    TTF_Quit();
}

// The canvas owns the returned face; callers must not close it. Null means the file could not be
// opened. That is not remembered, so m_fonts holds only usable faces and the next call tries
// again.
TTF_Font* Canvas::font(Font f, float size) {
    auto key = std::make_pair(f, pixels(size));
    if (auto it = m_fonts.find(key); it != m_fonts.end()) {
        return it->second;
    }
    TTF_Font* loaded = TTF_OpenFont(font_file(m_font_files, f).c_str(), key.second);
    if (loaded) {
        // Light hinting keeps letter shapes true to the face at every size.
        TTF_SetFontHinting(loaded, TTF_HINTING_LIGHT);
        m_fonts.emplace(key, loaded);
    }
    return loaded;
}

// Measures at the unscaled size, while draw_text rasterises at the scaled and rounded one, so the
// two can differ slightly: size 15 at scale 1.5 is drawn at 23 pixels, not 22.5. The run is copied
// because a string_view need not end in the zero that SDL_ttf looks for. An empty run or a failure
// measures 0.
float Canvas::text_width(Font f, float size, std::string_view run) {
    TTF_Font* face = font(f, size);
    int w = 0, h = 0;
    if (!face || run.empty() || TTF_SizeUTF8(face, std::string(run).c_str(), &w, &h) != 0) {
        return 0;
    }
    return static_cast<float>(w);
}

float Canvas::line_height(Font f, float size) {
    TTF_Font* face = font(f, size);
    // Without a face the layout still gets a plausible height: 25 for size 20.
    return face ? static_cast<float>(TTF_FontLineSkip(face)) : size * 1.25f;
}

const Canvas::Text* Canvas::text(Font f, int px, Color color, const std::string& run) {
    // Rendered in its own colour: blending it then needs no colour modulation, which the
    // software renderer does pixel by pixel in plain code.
    std::string key = std::to_string(static_cast<int>(f)) + "/" + std::to_string(px) + "/" +
                      std::to_string(color.r) + "," + std::to_string(color.g) + "," +
                      std::to_string(color.b) + "/" + run;
    // The key leaves out alpha, so runs that differ only in opacity share a texture and draw_text
    // sets the opacity. The run comes last, after purely numeric fields, so a slash inside it
    // cannot make two keys collide.
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        TTF_Font* face = font(f, static_cast<float>(px));
        SDL_Surface* s =
            face ? TTF_RenderUTF8_Blended(face, run.c_str(), SDL_Color{color.r, color.g, color.b, 255})
                 : nullptr;
        // Failures are not cached; the run is tried again the next time it is drawn.
        if (!s) {
            return nullptr;
        }
        Text t{SDL_CreateTextureFromSurface(m_renderer, s), s->w, s->h, 0};
        SDL_FreeSurface(s);
        if (!t.texture) {
            return nullptr;
        }
        SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
        it = m_texts.emplace(std::move(key), t).first;
    }
    // Spares the entry from drop_unused_text. The returned pointer survives later insertions,
    // because an unordered_map does not move its elements when it rehashes, but not the entry's
    // removal.
    it->second.used = m_frame;
    return &it->second;
}

// Returns the picture's texture, uploading the pixels only when there is no texture yet or the
// version has changed. On null, nothing can be drawn and `w` and `h` are left unset.
SDL_Texture* Canvas::picture(ImageId id, Images& images, int* w, int* h) {
    std::uint64_t version = images.version(id);
    if (auto it = m_pictures.find(id);
        it != m_pictures.end() && it->second.texture && it->second.version == version) {
        it->second.used = m_frame;
        images.ready(id);  // drawn now, for the memory bound
        *w = it->second.w;
        *h = it->second.h;
        return it->second.texture;
    }
    const PixelImage* px = images.pixels(id);
    if (!px) {
        return nullptr;
    }
    Picture& p = m_pictures[id];
    p.used = m_frame;
    if (!p.texture || p.version != version) {
        // A new version of the same size reuses the texture and only rewrites its pixels. The
        // first upload also comes through here, with a null texture.
        if (!p.texture || p.w != px->width || p.h != px->height) {
            SDL_DestroyTexture(p.texture);
            p.texture = SDL_CreateTexture(m_renderer, kTextureFormat, SDL_TEXTUREACCESS_STREAMING, px->width,
                                          px->height);
            if (!p.texture) {
                // The old texture is already destroyed, so the entry goes too and none stays
                // behind with a null texture.
                m_pictures.erase(id);
                return nullptr;
            }
            SDL_SetTextureBlendMode(p.texture, SDL_BLENDMODE_BLEND);
            SDL_SetTextureScaleMode(p.texture, SDL_ScaleModeLinear);
            p.w = px->width;
            p.h = px->height;
        }
        void* pixels_out = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(p.texture, nullptr, &pixels_out, &pitch) == 0) {
            // The source rows are packed at 4 bytes a pixel, but the locked texture's rows may be
            // longer, so SDL's own pitch is passed on.
            SDL_ConvertPixels(px->width, px->height, SDL_PIXELFORMAT_RGBA32, px->rgba.data(), px->width * 4,
                              kTextureFormat, pixels_out, pitch);
            SDL_UnlockTexture(p.texture);
        }
        // Looks at each fourth byte, the alpha, and stops at the first that is not 255. This has
        // to come before hand_over, while the pixels are still there to read.
        p.opaque = true;
        for (size_t i = 3; i < px->rgba.size() && p.opaque; i += 4) {
            p.opaque = px->rgba[i] == 255;
        }
        p.version = version;
        images.hand_over(id);  // the texture is this picture's one copy from now on
    }
    *w = p.w;
    *h = p.h;
    return p.texture;
}

// Rounds outwards, so a pixel the clip covers only partly is still drawn. The far edges are
// rounded themselves, not the size: at scale 1 without offset, x 0.5 and width 1 span 0.5 to 1.5,
// which becomes 0 to 2.
void Canvas::set_clip(const Rect& clip, const Viewport& view) {
    int left = static_cast<int>(std::floor(clip.x * view.scale + view.offset.x));
    int top = static_cast<int>(std::floor(clip.y * view.scale + view.offset.y));
    int right = static_cast<int>(std::ceil((clip.x + clip.w) * view.scale + view.offset.x));
    int bottom = static_cast<int>(std::ceil((clip.y + clip.h) * view.scale + view.offset.y));
    SDL_Rect r{left, top, right - left, bottom - top};
    SDL_RenderSetClipRect(m_renderer, &r);
}

void Canvas::fill(const SDL_FRect& r, SDL_Color c) {
    if (r.w <= 0 || r.h <= 0) {
        return;  // SDL would draw an empty rectangle as a line
    }
    // The software renderer blends ten times slower than it copies: opaque colour is copied.
    SDL_SetRenderDrawBlendMode(m_renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(m_renderer, c.r, c.g, c.b, c.a);
    SDL_RenderFillRectF(m_renderer, &r);
}

SDL_Texture* Canvas::corner(int radius, SDL_Color c, int which) {
    // Each input has its own bits: alpha 0 to 7, blue from 8, green from 16, red from 24, `which`
    // in 32 and 33, the radius above. Different corners therefore never share a key, as long as
    // `which` stays below 4.
    std::uint64_t key = (static_cast<std::uint64_t>(radius) << 34) |
                        (static_cast<std::uint64_t>(which) << 32) | (static_cast<std::uint64_t>(c.r) << 24) |
                        (static_cast<std::uint64_t>(c.g) << 16) | (static_cast<std::uint64_t>(c.b) << 8) |
                        c.a;
    if (auto it = m_corners.find(key); it != m_corners.end()) {
        return it->second;
    }
    // A quarter disc in the colour, its edge smoothed by the share of each pixel it covers
    // (sampled 4 x 4). `which`: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
    std::vector<Uint32> px(static_cast<size_t>(radius) * static_cast<size_t>(radius));
    const float r = static_cast<float>(radius);
    for (int y = 0; y < radius; ++y) {
        for (int x = 0; x < radius; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // The disc's centre is the tile's inner corner (r, r). The samples sit at
                    // 0.125, 0.375, 0.625 and 0.875 of the pixel.
                    float dx = r - (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4);
                    float dy = r - (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4);
                    inside += dx * dx + dy * dy <= r * r;
                }
            }
            // The shape is always computed as a top left corner and mirrored when stored: with
            // radius 8 and `which` 1, column 0 lands in column 7.
            int ox = which == 1 || which == 2 ? radius - 1 - x : x;
            int oy = which >= 2 ? radius - 1 - y : y;
            // All 16 samples inside keep the full alpha; 8 of 16 turn 255 into 127.
            auto alpha = static_cast<Uint32>(c.a * inside / 16);
            px[static_cast<size_t>(oy) * static_cast<size_t>(radius) + static_cast<size_t>(ox)] =
                (alpha << 24) | (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | c.b;
        }
    }
    SDL_Texture* t =
        SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, radius, radius);
    if (t) {
        SDL_UpdateTexture(t, nullptr, px.data(), radius * 4);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    }
    // A null is stored as well, so a failed creation is not repeated; fill_rounded skips such a
    // corner.
    m_corners.emplace(key, t);
    return t;
}

void Canvas::fill_rounded(const SDL_FRect& r, float radius, SDL_Color c) {
    // Whole pixels, so that the corners meet the straight parts without a seam.
    SDL_Rect box{static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.w)), static_cast<int>(std::lround(r.h))};
    // At most half of the shorter side, so opposite corners cannot overlap: radius 8 in a 20 x 10
    // box becomes 5.
    int rad = std::min({static_cast<int>(std::lround(radius)), box.w / 2, box.h / 2});
    if (rad <= 0) {
        fill(r, c);
        return;
    }
    auto f = [](int x, int y, int w, int h) {
        return SDL_FRect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                         static_cast<float>(h)};
    };
    // Three rectangles that do not overlap (so a translucent colour is even) and a drawn
    // corner in each corner: small copies, where triangles would be rasterised line by line.
    fill(f(box.x + rad, box.y, box.w - 2 * rad, box.h), c);
    // The side strips cover only the height between the corners. When the radius is half the
    // height they are empty, and fill skips them.
    fill(f(box.x, box.y + rad, rad, box.h - 2 * rad), c);
    fill(f(box.x + box.w - rad, box.y + rad, rad, box.h - 2 * rad), c);
    // In the order of corner's `which`. Each target is as large as its texture, so the copy is not
    // scaled.
    const SDL_Point at[4] = {{box.x, box.y},
                             {box.x + box.w - rad, box.y},
                             {box.x + box.w - rad, box.y + box.h - rad},
                             {box.x, box.y + box.h - rad}};
    for (int which = 0; which < 4; ++which) {
        if (SDL_Texture* t = corner(rad, c, which)) {
            SDL_Rect dst{at[which].x, at[which].y, rad, rad};
            SDL_RenderCopy(m_renderer, t, nullptr, &dst);
        }
    }
}

namespace {
// A rectangle of the screens in the renderer's output.
SDL_FRect to_output(const Rect& r, const Viewport& view) {
    // The reverse of Viewport::to_screen; the offset moves the position but not the size. At scale
    // 2 and offset (0, 30), the rectangle (10, 10, 5, 5) becomes (20, 50, 10, 10).
    return SDL_FRect{r.x * view.scale + view.offset.x, r.y * view.scale + view.offset.y, r.w * view.scale,
                     r.h * view.scale};
}
}  // namespace

void Canvas::draw(const DrawList& list, Images& images, const Viewport& view) {
    // Counted before anything is drawn, so that everything used in this frame carries the number
    // the sweeps below compare with.
    ++m_frame;
    clear(list, view);
    for (const DrawCommand& c : list.commands) {
        set_clip(c.clip, view);
        switch (c.kind) {
            case DrawKind::Rect:
                draw_rect(c, view);
                break;
            case DrawKind::Image:
                draw_image(c, images, view);
                break;
            case DrawKind::Text:
                draw_text(c, view);
                break;
            case DrawKind::Quad:
                draw_quad(c, images, view);
                break;
        }
    }
    SDL_RenderSetClipRect(m_renderer, nullptr);
    drop_unused_text();
    drop_dropped_pictures(images);
}

void Canvas::clear(const DrawList& list, const Viewport& view) {
    // A clip still set on the renderer would keep the fill from reaching the whole output.
    SDL_RenderSetClipRect(m_renderer, nullptr);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(m_renderer, &ow, &oh);
    SDL_FRect screen = to_output({0, 0, list.size.x, list.size.y}, view);
    if (screen.x > 0 || screen.y > 0 || screen.w < static_cast<float>(ow) ||
        screen.h < static_cast<float>(oh)) {
        // Paints the whole output, not just the bands; the background then goes over the middle.
        fill({0, 0, static_cast<float>(ow), static_cast<float>(oh)}, kLetterbox);
    }
    // Most screens start with an opaque background that covers them: no need to clear first.
    bool covered = !list.commands.empty() && list.commands[0].kind == DrawKind::Rect &&
                   list.commands[0].color.a == 255 && list.commands[0].radius == 0 &&
                   list.commands[0].rect == Rect{0, 0, list.size.x, list.size.y};
    // An empty list, or a first rectangle that is translucent, rounded or of another size, would
    // let old pixels show through, so the clear colour goes down first.
    if (!covered) {
        fill(screen, sdl(list.clear));
    }
}

void Canvas::draw_rect(const DrawCommand& c, const Viewport& view) {
    SDL_FRect r = to_output(c.rect, view);
    if (c.radius > 0) {
        fill_rounded(r, c.radius * view.scale, sdl(c.color));
    } else {
        fill(r, sdl(c.color));
    }
}

void Canvas::draw_image(const DrawCommand& c, Images& images, const Viewport& view) {
    int w = 0, h = 0;
    SDL_Texture* t = picture(c.image, images, &w, &h);
    if (!t) {
        return;
    }
    SDL_Color color = sdl(c.color);
    // The source is given in fractions of the picture: in one 200 pixels wide, x 0.25 and w 0.5
    // select 100 pixels from column 50. At least one pixel is taken, however thin the slice.
    SDL_Rect src{static_cast<int>(std::lround(c.source.x * static_cast<float>(w))),
                 static_cast<int>(std::lround(c.source.y * static_cast<float>(h))),
                 std::max(1, static_cast<int>(std::lround(c.source.w * static_cast<float>(w)))),
                 std::max(1, static_cast<int>(std::lround(c.source.h * static_cast<float>(h))))};
    SDL_FRect dst = to_output(c.rect, view);
    // The texture is shared by every command that shows this picture, so tint, opacity and blend
    // mode are set each time; otherwise the previous command's would stick.
    SDL_SetTextureColorMod(t, color.r, color.g, color.b);
    SDL_SetTextureAlphaMod(t, color.a);
    // Plain copying is right only if neither the command nor any pixel is translucent. The map
    // lookup finds an existing entry, since picture has just returned its texture.
    SDL_SetTextureBlendMode(
        t, color.a == 255 && m_pictures[c.image].opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_RenderCopyF(m_renderer, t, &src, &dst);
}

void Canvas::draw_text(const DrawCommand& c, const Viewport& view) {
    // Rasterised at the final output size, 24 pixels for size 16 at scale 1.5, so the copy below
    // needs no scaling. Only the position of the command's rectangle is used, not its size.
    const Text* t = text(c.font, pixels(c.font_size * view.scale), c.color, c.text);
    if (!t) {
        return;
    }
    SDL_FRect box = to_output(c.rect, view);
    // Whole pixels keep the glyphs sharp.
    SDL_Rect dst{static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)), t->w, t->h};
    SDL_SetTextureAlphaMod(t->texture, sdl(c.color).a);
    SDL_RenderCopy(m_renderer, t->texture, nullptr, &dst);
}

void Canvas::draw_quad(const DrawCommand& c, Images& images, const Viewport& view) {
    int w = 0, h = 0;
    SDL_Texture* t = c.image ? picture(c.image, images, &w, &h) : nullptr;
    // A quad without an image is filled with plain colour; one whose image gives no texture is
    // skipped, not drawn as a coloured shape.
    if (c.image && !t) {
        return;
    }
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = {{c.corners[i].x * view.scale + view.offset.x, c.corners[i].y * view.scale + view.offset.y},
                sdl(c.color),
                uv[i]};
    }
    // Two triangles that share the diagonal from corner 0 to corner 2, so the corners must run
    // around the quad in order, starting with the picture's top left.
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    // An opaque fill leaves the renderer in copy mode, and draw_image can leave the texture in it,
    // so both are set back to blending.
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    }
    SDL_RenderGeometry(m_renderer, t, v, 4, idx, 6);
}

// A texture is a second copy of a picture's pixels: it goes with them when the table drops
// them for its memory bound (a picture is never dropped while it is drawn).
void Canvas::drop_dropped_pictures(const Images& images) {
    std::erase_if(m_pictures, [&](auto& entry) {
        // Erasing an entry does not free the raw texture it holds, hence the explicit destroy for
        // those that go.
        if (entry.second.used == m_frame || images.resident(entry.first)) {
            return false;
        }
        SDL_DestroyTexture(entry.second.texture);
        return true;
    });
}

void Canvas::drop_unused_text() {
    // The sweep runs every 60th frame, so a run goes between 301 and 360 frames after its last
    // use. One last drawn in frame 100 is kept at 360 (260 frames old) and dropped at 420 (320).
    if (m_frame % 60 != 0) {
        return;
    }
    std::erase_if(m_texts, [&](auto& entry) {
        if (m_frame - entry.second.used <= kTextKeepFrames) {
            return false;
        }
        SDL_DestroyTexture(entry.second.texture);
        return true;
    });
}

}  // namespace engine::sdl
