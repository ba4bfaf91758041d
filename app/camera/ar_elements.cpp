/*
 * Gives the AR engine a number for each target element and keeps, under that number, the tree
 * element, its last pose and a preview flag. Poses are converted as they are stored, so readers
 * take them as they are. A number without an entry is no error: the setters skip it and the
 * getters answer null, an empty value or false.
 */
#include "app/camera/ar_elements.h"

#include <opencv2/imgproc.hpp>

namespace camera {

namespace {
constexpr double kMetresPerMm = 0.001;
}

// Mirroring y turns a rotation R into S R S with S = diag(1, -1, 1); on the quaternion that
// negates x and z.
Pose3 to_app(const ar::Pose& p) {
    // A target at (100, 50, 400) mm becomes (0.1, -0.05, 0.4) m.
    return {{-p.rotation[0], p.rotation[1], -p.rotation[2], p.rotation[3]},
            {p.position[0] * kMetresPerMm, -p.position[1] * kMetresPerMm, p.position[2] * kMetresPerMm}};
}

// Negating the same components again undoes to_app(), so a round trip gives the first pose back,
// up to rounding.
ar::Pose to_camera_convention(const Pose3& p) {
    ar::Pose out;
    out.rotation = {-p.rotation.x, p.rotation.y, -p.rotation.z, p.rotation.w};
    out.position = {p.position.x / kMetresPerMm, -p.position.y / kMetresPerMm, p.position.z / kMetresPerMm};
    return out;
}

engine::PixelImage to_pixels(const cv::Mat& bgr) {
    engine::PixelImage out;
    out.width = bgr.cols;
    out.height = bgr.rows;
    out.rgba.resize(std::size_t(bgr.cols) * std::size_t(bgr.rows) * 4);
    // This Mat borrows the vector's memory, so the vector must already have its full size. Because
    // size and type match what cvtColor() needs, it writes in place instead of allocating a buffer
    // of its own.
    cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, out.rgba.data());
    cv::cvtColor(bgr, rgba, bgr.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_BGR2RGBA);
    return out;
}

ar::ElementId ArElements::create_element(std::string_view name) {
    auto& e = m_root.add_child(std::make_unique<engine::Element>(std::string(name)));
    // Numbers count up from 1 and are not reused, so a stale one cannot reach a newer element.
    ar::ElementId id = m_next++;
    m_nodes[id] = Node{&e, std::nullopt, true};
    return id;
}

void ArElements::destroy_element(ar::ElementId id) {
    auto it = m_nodes.find(id);
    if (it == m_nodes.end())
        return;
    // The entry is erased afterwards, so a lookup made during destroy() still finds the element.
    it->second.element->destroy();
    m_nodes.erase(it);
}

std::string ArElements::name(ar::ElementId id) const {
    auto* e = element(id);
    return e ? e->name : std::string();
}

void ArElements::rename(ar::ElementId id, std::string_view name) {
    if (auto* e = element(id))
        e->name = name;
}

void ArElements::remove_preview_geometry(ar::ElementId id) {
    if (auto it = m_nodes.find(id); it != m_nodes.end())
        it->second.preview_geometry = false;
}

void ArElements::set_element_pose(ar::ElementId id, const ar::Pose& world) {
    if (auto it = m_nodes.find(id); it != m_nodes.end())
        it->second.world = to_app(world);
}

void ArElements::set_camera_pose(const ar::Pose& world) {
    m_camera = to_app(world);
}

engine::Element* ArElements::element(ar::ElementId id) const {
    auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : it->second.element;
}

std::optional<Pose3> ArElements::world_pose(ar::ElementId id) const {
    auto it = m_nodes.find(id);
    return it == m_nodes.end() ? std::nullopt : it->second.world;
}

bool ArElements::has_preview_geometry(ar::ElementId id) const {
    auto it = m_nodes.find(id);
    return it != m_nodes.end() && it->second.preview_geometry;
}

}  // namespace camera
