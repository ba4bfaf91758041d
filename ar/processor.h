#pragma once
// The per-frame work of the AR engine, without threads: recognise targets, follow the found
// ones from frame to frame by aligning their reference picture, and give each a status, corners
// and a pose. A found page places every word printed on it from its own view, in the frame it is
// found and in every frame after; only words seen without their page are followed alone. There
// is no cap on how many targets are followed: a page may hold any number of words. The
// CameraTracker (ar/tracker.h) runs it on its worker thread, or inline on the main thread; the
// tool and the benchmark call it directly. Not thread-safe: one caller at a time.
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ar/layout.h"
#include "ar/recognizer.h"

namespace ar {

// A frame narrower or lower than this holds no target that could be recognised (targets are
// at least 32 px); it gives no results.
inline constexpr int kMinFrameSide = 32;

struct TargetResult {
    TargetPtr target;
    Status status = Status::NoPose;
    StatusDetail detail = StatusDetail::None;
    Corners corners{};
    cv::Matx33d H;  // reference px -> frame px
    Pose pose;      // target in camera coordinates
    int inliers = 0;
};

struct ProcessorParams {
    RecognizerParams recognizer;
    // While some target is tracked, look for new ones only every this many frames; with none
    // tracked, every frame.
    int detect_interval = 4;
    std::optional<Intrinsics> camera;  // default: derived from the frame size
};

class FrameProcessor {
public:
    explicit FrameProcessor(ProcessorParams params = {});

    // Targets to look for. Tracks of targets that are no longer in the index end. Works out
    // where the words are printed on the pages (a few milliseconds per word and page).
    void set_index(std::shared_ptr<const TargetIndex> index);
    // The same with the layout worked out already (printed_layout of that index).
    void set_index(std::shared_ptr<const TargetIndex> index, PageLayout layout);
    // Where the words of the index are printed on its pages.
    const PageLayout& layout() const { return m_layout; }
    const std::shared_ptr<const TargetIndex>& index() const { return m_index; }

    // One frame (BGR or gray). Returns the targets with a pose in this frame; none for an empty
    // frame or one smaller than kMinFrameSide.
    std::vector<TargetResult> process(const cv::Mat& frame);

    void reset();  // forget every track

private:
    struct Track {
        TargetPtr target;
        cv::Matx33d H, velocity;  // velocity: H_now * H_before^-1
        cv::Matx33d shown;        // the view reported: H, steadied while the view holds still
        int frames = 0;
    };
    int position(const TargetPtr& target) const;  // in the index's targets(); -1: not there
    void follow_tracks(const FrameImages& images, const Intrinsics& camera,
                       std::vector<TargetResult>& results);
    void detect_new(const FrameImages& images, const Intrinsics& camera, std::vector<TargetResult>& results);
    void place_printed_words(std::vector<TargetResult>& results, const cv::Mat& gray,
                             const Intrinsics& camera);

    ProcessorParams m_params;
    std::shared_ptr<const TargetIndex> m_index;
    PageLayout m_layout;
    std::unordered_map<const Target*, int> m_positions;
    std::vector<Track> m_tracks;
    long m_frame = 0;
    long m_last_detection = -1000;
};

}  // namespace ar
