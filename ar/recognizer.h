#pragma once
// Recognition of many targets at once. A TargetIndex (ar/index.h) holds the descriptors of every
// active target, so a frame's descriptors meet only near candidates of all targets together.
// Candidates are verified geometrically (homography with RANSAC), then aligned against the
// reference picture for sub-pixel corners, and reported only when the whole visible picture
// agrees with the frame; two views that explain the same part of the frame about equally well
// are both dropped, since a report must be right or absent. A candidate too small or weak for
// the frame's features gets a closer look at its region. Runs on whichever thread calls it, and
// on several at once: the index is immutable and may be shared, scratch space is kept per
// thread. A FrameImages belongs to one thread.
//
// The steps live in rooms of their own: frame_features.cpp, candidates.cpp, verify.cpp (with
// align.h and agreement.h), recognize.cpp; geometry.h holds the quads and poses. This header
// includes them all, so that a caller of recognition needs only it.
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "ar/agreement.h"
#include "ar/align.h"
#include "ar/database.h"
#include "ar/geometry.h"
#include "ar/index.h"
#include "ar/types.h"

namespace ar {

struct Detection {
    int target = -1;  // index into the index's targets()
    cv::Matx33d H;    // reference px -> frame px
    int inliers = 0;
    double ncc = 0;  // agreement of the aligned reference with the frame, -1..1
};

// Whether a frame with few keypoints (dark or blurred) is searched again for fainter corners.
// Such frames are found a little more often, by less than the benchmark's noise so far, and
// together with coarse-level keypoints a view is placed wrongly: it is off by default.
// `SearchUnfound` searches again every frame in which nothing was found, for twice the corners,
// fainter ones and at two more levels: small and blurred views are found more often, at the
// cost of a second search in every frame without a target; off by default until it is weighed.
enum class FaintFrames { Skip, Search, SearchUnfound };

struct RecognizerParams {
    int frame_features = 1000;
    FaintFrames faint_frames = FaintFrames::Skip;
    float ratio = 0.8f;
    int max_distance = 72;
    int min_matches = 10;
    // Targets verified per frame, the best of those that pass the vote: chance matches spread
    // over many targets, the true ones pile up on a few, and this bounds the cost of a frame
    // whatever the number of targets.
    int max_candidates = 6;
    // The bars a verified view must clear to be reported on its features and cells alone. A
    // view down to two inliers fewer, or an aligned correlation down to 0.25 (glare, shading),
    // is not refused but reported only when the whole picture, correlated with the frame, puts
    // it where the features did; below those floors it is refused.
    int min_inliers = 10;
    double min_ncc = 0.35;
};

// Finds every target of the index in a gray frame, except those marked in `skip`
// (already tracked). At most one instance per target.
std::vector<Detection> recognize(const cv::Mat& gray, const TargetIndex& index, const std::vector<bool>& skip,
                                 const RecognizerParams& params = {});
// The same on a frame whose half-size copy the caller shares with its tracking.
std::vector<Detection> recognize(const FrameImages& frame, const TargetIndex& index,
                                 const std::vector<bool>& skip, const RecognizerParams& params = {});

// Targets printed inside the given views (target, H) that are not marked in `skip`, placed by
// the view's pose and aligned against the frame; a feature-poor or small word picture is found
// whenever its page is.
std::vector<Detection> find_printed(const FrameImages& frame, const TargetIndex& index,
                                    const std::vector<std::pair<int, cv::Matx33d>>& views,
                                    const std::vector<bool>& skip, const RecognizerParams& params = {});

}  // namespace ar
