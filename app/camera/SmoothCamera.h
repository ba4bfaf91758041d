#pragma once
// Pose smoothing and autofocus, the two components of the camera screen's AR camera.
//
// SmoothCamera: after every pose update of the AR engine it samples the camera's raw pose into a
// window of the last `smoothingFrames` samples; the late per-frame hook applies the window's
// average (positions averaged, rotations sign-aligned, summed and normalised) and turns the shown
// hotspots to face the camera. CameraFocusController asks for continuous autofocus once the AR
// engine has started and again on every resume.
//
// Main thread only. Both unregister what they registered with the AR engine when destroyed.
#include <deque>
#include <functional>
#include <memory>

#include "app/camera/Math3d.h"

namespace ar {
class CameraTracker;
}

namespace camera {

// Where SmoothCamera reads and writes the camera's pose, and how it turns the hotspots.
struct CameraRig {
    std::function<Pose3()> get_pose;
    std::function<void(const Pose3&)> set_pose;
    std::function<void(const Quat&)> face_hotspots;  // every shown hotspot
};

class SmoothCamera {
public:
    int smoothingFrames = 2;  // at least 1; smaller values are taken as 1
    bool tracking = false;

    SmoothCamera(ar::CameraTracker& engine, CameraRig rig);
    ~SmoothCamera();
    SmoothCamera(const SmoothCamera&) = delete;
    SmoothCamera& operator=(const SmoothCamera&) = delete;

    void start();
    void OnInitialized() {}
    void OnTrackablesUpdated();
    void late_update();

    // No sample yet: the late hook leaves the camera's pose as the engine set it.
    bool has_samples() const { return !m_rotations.empty(); }

private:
    int window() const { return smoothingFrames < 1 ? 1 : smoothingFrames; }

    ar::CameraTracker& m_engine;
    CameraRig m_rig;
    Quat smoothedRotation{0, 0, 0, 0};
    Vec3 smoothedPosition;
    std::deque<Quat> m_rotations;
    std::deque<Vec3> m_positions;
    int m_handle = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class CameraFocusController {
public:
    explicit CameraFocusController(ar::CameraTracker& engine) : m_engine(engine) {}
    ~CameraFocusController() { *m_alive = false; }
    CameraFocusController(const CameraFocusController&) = delete;
    CameraFocusController& operator=(const CameraFocusController&) = delete;

    void start();
    void OnApplicationPause(bool pause);

private:
    void StartAfterArEngine();
    void SetAutofocus();

    ar::CameraTracker& m_engine;
    bool mArStarted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace camera
