/*
 * Takes a hotspot from world metres through the camera's pose and lens to a screen square with its
 * depth, which nearest_hit then uses to pick the front one under a tap.
 */
#include "app/camera/hotspots.h"

#include <algorithm>

namespace camera {

namespace {
// Closer than this a hotspot would fill the screen: it is behind the lens, not in front of it.
constexpr double kNearest_m = 0.01;
}  // namespace

ViewMapping ViewMapping::fit(double image_w, double image_h, const engine::Rect& view) {
    if (image_w <= 0 || image_h <= 0)
        return {};
    // A 640x480 image in a 1280x720 view gets min(2, 1.5) = 1.5: 960 px wide, with 160 px free on
    // the left.
    double s = std::min(view.w / image_w, view.h / image_h);
    return {s, view.x + (view.w - image_w * s) / 2, view.y + (view.h - image_h * s) / 2};
}

ViewMapping ViewMapping::fill(double image_w, double image_h, const engine::Rect& view) {
    if (image_w <= 0 || image_h <= 0)
        return {};
    // The same image and view get scale 2 here: 960 px high, so offset_y is -120.
    double s = std::max(view.w / image_w, view.h / image_h);
    return {s, view.x + (view.w - image_w * s) / 2, view.y + (view.h - image_h * s) / 2};
}

engine::Vec2 ViewMapping::to_screen(double x, double y) const {
    return {float(offset_x + x * scale), float(offset_y + y * scale)};
}

std::optional<Projected> project_hotspot(const Pose3& camera, const Vec3& centre, double size_m,
                                         const Lens& lens, const ViewMapping& view) {
    Vec3 c = to_local(camera, centre);
    // Tested before the divisions by c.z below, which would otherwise meet zero.
    if (c.z < kNearest_m)
        return std::nullopt;
    // The app's y points up, the image's down.
    double u = lens.cx + lens.fx * c.x / c.z;
    double v = lens.cy - lens.fy * c.y / c.z;
    // With fx 640 and scale 1.5, 0.1 m seen from 0.5 m is 192 px.
    double side = lens.fx * size_m / c.z * view.scale;
    engine::Vec2 p = view.to_screen(u, v);
    return Projected{{float(p.x - side / 2), float(p.y - side / 2), float(side), float(side)}, c.z};
}

int nearest_hit(const std::vector<std::optional<Projected>>& hotspots, engine::Vec2 point) {
    int best = -1;
    for (std::size_t i = 0; i < hotspots.size(); ++i) {
        const auto& h = hotspots[i];
        if (!h)
            continue;
        const engine::Rect& r = h->rect;
        bool inside = point.x >= r.x && point.x <= r.x + r.w && point.y >= r.y && point.y <= r.y + r.h;
        // Strictly nearer, so at equal depth the lower index wins.
        if (inside && (best < 0 || h->depth < hotspots[std::size_t(best)]->depth))
            best = int(i);
    }
    return best;
}

}  // namespace camera
