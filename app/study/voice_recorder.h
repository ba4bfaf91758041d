#pragma once
// Listens to a child saying a word: samples from the microphone go in as they come, and the
// recorder says when to stop and what to keep. Energy based, in 20 ms frames: the noise floor
// is the quiet end of the first 0.3 s; a frame well above both it and a fixed minimum is
// speech. It stops 1.0 s after the speech ends, or at 5 s; what it keeps is the speech with
// 0.3 s on either side. A take with too little speech in it (silence, steady noise, a click)
// is refused. Pure computation, any one thread; it holds at most 5 s of samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/audio.h"

namespace study {

class VoiceRecorder {
public:
    static constexpr double FRAME_SECONDS = 0.02;
    static constexpr double FLOOR_SECONDS = 0.3;       // the noise floor is measured here
    static constexpr double END_SECONDS = 1.0;         // quiet after speech that ends a take
    static constexpr double MAX_SECONDS = 5.0;         // the longest take
    static constexpr double KEEP_SECONDS = 0.3;        // kept before and after the speech
    static constexpr double MIN_SPEECH_SECONDS = 0.1;  // less speech than this is no word
    static constexpr const char* NOT_HEARD = "I did not hear you. Try again.";

    explicit VoiceRecorder(int rate);

    // Takes what the microphone delivered; true once the take is over (the rest is ignored).
    bool feed(std::span<const std::int16_t> samples);
    // Ends the take now (a second tap on the button).
    void finish() { m_done = true; }
    bool done() const { return m_done; }
    // The latest frame's loudness for a meter, 0 (the floor or below) to 1 (near full scale).
    float level() const { return m_level; }
    // Seconds of sound taken in.
    double seconds() const { return static_cast<double>(m_samples.size()) / m_rate; }
    // The speech, trimmed, as a clip with no URL yet; the child's message when there was none.
    base::Result<engine::AudioClip> result() const;

private:
    void frame_done(double rms);

    int m_rate;
    size_t m_frame;  // samples per frame
    std::vector<std::int16_t> m_samples;
    std::vector<double> m_frame_rms;       // one per whole frame taken in
    std::optional<double> m_floor;         // once FLOOR_SECONDS have been heard
    std::optional<size_t> m_first_speech;  // frame indexes
    size_t m_last_speech = 0;
    size_t m_speech_frames = 0;
    size_t m_run = 0;  // speech frames in a row
    float m_level = 0;
    bool m_done = false;
};

}  // namespace study
