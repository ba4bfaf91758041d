// The keypoints and descriptors that a frame is searched with.
#include "ar/features.h"
#include "ar/recognizer_internal.h"

namespace ar::detail {
namespace {

// Frames wider than this are searched in their half-size copy: a quarter of the pixels to
// scan, and views large enough to need no more; small views get the closer look, which works
// on the full frame.
constexpr int kMaxSearchWidth = 960;
// A frame with fewer keypoints than this share of its budget is dark or blurred (one that is
// found fills the budget): its corners are faint, and it is searched again for them.
constexpr double kFewKeypoints = 0.4;

}  // namespace

Features unfound_frame_features(const FrameImages& images, int count) {
    thread_local cv::Ptr<cv::ORB> orb;
    thread_local int orb_features = 0;
    if (!orb || orb_features != count) {
        orb = unfound_frame_orb(count);
        orb_features = count;
    }
    Features f;
    // A frame wider than the search width would cost four times as much again at full size;
    // its small views have had their closer look there already.
    if (images.gray().cols <= kMaxSearchWidth)
        orb->detectAndCompute(images.gray(), cv::noArray(), f.keypoints, f.descriptors);
    return f;
}

Features frame_features(const FrameImages& images, int count, FaintFrames faint_frames) {
    thread_local cv::Ptr<cv::ORB> orb, faint;
    thread_local int orb_features = 0;
    if (!orb || orb_features != count) {
        orb = frame_orb(count);
        faint = faint_frame_orb(count);
        orb_features = count;
    }
    Features f;
    const bool half = images.gray().cols > kMaxSearchWidth;
    const cv::Mat& searched = half ? images.half() : images.gray();
    orb->detectAndCompute(searched, cv::noArray(), f.keypoints, f.descriptors);
    // Only such frames pay for the second search (about as much as the first): fainter corners
    // in a frame full of them would be noise and cost every frame.
    if (faint_frames == FaintFrames::Search && double(f.keypoints.size()) < kFewKeypoints * count)
        faint->detectAndCompute(searched, cv::noArray(), f.keypoints, f.descriptors);
    if (!half)
        return f;
    f.scale = 2;
    // Half-size pixel centres back to frame px (see FrameImages).
    for (auto& k : f.keypoints)
        k.pt = k.pt * 2.0f + cv::Point2f(0.5f, 0.5f);
    return f;
}

}  // namespace ar::detail
