#pragma once
// The feature settings that databases and frames must agree on. Internal to ar/.
#include <opencv2/features2d.hpp>

namespace ar::detail {

// Reference pictures: many pyramid levels, so that a page seen small still finds keypoints
// taken at a matching scale.
inline cv::Ptr<cv::ORB> reference_orb() {
    return cv::ORB::create(1500, 1.2f, 12, 15, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
}

// Camera frames: fewer levels; the reference pyramid covers the rest of the scale range.
inline cv::Ptr<cv::ORB> frame_orb(int features) {
    return cv::ORB::create(features, 1.2f, 6, 15, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
}

// A frame too dark or blurred for frame_orb to find many corners: it keeps its corners at low
// contrast and at coarse levels, so fainter ones are taken and two more levels searched.
inline cv::Ptr<cv::ORB> faint_frame_orb(int features) {
    return cv::ORB::create(features, 1.2f, 8, 15, 0, 2, cv::ORB::HARRIS_SCORE, 31, 7);
}

// A frame in which the first search found nothing: a view in it is small, blurred or faint, so
// more corners, fainter ones, over two more levels.
inline cv::Ptr<cv::ORB> unfound_frame_orb(int features) {
    return cv::ORB::create(2 * features, 1.2f, 8, 15, 0, 2, cv::ORB::HARRIS_SCORE, 31, 7);
}

// A small region enlarged for a closer look: the view in it is small, so the finest levels
// are all it needs.
inline cv::Ptr<cv::ORB> closer_orb(int features) {
    return cv::ORB::create(features, 1.2f, 3, 15, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
}

}  // namespace ar::detail
