#include "app/camera/hint_line.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace camera {

namespace {

// With nothing found for this long the hint line says how to go on.
constexpr double kShowAPageAfter_s = 3;
// Frames that are too dark or swing too much explain a shorter search already.
constexpr double kLookHintAfter_s = 1;

}  // namespace

void FrameLook::add(const cv::Mat& bgr) {
    // A small grey copy is enough for a mean and a change, and costs little on the main thread.
    constexpr int kWidth = 160;
    constexpr double kFollow = 0.3;  // share of a new frame in the steadied figures
    cv::Mat small, gray;
    cv::resize(bgr, small, {kWidth, std::max(1, bgr.rows * kWidth / std::max(1, bgr.cols))}, 0, 0,
               cv::INTER_AREA);
    cv::cvtColor(small, gray, small.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    m_brightness += kFollow * (cv::mean(gray)[0] - m_brightness);
    if (m_last.size() == gray.size()) {
        cv::Mat change;
        cv::absdiff(gray, m_last, change);
        m_motion += kFollow * (cv::mean(change)[0] - m_motion);
    }
    m_last = gray;
}

// The most urgent thing first: what the camera cannot do, what the unit switch could not do,
// then why nothing is found.
std::string hint_text(const HintFacts& f) {
    if (f.no_camera)
        return kHintNoCamera;
    if (f.source == ar::SourceState::Ended)
        return kHintVideoEnded;
    if (f.source == ar::SourceState::Stopped)
        return kHintCameraStopped;
    if (!f.switch_hint.empty())
        return f.switch_hint;
    if (f.searching_s >= kLookHintAfter_s && f.too_dark)
        return kHintMoreLight;
    if (f.searching_s >= kLookHintAfter_s && f.shaking)
        return kHintHoldStill;
    if (f.searching_s >= kShowAPageAfter_s)
        return kHintShowAPage;
    return "";
}

void HintLine::show(double now, ar::SourceState source) {
    const std::string text = hint_text({.no_camera = m_noCamera,
                                        .source = source,
                                        .switch_hint = m_switchHint,
                                        .searching_s = now - m_lastFound_s,
                                        .too_dark = m_look.too_dark(),
                                        .shaking = m_look.shaking()});
    if (m_label.label->text != text)
        m_label.set_text(text);
    m_label.active = !text.empty();
    m_playAgain.active = source == ar::SourceState::Ended;
}

}  // namespace camera
