// The AR tests read pictures with OpenCV's codecs, as the tools do.
#include "ar/opencv_pictures.h"

namespace {
const bool kOpenCvPictures = (ar::use_opencv_pictures(), true);
}
