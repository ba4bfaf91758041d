#pragma once
// The draw list: what a frame shows, built by the engine from the open screens and executed
// by a backend in order. Coordinates are screen pixels of the reference size; the backend
// scales them to its window. Every command carries its clip, so a backend needs no state
// across commands beyond its textures. Built and executed on the main thread, once per frame.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/element.h"

namespace engine {

// The screens are laid out for a portrait phone of 810 x 1440: 9:16, and wide enough for the
// 783-pixel rows of the lists with a margin on either side. Windows show it scaled, aspect kept.
inline constexpr Vec2 kScreenSize{810, 1440};

enum class DrawKind : std::uint8_t {
    Rect,   // `rect` filled with `color`, corners rounded by `radius`
    Image,  // the `source` part of `image` (fractions of its size) into `rect`, tinted by `color`
    Text,   // one line of `text` whose box starts at `rect` (left, top; height: the line height)
    Quad,   // `image` (or `color` alone when 0) mapped onto `corners`, tinted by `color`
};

struct DrawCommand {
    DrawKind kind = DrawKind::Rect;
    Rect rect;
    Rect clip;
    Color color;
    float radius = 0;
    ImageId image = 0;
    Rect source{0, 0, 1, 1};
    std::array<Vec2, 4> corners{};
    Font font = Font::Text;
    float font_size = 0;
    std::string text;
};

struct DrawList {
    Vec2 size = kScreenSize;
    Color clear{255, 255, 255, 255};
    std::vector<DrawCommand> commands;
};

}  // namespace engine
