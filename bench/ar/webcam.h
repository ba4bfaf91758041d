#pragma once
// The webcam stage of the AR benchmark: pictures of our own seen the way a cheap webcam sees a
// printed page (ar/webcam_faults.h: every fault at a random strength on every view), with 100
// targets in the index, at 640x480 on one core. It prints recall by fault and strength, by tilt
// and width band, wrong reports, the time against the ORB reference on the same frames, and
// the stars of `rate` against each picture's measured recall.
//
// The pictures are split once, by name, into a tuning set and a measure-only set; the goals
// are judged on the measure-only set, which no setting of the recognizer or of `rate` may be
// tuned on. Tuning set: the photographs and paintings of mate-backgrounds and the patterns of
// gnome-backgrounds (seen by earlier rounds of tuning) and every other picture of
// tuxpaint-data (GPL-2+: photographs under /usr/share/tuxpaint/templates, drawings under
// /usr/share/tuxpaint/starters) and of the generated pages; measure-only: the rest of those.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ar/database.h"
#include "ar/recognizer.h"

namespace bench {

struct WebcamPicture {
    std::string name, kind;  // kind: "photo", "painting", "pattern", "drawing", "page"
    cv::Mat image;           // BGR, 480x360
    bool measure_only = false;
};

// The installed pictures and `pages` (generated picture-book pages no other stage indexes);
// the names of missing files are printed to stderr.
std::vector<WebcamPicture> webcam_pictures(const std::vector<cv::Mat>& pages);

struct WebcamOptions {
    bool quick = false;  // fewer views: the figures are coarser but read the same way
    bool smoke = false;  // one view each, no rating, no reference: that the stage runs
    // Views per measure-only picture when above 0 (else 144, quick 48): their recall is what
    // `rate` is judged against, and 144 views measure it to about +-0.04.
    int measure_views = 0;
    // Views per tuning picture when above 0: enough to tune `rate` on the tuning set's recall
    // as finely as it is judged on the measure-only set.
    int tune_views = 0;
    ar::CoarseLevels coarse_levels = ar::CoarseLevels::Skip;  // of the stage's own pictures
    ar::FaintFrames faint_frames = ar::FaintFrames::Skip;
};

// `base` and `base_pictures`: benchmark pages that fill the index up to 100 targets;
// `distractors`: pictures in no index, for frames without a target.
void webcam_stage(const std::vector<ar::TargetPtr>& base, const std::vector<cv::Mat>& base_pictures,
                  const std::vector<cv::Mat>& distractors, const std::vector<cv::Mat>& pages,
                  const WebcamOptions& options);

}  // namespace bench
