#pragma once
// The AR engine's view of the camera screen's element tree: every target element the engine
// creates is an engine element below the screen's AR root, with the world pose the engine last
// gave it. Poses arrive in the AR engine's convention (millimetres; x right, y down, z forward)
// and are turned into the app's (metres; x right, y up, z forward) here, once; everything above
// this adapter sees only the app's.
//
// Main thread only. Destroying an element is deferred by the engine to the end of the frame, so
// a handler that runs while its element is destroyed still finds it.
#include <map>
#include <optional>

#include "app/camera/Math3d.h"
#include "ar/tracker.h"
#include "engine/element.h"
#include "engine/image.h"

namespace camera {

// The AR engine's pose in the app's convention, and back.
Pose3 to_app(const ar::Pose& pose);
ar::Pose to_camera_convention(const Pose3& pose);
// A camera frame (BGR) as the engine's RGBA pixels.
engine::PixelImage to_pixels(const cv::Mat& bgr);

class ArElements final : public ar::ElementAdapter {
public:
    explicit ArElements(engine::Element& root) : m_root(root) {}

    ar::ElementId create_element(std::string_view name) override;
    void destroy_element(ar::ElementId id) override;
    std::string name(ar::ElementId id) const override;
    void rename(ar::ElementId id, std::string_view name) override;
    void remove_preview_geometry(ar::ElementId id) override;
    void set_element_pose(ar::ElementId id, const ar::Pose& world) override;
    void set_camera_pose(const ar::Pose& world) override;

    // The engine element of a target element; none once it is destroyed.
    engine::Element* element(ar::ElementId id) const;
    // Its last world pose; none before the engine has placed it.
    std::optional<Pose3> world_pose(ar::ElementId id) const;
    bool has_preview_geometry(ar::ElementId id) const;
    std::size_t size() const { return m_nodes.size(); }

    // The AR camera's pose: the engine sets the raw pose, smoothing may replace it.
    const Pose3& camera_pose() const { return m_camera; }
    void set_camera(const Pose3& pose) { m_camera = pose; }

private:
    struct Node {
        engine::Element* element = nullptr;
        std::optional<Pose3> world;
        bool preview_geometry = true;
    };
    engine::Element& m_root;
    std::map<ar::ElementId, Node> m_nodes;
    ar::ElementId m_next = 1;
    Pose3 m_camera;
};

}  // namespace camera
