/*
 * Averages the camera's recent raw poses and writes the result back through the rig, and keeps
 * continuous autofocus requested. Sampling and applying are separate: each pose update refreshes
 * the window and the smoothed pose, and late_update applies whatever was computed last.
 */
#include "app/camera/SmoothCamera.h"

#include "ar/tracker.h"
#include "engine/log.h"

namespace camera {

SmoothCamera::SmoothCamera(ar::CameraTracker& engine, CameraRig rig)
    : m_engine(engine), m_rig(std::move(rig)) {}

SmoothCamera::~SmoothCamera() {
    *m_alive = false;
    // Zero means no pose callback was registered. The on_started callback is not removed here; the
    // cleared flag disarms it.
    if (m_handle != 0) {
        m_engine.remove_poses_updated(m_handle);
        engine::log::write("*****************DESTROYED AND UNREGISTERED");
    }
}

void SmoothCamera::start() {
    m_rotations.clear();
    m_positions.clear();
    m_handle = m_engine.add_poses_updated([this] { OnTrackablesUpdated(); });
    // The lambda owns a share of the flag, so it can test it after this object is gone; reading
    // m_alive through `this` would touch freed memory.
    m_engine.on_started([this, alive = m_alive] {
        if (*alive)
            OnInitialized();
    });
}

void SmoothCamera::OnTrackablesUpdated() {
    // Trimming comes before the push, leaving room for one sample: with a window of 2 and two
    // samples held, one goes and the new one makes two again. The loop also handles a window that
    // was reduced by several frames.
    while (m_rotations.size() >= std::size_t(window())) {
        m_rotations.pop_front();
        m_positions.pop_front();
    }
    if (!tracking)
        return;
    Pose3 raw = m_rig.get_pose();
    m_rotations.push_back(raw.rotation);
    m_positions.push_back(raw.position);

    // The zeros are explicit because a default Quat has w = 1, which would count as an extra
    // identity sample.
    Quat cumulative{0, 0, 0, 0};
    for (const Quat& q : m_rotations)
        Math3d::AverageQuaternion(cumulative, q, m_rotations.front());
    // A sum that cancels out has no direction: keep the newest raw rotation instead.
    smoothedRotation = Math3d::NormalizeQuaternion(cumulative) ? cumulative : raw.rotation;

    Vec3 sum;
    for (const Vec3& p : m_positions)
        sum = sum + p;
    // The push above guarantees a non-zero count. Heights of 0.10 and 0.14 average to 0.12.
    smoothedPosition = sum * (1.0 / double(m_positions.size()));
}

void SmoothCamera::late_update() {
    if (!has_samples())
        return;
    m_rig.set_pose({smoothedRotation, smoothedPosition});
    if (m_rig.face_hotspots)
        m_rig.face_hotspots(smoothedRotation);
}

void CameraFocusController::start() {
    m_engine.on_started([this, alive = m_alive] {
        if (*alive)
            StartAfterArEngine();
    });
}

void CameraFocusController::StartAfterArEngine() {
    mArStarted = true;
    SetAutofocus();
}

void CameraFocusController::SetAutofocus() {
    if (m_engine.set_focus_mode(ar::FocusMode::ContinuousAuto))
        engine::log::write("Autofocus set");
    else
        engine::log::write("this device doesn't support auto focus");
}

// A resume before the engine has started does nothing, as StartAfterArEngine makes the first
// request itself.
void CameraFocusController::OnApplicationPause(bool pause) {
    if (!pause && mArStarted)
        SetAutofocus();
}

}  // namespace camera
