#pragma once
// Where the hotspots of the word targets appear on the screen, and which one a tap hits. A
// hotspot faces the camera (a square as wide as its word picture, centred on the picture), so its
// projection through the camera's pose is a square too; the tap's ray hits every square that
// holds the tap point, and the nearest of them wins. Pure functions, any thread.
#include <optional>
#include <vector>

#include "app/camera/Math3d.h"
#include "engine/element.h"

namespace camera {

// A pinhole lens in camera-image pixels.
struct Lens {
    double fx = 640, fy = 640, cx = 320, cy = 240;
};

// How the camera image is laid on the screen: scaled to fit the view whole and centred.
struct ViewMapping {
    double scale = 1, offset_x = 0, offset_y = 0;
    static ViewMapping fit(double image_w, double image_h, const engine::Rect& view);
    // The image scaled to cover the whole view, centred: what sticks out is cut off.
    static ViewMapping fill(double image_w, double image_h, const engine::Rect& view);
    engine::Vec2 to_screen(double image_x, double image_y) const;
};

struct Projected {
    engine::Rect rect;  // screen px
    double depth = 0;   // metres in front of the camera
};

// Nothing when the centre is not in front of the camera.
std::optional<Projected> project_hotspot(const Pose3& camera, const Vec3& centre, double size_m,
                                         const Lens& lens, const ViewMapping& view);

inline engine::Vec2 centre(const engine::Rect& r) {
    return {r.x + r.w / 2, r.y + r.h / 2};
}

// Index of the nearest hotspot whose rectangle holds the point; -1 when none does.
int nearest_hit(const std::vector<std::optional<Projected>>& hotspots, engine::Vec2 point);

}  // namespace camera
