// Writes the video the camera benchmark opens: a sample page, still, as a short MJPEG file.
// A program of its own so that the benchmark itself does not link the video I/O and pays for
// loading it the way the app does, when the camera screen opens.
// Usage: kavuni-bench-video PAGE.png OUT.avi
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kavuni-bench-video PAGE.png OUT.avi\n");
        return 2;
    }
    cv::Mat page = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (page.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    cv::Mat frame;
    cv::resize(page, frame, {640, 480}, 0, 0, cv::INTER_AREA);
    cv::VideoWriter writer(argv[2], cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           frame.size());
    if (!writer.isOpened()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    for (int i = 0; i < 60; ++i) {
        writer.write(frame);
    }
    return 0;
}
