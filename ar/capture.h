#pragma once
// A camera device or a video file, read frame by frame through the capture module: a small
// shared library beside the program that holds the platform's video I/O. The module, and all
// it pulls in (device drivers, codecs, media frameworks), is loaded the first time a capture
// opens, so a program that never films starts without it. A missing or broken module makes
// open() fail with one log line; nothing else changes.
//
// The interface is the part of the platform's capture class that the camera sources use, so a
// source swaps one type for the other. Property and back-end numbers are the platform's own
// (cv::CAP_PROP_*, cv::CAP_*), taken from its header, which costs nothing at start.
// A capture is used by one thread at a time; the module loads once for all threads.
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>  // for the cv::CAP_* numbers only: nothing of it is linked
#include <string>

namespace ar {

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Device number or path (V4L2) or file name, through back-end `api`; false when it cannot be
    // used or the module cannot be loaded.
    bool open(int index, int api);
    bool open(const std::string& name, int api);
    bool isOpened() const;
    bool read(cv::Mat& frame);  // false at the end or on failure
    bool set(int property, double value);
    double get(int property) const;  // 0 when unknown or not open
    bool grab();                     // skips a frame without decoding it
    void release();

private:
    void* m_handle = nullptr;  // the module's capture, null until opened
};

// Where the module is looked for: beside the running program (the build), else in
// ../lib/kavuni from it (an installed package).
std::string capture_module_path();

}  // namespace ar
