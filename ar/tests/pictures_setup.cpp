// The AR tests read pictures with OpenCV's codecs, as the tools do.
#include <opencv2/core.hpp>

#include "ar/opencv_pictures.h"

namespace {
const bool kOpenCvPictures = (ar::use_opencv_pictures(), true);
// Several test programs run at once, each test on frames one after another: OpenCV's own worker
// threads would only wait on each other and on the other programs.
const bool kOpenCvOnOneThread = (cv::setNumThreads(1), true);
}  // namespace
