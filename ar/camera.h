#pragma once
// Camera sources behind one interface: a V4L2 webcam, a video file, a folder of pictures and a
// virtual camera that renders target pictures under a moving pose and knows their true corners.
// A source is used by one thread at a time (the engine's worker, or a tool's loop).
//
// SPEC strings, as the app's `--camera SPEC` flag takes them:
//   webcam:N            V4L2 device number N (/dev/videoN); "webcam" alone is webcam:0
//   webcam:/dev/videoN  the same by path
//   video:PATH          a video file, played once
//   folder:PATH         the PNG and JPEG pictures of a folder in name order, played once
//   virtual:IMG[,IMG...] the pictures laid side by side on a table, filmed by a hand-held camera
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ar/capture.h"
#include "ar/synth.h"
#include "ar/types.h"

namespace ar {

// Only continuous autofocus is ever asked for; its number is fixed at 2.
enum class FocusMode { Fixed = 0, Single = 1, ContinuousAuto = 2 };

class CameraSource {
public:
    virtual ~CameraSource() = default;
    virtual bool open() = 0;                                  // false when the device or file cannot be used
    virtual bool read(cv::Mat& bgr) = 0;                      // next frame; false at the end or on failure
    virtual bool live() const { return false; }               // frames arrive at the device's pace
    virtual bool set_focus_mode(FocusMode) { return false; }  // false: not supported
    virtual std::string describe() const = 0;
};

class WebcamSource final : public CameraSource {
public:
    explicit WebcamSource(std::string device, cv::Size size = {640, 480});
    bool open() override;
    bool read(cv::Mat& bgr) override;
    bool live() const override { return true; }
    bool set_focus_mode(FocusMode mode) override;
    std::string describe() const override { return "webcam:" + m_device; }

private:
    std::string m_device;
    cv::Size m_size;
    Capture m_capture;
};

class VideoSource final : public CameraSource {
public:
    explicit VideoSource(std::filesystem::path path) : m_path(std::move(path)) {}
    bool open() override;
    bool read(cv::Mat& bgr) override;
    std::string describe() const override { return "video:" + m_path.string(); }

private:
    std::filesystem::path m_path;
    Capture m_capture;
};

class FolderSource final : public CameraSource {
public:
    explicit FolderSource(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    bool open() override;
    bool read(cv::Mat& bgr) override;
    std::string describe() const override { return "folder:" + m_folder.string(); }
    const std::filesystem::path& current() const { return m_current; }  // file of the last frame

private:
    std::filesystem::path m_folder, m_current;
    std::vector<std::filesystem::path> m_files;
    std::size_t m_next = 0;
};

// Renders its pictures side by side on a table plane under a pose that drifts, shakes, blurs,
// catches noise and changes light. Deterministic for a given seed.
class VirtualCamera final : public CameraSource {
public:
    struct Picture {
        std::string name;
        cv::Mat image;  // BGR, BGRA or gray
        double width_mm = 120;
    };
    struct Truth {
        std::string name;
        Corners corners;       // true frame corners of the picture
        bool in_view = false;  // some part of the picture is inside the frame
    };
    struct Options {
        cv::Size size{640, 480};
        std::uint64_t seed = 1;
        int frames = -1;       // frames before the end; -1 plays forever
        double shake = 1;      // scale of the hand shake
        double blur = 1;       // scale of the motion blur
        double noise = 3;      // sensor noise sigma
        bool lighting = true;  // slow changes of brightness and a falloff
        int per_row = 0;       // pictures per row of the layout; 0: all in one row
        // Pose of the table for a frame number; default: a slow hand-held orbit.
        std::function<synth::PlanePose(int frame)> path;
    };

    VirtualCamera(std::vector<Picture> pictures, Options options);
    bool open() override { return !m_pictures.empty(); }
    bool read(cv::Mat& bgr) override;
    bool set_focus_mode(FocusMode mode) override { return mode == FocusMode::ContinuousAuto; }
    std::string describe() const override { return "virtual"; }
    Intrinsics intrinsics() const { return Intrinsics::for_frame(m_options.size); }

    const std::vector<Truth>& truth() const { return m_truth; }  // of the last frame
    int frame_number() const { return m_frame; }

private:
    std::vector<Picture> m_pictures;
    Options m_options;
    cv::Mat m_background;
    std::vector<Truth> m_truth;
    int m_frame = 0;
    cv::Vec3d m_shake{0, 0, 0};
    std::vector<cv::Point2f> m_last_centre;
};

struct ParsedCamera {
    std::unique_ptr<CameraSource> source;
    std::string error;  // why SPEC was refused; empty on success
};
ParsedCamera parse_camera_spec(std::string_view spec);

}  // namespace ar
