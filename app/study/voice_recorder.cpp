#include "app/study/voice_recorder.h"

#include <algorithm>
#include <cmath>

namespace study {
namespace {

// Speech stands this far above the room (about 12 dB) ...
constexpr double kAboveFloor = 4.0;
// ... and above this level whatever the room (-50 dBFS): a silent line is not a quiet room.
constexpr double kMinSpeechRms = 100.0;
// Frames in a row that start speech: a click or a knock is shorter.
constexpr size_t kStartRun = 3;
// The floor is the quieter end of the first frames, so a word begun at once does not raise it
// over the word.
constexpr double kFloorQuantile = 0.25;
// The meter spans from the floor to a voice well above it, in decibels.
constexpr double kMeterSpanDb = 40.0;

}  // namespace

VoiceRecorder::VoiceRecorder(int rate)
    : m_rate(rate), m_frame(static_cast<size_t>(std::lround(rate * FRAME_SECONDS))) {
    m_samples.reserve(static_cast<size_t>(rate * MAX_SECONDS));
}

bool VoiceRecorder::feed(std::span<const std::int16_t> samples) {
    const size_t max = static_cast<size_t>(m_rate * MAX_SECONDS);
    for (std::int16_t s : samples) {
        if (m_done) {
            break;
        }
        m_samples.push_back(s);
        if (m_samples.size() % m_frame == 0) {
            double sum = 0;
            for (size_t i = m_samples.size() - m_frame; i < m_samples.size(); ++i) {
                sum += static_cast<double>(m_samples[i]) * m_samples[i];
            }
            frame_done(std::sqrt(sum / static_cast<double>(m_frame)));
        }
        if (m_samples.size() >= max) {
            m_done = true;
        }
    }
    return m_done;
}

void VoiceRecorder::frame_done(double rms) {
    m_frame_rms.push_back(rms);
    const size_t index = m_frame_rms.size() - 1;
    const size_t floor_frames = static_cast<size_t>(std::lround(FLOOR_SECONDS / FRAME_SECONDS));
    if (!m_floor) {
        if (m_frame_rms.size() == floor_frames) {
            std::vector<double> sorted(m_frame_rms);
            std::sort(sorted.begin(), sorted.end());
            m_floor = sorted[static_cast<size_t>(kFloorQuantile * static_cast<double>(sorted.size() - 1))];
            // The frames heard so far count as speech or not against the floor now known.
            std::vector<double> heard;
            heard.swap(m_frame_rms);
            for (double r : heard) {
                frame_done(r);
            }
        }
        m_level = 0;
        return;
    }
    const double floor = std::max(*m_floor, 1.0);
    m_level =
        static_cast<float>(std::clamp(20 * std::log10(std::max(rms, 1.0) / floor) / kMeterSpanDb, 0.0, 1.0));
    const bool speech = rms > std::max(floor * kAboveFloor, kMinSpeechRms);
    if (!speech) {
        m_run = 0;
    } else if (++m_run >= kStartRun) {
        if (m_run == kStartRun) {
            m_speech_frames += kStartRun;
            if (!m_first_speech) {
                m_first_speech = index + 1 - kStartRun;
            }
        } else {
            ++m_speech_frames;
        }
        m_last_speech = index;
    }
    const size_t end_frames = static_cast<size_t>(std::lround(END_SECONDS / FRAME_SECONDS));
    if (m_first_speech && index >= m_last_speech + end_frames) {
        m_done = true;
    }
}

base::Result<engine::AudioClip> VoiceRecorder::result() const {
    const size_t min_frames = static_cast<size_t>(std::lround(MIN_SPEECH_SECONDS / FRAME_SECONDS));
    if (!m_first_speech || m_speech_frames < min_frames) {
        return base::Error(NOT_HEARD);
    }
    const size_t keep = static_cast<size_t>(std::lround(KEEP_SECONDS * m_rate));
    const size_t first = *m_first_speech * m_frame;
    const size_t last = (m_last_speech + 1) * m_frame;
    const size_t from = first > keep ? first - keep : 0;
    const size_t to = std::min(m_samples.size(), last + keep);
    engine::AudioClip clip;
    clip.rate = m_rate;
    clip.channels = 1;
    clip.samples.assign(m_samples.begin() + static_cast<std::ptrdiff_t>(from),
                        m_samples.begin() + static_cast<std::ptrdiff_t>(to));
    return clip;
}

}  // namespace study
