// The capture module: OpenCV's video I/O behind the table of ar/capture_module.h. Nothing here
// may throw across the table: a failure is a false.
#include "ar/capture_module.h"

#include <exception>
#include <opencv2/videoio.hpp>

namespace {

cv::VideoCapture& of(void* capture) {
    return *static_cast<cv::VideoCapture*>(capture);
}

// cv::Exception derives from std::exception, so OpenCV's errors end here as false; noexcept makes
// any other type terminate the process rather than cross the table.
template <class F>
bool guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception&) {
        return false;
    }
}

// Entries match CaptureApi's fields by position: destroy and release have the same type, so
// swapping them would still compile.
const ar::detail::CaptureApi kApi{
    ar::detail::kCaptureApiVersion,
    []() -> void* {
        try {
            return new cv::VideoCapture();
        } catch (const std::exception&) {
            return nullptr;
        }
    },
    [](void* c) { delete static_cast<cv::VideoCapture*>(c); },
    [](void* c, int index, int api) { return guarded([&] { return of(c).open(index, api); }); },
    [](void* c, const char* name, int api) { return guarded([&] { return of(c).open(name, api); }); },
    [](const void* c) { return static_cast<const cv::VideoCapture*>(c)->isOpened(); },
    [](void* c, cv::Mat* frame) { return guarded([&] { return of(c).read(*frame); }); },
    [](void* c, int property, double value) { return guarded([&] { return of(c).set(property, value); }); },
    [](void* c) {
        guarded([&] {
            of(c).release();
            return true;
        });
    },
    [](const void* c, int property) {
        // Not through guarded(), whose bool result would flatten the value to true or false.
        try {
            return static_cast<const cv::VideoCapture*>(c)->get(property);
        } catch (const std::exception&) {
            return 0.0;
        }
    },
    [](void* c) { return guarded([&] { return of(c).grab(); }); },
};

}  // namespace

// C linkage keeps the symbol unmangled, so dlsym finds it by the text in kCaptureEntryPoint; the
// table is static, so the pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const ar::detail::CaptureApi* kavuni_capture_api() {
    return &kApi;
}
