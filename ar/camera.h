#pragma once
// Camera sources behind one interface: a V4L2 webcam, a video file, a folder of pictures and a
// virtual camera that renders target pictures under a moving pose and knows their true corners.
// A source is used by one thread at a time: the tracker's worker (the main thread's focus calls
// take the tracker's lock first), its main thread when inline, or a tool's loop; only show()
// may come from any thread.
//
// SPEC strings, as the app's `--camera SPEC` flag takes them:
//   webcam:N            V4L2 device number N (/dev/videoN); "webcam" alone is webcam:0
//   webcam:/dev/videoN  the same by path
//   video:PATH          a video file, played once at its own frame rate
//   video:PATH,loop     the same, round and round (for demos)
//   folder:PATH         the PNG and JPEG pictures of a folder in name order, played once at
//                       kFolderFps; "folder:PATH,loop" round and round
//
// File sources behave like a camera: frames come at the file's pace in real time, and a reader
// slower than that misses frames, as it would with a webcam. At their end they report ended()
// and play again on restart().
//   virtual:IMG[,IMG...] the pictures laid side by side on a table, filmed by a hand-held camera
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ar/capture.h"
#include "ar/synth.h"
#include "ar/types.h"

namespace ar {

// Frames a second of a folder of pictures, and of a video file that does not say.
inline constexpr double kFolderFps = 30;

// Whether a file source keeps to its frame rate in real time (the app) or gives every frame as
// fast as it is read (tools that measure each frame).
enum class Pacing { RealTime, EveryFrame };
enum class AtEnd { Stop, Loop };

// The time a paced source keeps to, in seconds. The default is the steady clock and a real
// sleep; tests hand in one that moves only when told.
class SourceClock {
public:
    virtual ~SourceClock() = default;
    virtual double now() = 0;
    virtual void sleep_until(double t) = 0;
};
std::shared_ptr<SourceClock> steady_source_clock();

// Which frame of a file source is due: frames at `fps` from the first read on; frames whose
// time has passed are skipped, and a reader ahead of time waits. One thread.
class FramePacer {
public:
    FramePacer(double fps, Pacing pacing, std::shared_ptr<SourceClock> clock);
    // How many frames to skip before the next one is read (waits first when it is early).
    int frames_to_skip(long next_index);
    void restart() { m_started = false; }
    double fps() const { return m_fps; }

private:
    double m_fps;
    Pacing m_pacing;
    std::shared_ptr<SourceClock> m_clock;
    bool m_started = false;
    double m_start = 0;
};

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
    // A file source that has given its last frame (not a failure); restart() plays it again.
    virtual bool ended() const { return false; }
    virtual bool restart() { return false; }  // false: not a file source, or it cannot be reread
    // A source that films known pictures (the virtual camera of a book) turns to the named one
    // and stays on it; any thread. False for a source that cannot choose what it films.
    virtual bool show(std::string_view /*picture*/) { return false; }
};

// A V4L2 webcam. Asks for 1280x720 (the driver picks the nearest size it has), compressed MJPG
// frames before raw YUYV (USB 2 carries 720p at 30 fps only compressed), and logs what it got.
// A webcam that stops sending frames is reopened once; after that read() fails for good.
class WebcamSource final : public CameraSource {
public:
    explicit WebcamSource(std::string device, cv::Size size = {1280, 720});
    bool open() override;
    bool read(cv::Mat& bgr) override;
    bool live() const override { return true; }
    bool set_focus_mode(FocusMode mode) override;
    std::string describe() const override { return "webcam:" + m_device; }

private:
    bool open_device();
    std::string m_device;
    cv::Size m_size;
    Capture m_capture;
    bool m_reopened = false;
};

class VideoSource final : public CameraSource {
public:
    explicit VideoSource(std::filesystem::path path, AtEnd at_end = AtEnd::Stop,
                         Pacing pacing = Pacing::RealTime,
                         std::shared_ptr<SourceClock> clock = steady_source_clock());
    bool open() override;
    bool read(cv::Mat& bgr) override;
    bool ended() const override { return m_ended; }
    bool restart() override;
    std::string describe() const override;
    long frames_skipped() const { return m_skipped; }  // missed by a slow reader so far

private:
    std::filesystem::path m_path;
    AtEnd m_at_end;
    Pacing m_pacing;
    std::shared_ptr<SourceClock> m_clock;
    std::optional<FramePacer> m_pacer;
    Capture m_capture;
    long m_next = 0;  // index of the next frame in the file
    long m_skipped = 0;
    bool m_ended = false;
};

class FolderSource final : public CameraSource {
public:
    explicit FolderSource(std::filesystem::path folder, AtEnd at_end = AtEnd::Stop,
                          Pacing pacing = Pacing::RealTime,
                          std::shared_ptr<SourceClock> clock = steady_source_clock());
    bool open() override;
    bool read(cv::Mat& bgr) override;
    bool ended() const override { return m_ended; }
    bool restart() override;
    std::string describe() const override;
    const std::filesystem::path& current() const { return m_current; }  // file of the last frame

private:
    std::filesystem::path m_folder, m_current;
    AtEnd m_at_end;
    FramePacer m_pacer;
    std::vector<std::filesystem::path> m_files;
    std::size_t m_next = 0;
    bool m_ended = false;
    bool m_decoded = false;  // some picture of the folder decoded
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
    bool ended() const override { return m_options.frames >= 0 && m_frame >= m_options.frames; }
    bool restart() override {
        m_frame = 0;
        return true;
    }
    Intrinsics intrinsics() const { return Intrinsics::for_frame(m_options.size); }

    const std::vector<Truth>& truth() const { return m_truth; }  // of the last frame
    int frame_number() const { return m_frame; }
    // Length in frame px of the last frame's motion blur: half the first picture's move since
    // the frame before, times Options::blur.
    double blur_px() const { return m_blur_px; }

private:
    std::vector<Picture> m_pictures;
    Options m_options;
    cv::Mat m_background;
    std::vector<Truth> m_truth;
    int m_frame = 0;
    double m_blur_px = 0;
    cv::Vec3d m_shake{0, 0, 0};
    std::vector<cv::Point2f> m_last_centre;
};

struct ParsedCamera {
    std::unique_ptr<CameraSource> source;
    std::string error;  // why SPEC was refused; empty on success
};
ParsedCamera parse_camera_spec(std::string_view spec, Pacing pacing = Pacing::RealTime);

}  // namespace ar
