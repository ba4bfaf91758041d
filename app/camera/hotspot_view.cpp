#include "app/camera/hotspot_view.h"

#include <algorithm>
#include <cmath>

#include "ar/types.h"
#include "engine/engine.h"

namespace camera {

namespace {

// The speaker icon fills this share of its hotspot, leaving the word picture's edge visible.
constexpr float kHotspotIconShare = 0.5f;
// A speaker a child's finger finds at once on the 810 x 1440 screen, whatever the word's size
// in the frame: the hotspot at least this wide (a pre-reader's fingertip and some room), its
// icon at least kMinSpeakerIconPx.
constexpr float kMinHotspotPx = 96;
constexpr float kMinSpeakerIconPx = 48;
// The icons of a hotspot (icon font): its word's speaker, and a microphone while it is recorded.
constexpr const char* kSpeakerIcon = "\ue050";
constexpr const char* kMicrophoneIcon = "\ue029";
// A tapped speaker pulses while its word plays: it grows by up to this share, this many times
// a second.
constexpr float kPulseGrowth = 0.18f;
constexpr double kPulsesPerSecond = 2.5;

}  // namespace

bool HotspotView::show_camera_image(const cv::Mat& frame) {
    if (frame.empty() || frame.data == m_shownFrame)
        return false;
    m_shownFrame = frame.data;
    m_frameWidth = frame.cols;
    m_frameHeight = frame.rows;
    auto& images = engine::Engine::current().images();
    if (!m_cameraImage)
        m_cameraImage = images.create_buffer();
    // The part of the image that covers the view, scaled the way the hotspots are projected;
    // the rest is cut off rather than leaving bars.
    const engine::Rect view = view_rect();
    const auto map = mapping();
    cv::Rect shown(int(std::floor((view.x - map.offset_x) / map.scale)),
                   int(std::floor((view.y - map.offset_y) / map.scale)), int(std::ceil(view.w / map.scale)),
                   int(std::ceil(view.h / map.scale)));
    shown &= cv::Rect(0, 0, frame.cols, frame.rows);
    if (shown.empty())
        return true;
    images.update_buffer(m_cameraImage, to_pixels(frame(shown)));
    m_cameraView.picture->buffer = m_cameraImage;
    m_cameraView.quad =
        engine::Quad{{map.to_screen(shown.x, shown.y), map.to_screen(shown.br().x, shown.y),
                      map.to_screen(shown.br().x, shown.br().y), map.to_screen(shown.x, shown.br().y)}};
    return true;
}

Lens HotspotView::lens() const {
    auto in = ar::Intrinsics::for_frame({m_frameWidth, m_frameHeight});
    return {in.fx, in.fy, in.cx, in.cy};
}

engine::Rect HotspotView::view_rect() const {
    return m_cameraView.screen_rect();
}

ViewMapping HotspotView::mapping() const {
    return ViewMapping::fill(m_frameWidth, m_frameHeight, view_rect());
}

// A hotspot too small for a finger grows to kMinHotspotPx; the pulsing one grows and shrinks.
void HotspotView::grow(engine::Rect& r, const Hotspot& h, bool playing, double now) const {
    float grow = std::max(0.0f, kMinHotspotPx - r.w);
    if (playing && h.target->target_name() == m_tappedTarget)
        grow += r.w * kPulseGrowth *
                float(0.5 - 0.5 * std::cos(2 * M_PI * kPulsesPerSecond * (now - m_tapped_s)));
    r = {r.x - grow / 2, r.y - grow / 2, r.w + grow, r.h + grow};
}

std::vector<std::optional<Projected>> HotspotView::project() const {
    auto view = mapping();
    engine::Vec2 corner = view.to_screen(0, 0), far = view.to_screen(m_frameWidth, m_frameHeight);
    const engine::Rect image =
        engine::Rect{corner.x, corner.y, far.x - corner.x, far.y - corner.y}.intersect(view_rect());
    const double now = engine::Engine::current().time();
    const bool playing = m_player && m_player->is_playing();
    std::vector<std::optional<Projected>> out;
    for (const auto& h : m_hotspots) {
        std::optional<Projected> p;
        auto world = m_elements.world_pose(h.target->element());
        if (world && h.element->active_in_tree())
            p = project_hotspot(m_elements.camera_pose(), world->position, h.size_m, lens(), view);
        // A word outside the camera image is not seen, whatever the pose says.
        if (p && !image.contains(centre(p->rect)))
            p.reset();
        if (p)
            grow(p->rect, h, playing, now);
        out.push_back(p);
    }
    return out;
}

void HotspotView::place(const std::string& listening) {
    auto projected = project();
    engine::Rect origin = m_arWorld.screen_rect();
    for (std::size_t i = 0; i < m_hotspots.size(); ++i) {
        if (!projected[i])
            continue;
        if (engine::Element* icon = m_hotspots[i].element->find("hotspotIcon"))
            icon->set_text(m_hotspots[i].target->target_name() == listening ? kMicrophoneIcon : kSpeakerIcon);
        const engine::Rect& r = projected[i]->rect;
        engine::Element& e = *m_hotspots[i].element;
        // The target element sits at the AR root's corner; its hotspot is placed in screen px,
        // and its parts are drawn and hit on the same square.
        e.position = {r.x - origin.x, r.y - origin.y};
        e.size = {r.w, r.h};
        engine::Quad q{{engine::Vec2{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}}};
        e.quad = q;
        for (auto& part : e.children()) {
            part->size = e.size;
            if (part->picture)
                part->quad = q;
            if (part->label)
                part->label->font_size = std::max(kMinSpeakerIconPx, kHotspotIconShare * r.h);
        }
    }
}

std::vector<ShownHotspot> HotspotView::visible() const {
    std::vector<ShownHotspot> out;
    auto projected = project();
    for (std::size_t i = 0; i < m_hotspots.size(); ++i)
        if (projected[i])
            out.push_back(
                {m_hotspots[i].target->target_name(), projected[i]->rect, m_hotspots[i].audio.audioPath});
    return out;
}

int HotspotView::hit(engine::Vec2 point) const {
    return nearest_hit(project(), point);
}

void HotspotView::pulse(const std::string& target, double now) {
    m_tappedTarget = target;
    m_tapped_s = now;
}

}  // namespace camera
