#pragma once
// The camera source the AR engine of the camera screen reads: one that can be replaced while the
// screen is open (the script verb `camera SPEC`), without stopping the engine. The engine's worker
// reads frames; the main thread replaces the source; a mutex keeps the two apart.
#include <memory>
#include <mutex>

#include "ar/camera.h"

namespace camera {

class SwitchableCamera final : public ar::CameraSource {
public:
    explicit SwitchableCamera(std::unique_ptr<ar::CameraSource> source) : m_source(std::move(source)) {}

    bool open() override;
    bool read(cv::Mat& bgr) override;
    bool live() const override;
    bool set_focus_mode(ar::FocusMode mode) override;
    std::string describe() const override;
    bool show(std::string_view picture) override;
    bool ended() const override;
    // A source put in by replace() that has not ended needs no restart: it plays on.
    bool restart() override;

    // Opens `source` and uses it from the next frame on; false (and the old source kept) when
    // it cannot be opened.
    bool replace(std::unique_ptr<ar::CameraSource> source);

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<ar::CameraSource> m_source;
};

}  // namespace camera
