#pragma once
// The hint line of the camera screen: one line that says, most urgent first, what the camera
// cannot do, what the last unit switch could not do, or why nothing is recognised, and the
// "play again" button of a video that has ended. Main thread only.
#include <opencv2/core.hpp>
#include <string>

#include "ar/tracker.h"
#include "engine/element.h"

namespace camera {

// Texts of the hint line.
inline constexpr const char* kHintWordsMissing = "The words of this unit are not downloaded";
inline constexpr const char* kHintWordsUnreadable = "The words of this unit could not be read";
inline constexpr const char* kHintNoCamera = "The camera could not be started";
inline constexpr const char* kHintVideoEnded = "The video has ended";
inline constexpr const char* kHintCameraStopped = "The camera stopped sending pictures";
inline constexpr const char* kHintShowAPage = "Show a page of the book to the camera";
inline constexpr const char* kHintMoreLight = "More light, please";
inline constexpr const char* kHintHoldStill = "Hold the book still";

// What the frames say about why nothing is recognised, from their statistics: a mean
// brightness too low to find features in, or a picture that moves too much between frames.
class FrameLook {
public:
    void add(const cv::Mat& bgr);  // every new camera frame
    bool too_dark() const { return m_brightness < kDarkMean; }
    bool shaking() const { return m_motion > kShakingMotion; }

    // Grey levels (0..255) of the mean below which a frame is too dark, and of the mean change
    // per pixel between frames (at 160 px wide) above which the camera is swinging.
    static constexpr double kDarkMean = 45;
    static constexpr double kShakingMotion = 14;

private:
    cv::Mat m_last;
    double m_brightness = 255, m_motion = 0;  // steadied over the last few frames
};

// Everything the line is chosen from.
struct HintFacts {
    bool no_camera = false;
    ar::SourceState source = ar::SourceState::Running;
    std::string switch_hint;  // "" when the last switch went well
    double searching_s = 0;   // since some page or word was last found
    bool too_dark = false;
    bool shaking = false;
};

// The text of the line, "" for none.
std::string hint_text(const HintFacts& facts);

class HintLine {
public:
    HintLine(engine::Element& label, engine::Element& play_again) : m_label(label), m_playAgain(play_again) {}

    // The hint of the unit switch ("" for none); shown unless something more urgent is due.
    void set_switch_hint(const std::string& text) { m_switchHint = text; }
    void set_no_camera(bool no_camera) { m_noCamera = no_camera; }
    // Some page or word is found at `now`: the search starts again from there.
    void found_at(double now) { m_lastFound_s = now; }
    FrameLook& look() { return m_look; }

    // Puts the line and the play-again button up to date.
    void show(double now, ar::SourceState source);

private:
    engine::Element& m_label;
    engine::Element& m_playAgain;
    std::string m_switchHint;
    bool m_noCamera = false;
    double m_lastFound_s = 0;
    FrameLook m_look;
};

}  // namespace camera
