#pragma once
// Whether a view agrees with its picture over the whole visible target (agreement.cpp): cell by
// cell, and by correlating the whole picture with the frame. Pure functions, any thread.
#include <opencv2/core.hpp>
#include <optional>

#include "ar/database.h"
#include "ar/types.h"

namespace ar {

// Agreement of a view with its picture over the whole visible target, not only where features
// fit: the frame is warped back onto the reference (at the pyramid level nearest the view's
// size, no wider than 240 px) and each cell of a 4x4 grid over the picture is compared on its
// own. A view that only part of the picture explains (artwork shared with another page, a
// repeated pattern aligned one period off) leaves cells that disagree. A cell that disagrees
// only by a highlight's smooth ramp agrees once the ramp is taken out and its clipped pixels
// are left out; one mostly washed out is not counted. Both are `lenient`: the caller may ask
// more of such a view.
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

}  // namespace ar
