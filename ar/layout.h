#pragma once
// Where the smaller targets of an index (word pictures) are printed on its larger ones (pages),
// so that a tracked page places every one of its words from its own pose, whether or not the
// small picture could be recognised alone. Built once per index, on whichever thread builds
// it (the tracker's background index builds, or the caller of FrameProcessor::set_index);
// several may be built at once (the links they share are thread-safe, ar/links.h). The result
// is plain data.
//
// Each word is looked for on each page twice over: the index's own links from matched features
// (they follow any turn and scale), then, for the words those miss (feature-poor pictures), the
// word's reference picture at its printed size (from both physical widths), upright, compared
// with the whole page's reference picture. A word is placed only where the two clean pictures
// agree closely; a word printed on no page stays out, and is found on its own.
#include <vector>

#include "ar/recognizer.h"

namespace ar {

struct PrintedPlace {
    int target = -1;  // index into the index's targets(): the word
    cv::Matx33d H;    // word reference px -> page reference px
};

// Per target of the index: the words printed on it (empty for targets that are not pages).
using PageLayout = std::vector<std::vector<PrintedPlace>>;

PageLayout printed_layout(const TargetIndex& index);

}  // namespace ar
