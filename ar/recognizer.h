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
// align.cpp and agreement.cpp), recognize.cpp; geometry.cpp holds the quads and poses.
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "ar/database.h"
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
enum class FaintFrames { Skip, Search };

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
class FrameImages;
std::vector<Detection> recognize(const FrameImages& frame, const TargetIndex& index,
                                 const std::vector<bool>& skip, const RecognizerParams& params = {});

// Targets printed inside the given views (target, H) that are not marked in `skip`, placed by
// the view's pose and aligned against the frame; a feature-poor or small word picture is found
// whenever its page is.
std::vector<Detection> find_printed(const FrameImages& frame, const TargetIndex& index,
                                    const std::vector<std::pair<int, cv::Matx33d>>& views,
                                    const std::vector<bool>& skip, const RecognizerParams& params = {});

// Aligns the reference picture, warped by `H`, with the frame and refits H from the aligned
// tracking points. `search_levels` is the pyramid depth of the alignment (more follows larger
// motion). Fails when too few points align or the frame does not look like the target.
struct Alignment {
    bool ok = false;
    cv::Matx33d H;
    int points = 0;  // tracking points that agree with the refitted H
    int tried = 0;   // tracking points that were inside the frame
    double ncc = 0;
    double visible = 0;  // fraction of the target's area inside the frame
};
enum class Agreement { Measure, Skip };  // whether to compute Alignment::ncc (one more pass)
Alignment align_to_reference(const cv::Mat& gray, const Target& target, const cv::Matx33d& H,
                             int search_levels, Agreement agreement = Agreement::Measure);

// A gray frame with its half-size copy, made on first use and then shared by every alignment
// of the frame. Not thread-safe.
class FrameImages {
public:
    explicit FrameImages(const cv::Mat& gray) : m_gray(gray) {}
    const cv::Mat& gray() const { return m_gray; }
    const cv::Mat& half() const;

private:
    cv::Mat m_gray;
    mutable cv::Mat m_half;
};

// As above, but a view that covers much of the frame is aligned in the half-size frame: a
// quarter of the pixels to warp and follow, and still a fraction of a pixel at full size.
Alignment align_to_reference(const FrameImages& frame, const Target& target, const cv::Matx33d& H,
                             int search_levels, Agreement agreement = Agreement::Measure);

// Agreement of a view with its picture over the whole visible target, not only where features
// fit: the frame is warped back onto the reference (at the pyramid level nearest the view's
// size, no wider than 240 px) and each cell of a 4x4 grid over the picture is compared on its
// own. A view that only part
// of the picture explains (artwork shared with another page, a repeated pattern aligned one
// period off) leaves cells that disagree.
// A cell that disagrees only by a highlight's smooth ramp agrees once the ramp is taken out and
// its clipped pixels are left out; one mostly washed out is not counted. Both are `lenient`:
// the caller may ask more of such a view.
struct CellAgreement {
    int cells = 0;     // cells mostly inside the frame
    int agreeing = 0;  // of those, cells whose picture and frame agree (flat ones: both flat)
    int lenient = 0;   // cells that agree, or are left out, only once a highlight is allowed for
    double fraction() const { return cells ? double(agreeing) / cells : 0; }
};
CellAgreement agreement_by_cell(const cv::Mat& gray, const Target& target, const cv::Matx33d& H);

// The view refined by correlating the whole picture, smooth parts included, with the frame
// (both with their broad light ramps taken out), from `H`; nothing when they do not correlate
// enough to refine. A view that the picture's detailed part alone placed may move far.
std::optional<cv::Matx33d> whole_picture_pose(const cv::Mat& gray, const Target& target,
                                              const cv::Matx33d& H);

// Frame corners of the source picture's (0,0), (w,0), (w,h), (0,h).
Corners corners_of(const Target& target, const cv::Matx33d& H);

// How far (frame px) the worst corner of a target moves from one view to another.
double largest_step(const Target& target, const cv::Matx33d& from, const cv::Matx33d& to);

// Target pose in camera coordinates from its physical width (planar PnP on the four corners).
Pose pose_of(const Target& target, const Corners& corners, const Intrinsics& camera);

// False for quads that no real view of a flat picture produces (crossed, mirrored, slivers).
bool plausible_quad(const Corners& c, cv::Size frame);

}  // namespace ar
