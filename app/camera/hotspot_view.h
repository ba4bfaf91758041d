#pragma once
// The camera image on the screen and the hotspots over it: the latest frame as the view's
// background, cut to cover the view, and each word target's hotspot projected through the
// camera's pose onto the same square that is drawn and hit. A tapped speaker pulses while its
// word plays. Main thread only.
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/camera/ar_elements.h"
#include "app/camera/hotspots.h"
#include "app/core/records.h"
#include "ar/tracker.h"
#include "engine/audio.h"
#include "engine/element.h"

// The component of a camera hotspot: the file URL of the sound a tap plays, or "".
struct AudioContainer {
    std::string audioPath;
};

namespace camera {

struct Hotspot {
    std::shared_ptr<ar::TrackingComponent> target;
    engine::Element* element = nullptr;
    AudioContainer audio;
    double size_m = 0;    // the word picture's width
    Text bookId, wordId;  // the word a tap counts as heard
};

// A hotspot as the screen shows it, for the script runner and the tests.
struct ShownHotspot {
    std::string target;
    engine::Rect rect;
    std::string audioPath;
};

class HotspotView {
public:
    // `player` tells whether a tapped word still plays.
    HotspotView(ArElements& elements, engine::Element& ar_world, engine::Element& camera_view,
                const engine::AudioPlayer* player)
        : m_elements(elements), m_arWorld(ar_world), m_cameraView(camera_view), m_player(player) {}

    void add(Hotspot hotspot) { m_hotspots.push_back(std::move(hotspot)); }
    void clear() { m_hotspots.clear(); }
    const Hotspot& at(std::size_t i) const { return m_hotspots[i]; }

    // Shows `frame` as the view's background, converted only when it is not the one shown
    // already. True for a new frame.
    bool show_camera_image(const cv::Mat& frame);
    // Places every projected hotspot for this frame; the one of `listening` (the word being
    // recorded) shows a microphone where its speaker was.
    void place(const std::string& listening);
    std::vector<ShownHotspot> visible() const;
    // Index of the nearest shown hotspot under the point; -1 for none.
    int hit(engine::Vec2 point) const;
    // The speaker of `target` pulses from `now` on while a word plays.
    void pulse(const std::string& target, double now);
    const std::string& pulsing() const { return m_tappedTarget; }

    // Where a point of the camera image (frame px) is on the screen.
    engine::Vec2 frame_to_screen(double x, double y) const { return mapping().to_screen(x, y); }

private:
    Lens lens() const;
    engine::Rect view_rect() const;
    ViewMapping mapping() const;  // camera image -> screen
    std::vector<std::optional<Projected>> project() const;
    void grow(engine::Rect& rect, const Hotspot& h, bool playing, double now) const;

    ArElements& m_elements;
    engine::Element& m_arWorld;
    engine::Element& m_cameraView;
    const engine::AudioPlayer* m_player;
    std::vector<Hotspot> m_hotspots;
    std::string m_tappedTarget;  // the hotspot whose word plays (it pulses)
    double m_tapped_s = 0;
    int m_frameWidth = 640, m_frameHeight = 480;
    engine::ImageId m_cameraImage = 0;
    const void* m_shownFrame = nullptr;  // pixels of the camera image last shown
};

}  // namespace camera
