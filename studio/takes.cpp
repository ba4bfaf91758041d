#include "studio/takes.h"

#include <ebur128.h>
#include <lame/lame.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace studio::takes {
namespace {

// Speech is found in 20 ms frames: a frame well above the room (the quiet tenth of the take,
// about 12 dB over it) and above -50 dBFS whatever the room is speech; three such frames in a
// row start it, so a click does not. At least 0.1 s of speech makes a word; 0.3 s of room is
// kept on either side so that no soft start or end is cut.
constexpr double kFrameSeconds = 0.02;
constexpr double kFloorQuantile = 0.1;
constexpr double kAboveFloor = 4.0;
constexpr double kMinSpeechRms = 0.00316;  // -50 dBFS
constexpr size_t kStartRun = 3;
constexpr double kMinSpeechSeconds = 0.1;
constexpr double kKeepSeconds = 0.3;
// Levelling: at most this much gain, and the peaks' limiter's times.
constexpr double kMaxGainDb = 30.0;
constexpr double kAttackSeconds = 0.005;
constexpr double kReleaseSeconds = 0.05;

constexpr const char* kNotASound =
    "This file is not a sound the studio can read: upload a WAV, MP3 or Ogg file.";

// libsndfile reading from memory.
struct Reader {
    std::string_view bytes;
    sf_count_t at = 0;
};

sf_count_t v_length(void* user) {
    return static_cast<sf_count_t>(static_cast<Reader*>(user)->bytes.size());
}
sf_count_t v_seek(sf_count_t offset, int whence, void* user) {
    auto* r = static_cast<Reader*>(user);
    const sf_count_t size = static_cast<sf_count_t>(r->bytes.size());
    const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->at + offset : size + offset;
    r->at = std::clamp<sf_count_t>(to, 0, size);
    return r->at;
}
sf_count_t v_read(void* out, sf_count_t count, void* user) {
    auto* r = static_cast<Reader*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(r->bytes.size()) - r->at, 0, count);
    std::memcpy(out, r->bytes.data() + r->at, static_cast<size_t>(n));
    r->at += n;
    return n;
}
sf_count_t v_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t v_tell(void* user) {
    return static_cast<Reader*>(user)->at;
}

std::string format_name(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "wav";
        case SF_FORMAT_OGG:
            return "ogg";
        case SF_FORMAT_MPEG:
            return "mp3";
        default:
            return "";
    }
}

std::string seconds_text(double s) {
    return std::to_string(static_cast<int>(std::lround(s)));
}

}  // namespace

base::Result<Pcm> decode(std::string_view bytes) {
    if (bytes.size() > kMaxBytes) {
        return base::Error("This recording is too large: at most " +
                           std::to_string(kMaxBytes / (1024 * 1024)) + " MB.");
    }
    SF_VIRTUAL_IO io{v_length, v_seek, v_read, v_write, v_tell};
    Reader reader{bytes};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open_virtual(&io, SFM_READ, &info, &reader),
                                                     sf_close);
    Pcm pcm;
    pcm.format = file ? format_name(info.format) : "";
    if (!file || pcm.format.empty() || info.channels < 1 || info.channels > 8 || info.samplerate < 8000 ||
        info.samplerate > 192000) {
        return base::Error(kNotASound);
    }
    const double max_frames = kMaxSeconds * info.samplerate;
    const std::string too_long =
        "This recording is too long: a word's take is at most " + seconds_text(kMaxSeconds) + " seconds.";
    // A stream's length may be a guess (MP3), so the bound is held while reading too.
    if (info.frames > 0 && static_cast<double>(info.frames) > max_frames) {
        return base::Error(too_long);
    }
    pcm.rate = info.samplerate;
    std::vector<float> block(static_cast<size_t>(4096 * info.channels));
    for (sf_count_t got; (got = sf_readf_float(file.get(), block.data(), 4096)) > 0;) {
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c) {
                sum += block[static_cast<size_t>(i * info.channels + c)];
            }
            pcm.samples.push_back(sum / static_cast<float>(info.channels));
        }
        if (static_cast<double>(pcm.samples.size()) > max_frames) {
            return base::Error(too_long);
        }
    }
    if (pcm.samples.empty()) {
        return base::Error(kNoSpeech);
    }
    return pcm;
}

base::Result<std::pair<size_t, size_t>> speech_span(const Pcm& pcm) {
    const size_t frame = static_cast<size_t>(std::max(1L, std::lround(pcm.rate * kFrameSeconds)));
    std::vector<double> rms;
    for (size_t at = 0; at + frame <= pcm.samples.size(); at += frame) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i) {
            sum += static_cast<double>(pcm.samples[i]) * pcm.samples[i];
        }
        rms.push_back(std::sqrt(sum / static_cast<double>(frame)));
    }
    if (rms.empty()) {
        return base::Error(kNoSpeech);
    }
    std::vector<double> sorted(rms);
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[static_cast<size_t>(kFloorQuantile * static_cast<double>(sorted.size() - 1))];
    const double threshold = std::max(floor * kAboveFloor, kMinSpeechRms);
    std::optional<size_t> first;
    size_t last = 0, speech = 0, run = 0;
    for (size_t i = 0; i < rms.size(); ++i) {
        run = rms[i] > threshold ? run + 1 : 0;
        if (run == kStartRun) {
            first = first ? *first : i + 1 - kStartRun;
            speech += kStartRun;
        } else if (run > kStartRun) {
            ++speech;
        }
        if (run >= kStartRun) {
            last = i;
        }
    }
    if (!first || static_cast<double>(speech) * kFrameSeconds < kMinSpeechSeconds) {
        return base::Error(kNoSpeech);
    }
    const size_t keep = static_cast<size_t>(std::lround(kKeepSeconds * pcm.rate));
    const size_t from = *first * frame, to = (last + 1) * frame;
    return std::pair{from > keep ? from - keep : 0, std::min(pcm.samples.size(), to + keep)};
}

namespace {

// The gain in dB that brings `samples` to the book's loudness; `loudness` is what was measured.
// A gain past kMaxGainDb would only raise a far-off voice's room with it.
base::Result<double> loudness_gain(const std::vector<float>& samples, int rate, double& loudness) {
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    double peak = 0;
    if (!meter || ebur128_add_frames_float(meter.get(), samples.data(), samples.size()) != EBUR128_SUCCESS ||
        ebur128_loudness_global(meter.get(), &loudness) != EBUR128_SUCCESS ||
        ebur128_true_peak(meter.get(), 0, &peak) != EBUR128_SUCCESS) {
        return base::Error("the take's loudness could not be measured");
    }
    // All of it under the gate: nothing loud enough to be speech.
    if (!std::isfinite(loudness) || peak <= 0) {
        return base::Error(kNoSpeech);
    }
    return std::min(kTargetLufs - loudness, kMaxGainDb);
}

// Holds the peaks under the ceiling without lowering the whole take: where a sample would pass
// it, the gain dips just enough, reached over kAttackSeconds before and recovered over
// kReleaseSeconds after, so a loud consonant costs the word none of its loudness.
void limit_peaks(std::vector<float>& samples, int rate) {
    const float ceiling = static_cast<float>(std::pow(10.0, kMaxPeakDb / 20));
    std::vector<float> gain(samples.size(), 1.0f);
    bool any = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float a = std::fabs(samples[i]);
        if (a > ceiling) {
            gain[i] = ceiling / a;
            any = true;
        }
    }
    if (!any) {
        return;
    }
    const float attack = 1.0f / static_cast<float>(kAttackSeconds * rate);
    const float release = 1.0f / static_cast<float>(kReleaseSeconds * rate);
    for (size_t i = 1; i < gain.size(); ++i) {
        gain[i] = std::min(gain[i], gain[i - 1] + release);
    }
    for (size_t i = gain.size() - 1; i-- > 0;) {
        gain[i] = std::min(gain[i], gain[i + 1] + attack);
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::clamp(samples[i] * gain[i], -ceiling, ceiling);
    }
}

base::Result<std::string> encode(const std::vector<float>& samples, int rate) {
    std::unique_ptr<lame_global_flags, int (*)(lame_global_flags*)> lame(lame_init(), lame_close);
    if (!lame) {
        return base::Error("the MP3 encoder could not start");
    }
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    lame_set_in_samplerate(lame.get(), rate);
    lame_set_out_samplerate(lame.get(), kMp3Rate);
    lame_set_brate(lame.get(), kMp3Kbps);
    lame_set_quality(lame.get(), 2);
    lame_set_write_id3tag_automatic(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0) {
        return base::Error("the MP3 encoder refused the take's rate");
    }
    std::string out;
    constexpr int kChunk = 8192;
    std::vector<unsigned char> buffer(static_cast<size_t>(kChunk * 5 / 4 + 7200));
    for (size_t at = 0; at < samples.size(); at += kChunk) {
        const int n = static_cast<int>(std::min<size_t>(kChunk, samples.size() - at));
        const int got = lame_encode_buffer_ieee_float(lame.get(), samples.data() + at, nullptr, n,
                                                      buffer.data(), static_cast<int>(buffer.size()));
        if (got < 0) {
            return base::Error("the MP3 encoder failed");
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
    const int last = lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(std::max(last, 0)));
    // The first frame was kept for the tag that tells a player the exact length and delay.
    const size_t tag = lame_get_lametag_frame(lame.get(), buffer.data(), buffer.size());
    if (tag > 0 && tag <= out.size()) {
        std::memcpy(out.data(), buffer.data(), tag);
    }
    return out;
}

}  // namespace

base::Result<Made> make_mp3(const Pcm& pcm) {
    const auto [from, to] = TRY(speech_span(pcm));
    std::vector<float> take(pcm.samples.begin() + static_cast<std::ptrdiff_t>(from),
                            pcm.samples.begin() + static_cast<std::ptrdiff_t>(to));
    Made made;
    made.gain_db = TRY(loudness_gain(take, pcm.rate, made.loudness));
    const float gain = static_cast<float>(std::pow(10.0, made.gain_db / 20));
    for (float& s : take) {
        s *= gain;
    }
    limit_peaks(take, pcm.rate);
    made.seconds = static_cast<double>(take.size()) / pcm.rate;
    made.mp3 = TRY(encode(take, pcm.rate));
    return made;
}

}  // namespace studio::takes
