/*
 * Forwards calls to the held source under one mutex, so a swap waits for a running read() to
 * return; without a source the answers are false or "none".
 */
#include "app/camera/switchable_camera.h"

namespace camera {

bool SwitchableCamera::open() {
    std::lock_guard lock(m_mutex);
    return m_source && m_source->open();
}

bool SwitchableCamera::read(cv::Mat& bgr) {
    std::lock_guard lock(m_mutex);
    return m_source && m_source->read(bgr);
}

bool SwitchableCamera::live() const {
    std::lock_guard lock(m_mutex);
    return m_source && m_source->live();
}

bool SwitchableCamera::set_focus_mode(ar::FocusMode mode) {
    std::lock_guard lock(m_mutex);
    return m_source && m_source->set_focus_mode(mode);
}

std::string SwitchableCamera::describe() const {
    std::lock_guard lock(m_mutex);
    return m_source ? m_source->describe() : "none";
}

bool SwitchableCamera::show(std::string_view picture) {
    std::lock_guard lock(m_mutex);
    return m_source && m_source->show(picture);
}

bool SwitchableCamera::ended() const {
    std::lock_guard lock(m_mutex);
    return m_source && m_source->ended();
}

bool SwitchableCamera::restart() {
    std::lock_guard lock(m_mutex);
    // The check and the restart share one lock, so replace() cannot swap the source between them.
    return m_source && (!m_source->ended() || m_source->restart());
}

bool SwitchableCamera::replace(std::unique_ptr<ar::CameraSource> source) {
    // Opened before locking, so a slow open does not hold up read().
    if (!source || !source->open())
        return false;
    std::lock_guard lock(m_mutex);
    // Destroys the previous source while no forwarded call can be inside it.
    m_source = std::move(source);
    return true;
}

}  // namespace camera
