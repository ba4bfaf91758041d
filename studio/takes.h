#pragma once
// A spoken word as the studio keeps it: a take (recorded in the page or uploaded as WAV, MP3 or
// Ogg) is decoded, its speech found, trimmed to the speech with a little room either side,
// brought to the book's one loudness (EBU R128 integrated loudness, so every word of every book
// plays at the same level), and encoded as the app's sounds are (mono MP3, 22.05 kHz,
// 64 kbit/s). The original is kept as it came; only the MP3 is ever published.
//
// Pure computation on memory, any thread. The bounds are checked before the samples are read,
// so a long or large upload costs nothing.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace studio::takes {

inline constexpr size_t kMaxBytes = 8 * 1024 * 1024;
inline constexpr double kMaxSeconds = 30.0;
// One level for every word: speech at this loudness, peaks held under kMaxPeakDb by a limiter
// (a quick dip of the gain around each peak), so a peaky take is not left quieter.
inline constexpr double kTargetLufs = -20.0;
inline constexpr double kMaxPeakDb = -1.0;
inline constexpr int kMp3Rate = 22050;
inline constexpr int kMp3Kbps = 64;

inline constexpr const char* kNoSpeech =
    "No speech was heard in this take. Record again, a little closer to the microphone.";

struct Pcm {
    int rate = 0;
    std::vector<float> samples;  // mono, -1 to 1
    std::string format;          // "wav", "mp3" or "ogg": the original's kind
};

struct Made {
    std::string mp3;
    double seconds = 0;   // of the trimmed take
    double loudness = 0;  // LUFS before the gain
    double gain_db = 0;
};

// The sound in `bytes`, mixed down to one channel; a plain message when it is no sound the
// studio reads or is past the bounds.
base::Result<Pcm> decode(std::string_view bytes);

// [first, last) sample range of the speech in `pcm` with room either side; kNoSpeech when
// there is too little speech.
base::Result<std::pair<size_t, size_t>> speech_span(const Pcm& pcm);

// The book's MP3 of a decoded take: trimmed, at the book's loudness.
base::Result<Made> make_mp3(const Pcm& pcm);

}  // namespace studio::takes
