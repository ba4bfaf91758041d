#pragma once
// Alignment of a target's reference picture with a frame from a view's homography (align.cpp),
// and the frame with its half-size copy that alignments share. Any thread; a FrameImages
// belongs to one.
#include <opencv2/core.hpp>

#include "ar/database.h"
#include "ar/types.h"

namespace ar {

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

// As above, but a view that covers much of the frame is aligned in the half-size frame: a
// quarter of the pixels to warp and follow, and still a fraction of a pixel at full size.
Alignment align_to_reference(const FrameImages& frame, const Target& target, const cv::Matx33d& H,
                             int search_levels, Agreement agreement = Agreement::Measure);

}  // namespace ar
