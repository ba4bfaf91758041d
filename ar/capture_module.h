#pragma once
// The one entry point of the capture module (kavuni_capture.so): a table of plain functions
// over an opaque capture. Frames cross as cv::Mat, which both sides share through OpenCV's core
// library. The table carries a version; a module of another version is refused.
#include <opencv2/core.hpp>

namespace ar::detail {

inline constexpr int kCaptureApiVersion = 2;
inline constexpr const char* kCaptureEntryPoint = "kavuni_capture_api";

struct CaptureApi {
    int version;
    void* (*create)();
    void (*destroy)(void* capture);
    bool (*open_index)(void* capture, int index, int api);
    bool (*open_name)(void* capture, const char* name, int api);
    bool (*is_opened)(const void* capture);
    bool (*read)(void* capture, cv::Mat* frame);
    bool (*set)(void* capture, int property, double value);
    void (*release)(void* capture);
    double (*get)(const void* capture, int property);  // 0 when the property is unknown
    bool (*grab)(void* capture);                       // next frame, not decoded
};

}  // namespace ar::detail

extern "C" const ar::detail::CaptureApi* kavuni_capture_api();
