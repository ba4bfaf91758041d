/*
 * Adapts cv::imread to the PictureDecoder signature and installs it as the decoder.
 */
#include "ar/opencv_pictures.h"

#include <opencv2/imgcodecs.hpp>

#include "ar/picture_file.h"

namespace ar {

base::Result<cv::Mat> decode_with_opencv(const std::filesystem::path& file, int imread_flags) {
    cv::Mat image = cv::imread(file.string(), imread_flags);
    // imread signals an unreadable file by an empty image.
    if (image.empty())
        return base::Error("cannot read picture " + file.string());
    return image;
}

void use_opencv_pictures() {
    set_picture_decoder(decode_with_opencv);
}

}  // namespace ar
