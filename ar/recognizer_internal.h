#pragma once
// The steps of recognition (ar/recognizer.h), shared by the files that hold them: frame
// features, candidates, their verification. Internal to ar/; called on whichever thread runs
// the recognition, each step keeping its scratch space per thread.
#include <opencv2/features2d.hpp>
#include <optional>
#include <vector>

#include "ar/recognizer.h"

namespace ar::detail {

// ---- Geometry (geometry.cpp)

double quad_area(const Corners& c);
// The reference pyramid level nearest a view of `area` frame px: warping from it neither
// aliases small views nor blurs large ones.
int level_for(const Target& t, double area);
// Reference px of level 0 for px of `level` (pyrDown keeps every other pixel centre).
cv::Matx33d from_level(int level);

// ---- Frame features (frame_features.cpp)

struct Features {
    std::vector<cv::KeyPoint> keypoints;  // frame px
    cv::Mat descriptors;
    float scale = 1;  // frame px per px of the image the keypoints were taken from
};
Features frame_features(const FrameImages& images, int count, FaintFrames faint_frames);
// The second search of a frame in which the first found nothing (FaintFrames::SearchUnfound);
// nothing for frames wider than the search width.
Features unfound_frame_features(const FrameImages& images, int count);

// ---- Candidates (candidates.cpp)

// Matched point pairs of one candidate target, and where its matches put it in the frame.
struct Candidate {
    int target = -1;
    std::vector<cv::Point2f> ref, frame;
    cv::Point2f centre;  // frame px
    float size = 0;      // diagonal in the frame, px
    // Matches whose centre lies in the tightest cluster (a quarter of the neighbourhood's
    // width): how the candidates are ranked.
    int agreeing = 0;
    cv::Point2f agreed_at;  // where that cluster puts the centre, frame px
    float reach = 0;        // how far apart true matches put it, frame px
};

struct Candidates {
    std::vector<Candidate> strong;  // enough matches to verify, most closely agreeing first
    std::vector<Candidate> weak;    // a small cluster of matches: worth a second look
};

// The candidates worth verifying, of the targets not marked in `skip`.
Candidates candidates_of(const TargetIndex& index, const Features& f, const std::vector<bool>& skip,
                         const RecognizerParams& params);

// A second, focused look at a candidate that is small in the frame or has too few matches:
// the region its matches point at, at twice the size it was searched at (the full frame when
// that was searched at half size), gives the features that the search's pyramid has no room
// for, matched against this one target. `searched` is frame px per px of the search.
std::optional<Candidate> look_closer(const cv::Mat& gray, float searched, const Target& target,
                                     const Candidate& c);

bool printed_inside(const TargetIndex& index, int small, int big);

// ---- Verification (verify.cpp)

// A candidate's view that held: verified by its homography, aligned, settled, and agreeing
// with the frame over the whole picture. `cells` is the share of its cells that agreed.
struct Confirmed {
    Detection view;
    double cells = 0;
};
// `searched`: frame px per px of the image the matches were found in; a coarser search leaves
// the homography further off, and the alignment looks further for it.
std::optional<Confirmed> confirm(const FrameImages& images, float searched, const Target& target,
                                 const Candidate& c, const RecognizerParams& params);

}  // namespace ar::detail
