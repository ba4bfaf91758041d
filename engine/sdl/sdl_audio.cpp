#include "engine/sdl/sdl_audio.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>

#include "engine/log.h"

namespace engine::sdl {
namespace {

// CD rate and stereo: every device takes it, and the clips' lower rates convert exactly.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
// 512 frames are 11.6 ms: the longest a tap waits for its first sample on the device side.
constexpr Uint16 kBufferFrames = 512;
// Silent buffers after the last sample before the clip counts as ended: the hardware has
// played out what it was given.
constexpr int kDrainBuffers = 2;
// More than the resampler keeps back at any rate conversion.
constexpr int kResamplerTailFrames = 4096;
// Closing waits at most this long for a word still playing.
constexpr auto kCloseWait = std::chrono::seconds(3);

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<AudioDevice> SdlAudio::open() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the engine's own handlers end the run
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log::warn(std::string("No sound: ") + SDL_GetError());
        return std::make_unique<RecordingAudio>(SDL_GetError());
    }
    // SDL takes its dummy driver only when told to: it plays into nothing, so nobody hears a word.
    if (const char* driver = SDL_GetCurrentAudioDriver(); driver && std::string_view(driver) == "dummy") {
        log::warn("No sound: the dummy audio driver has no output");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::make_unique<RecordingAudio>("the dummy audio driver has no output");
    }
    std::unique_ptr<SdlAudio> audio(new SdlAudio());
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kBufferFrames;
    want.callback = &SdlAudio::fill;
    want.userdata = audio.get();
    audio->m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &audio->m_spec, 0);
    if (audio->m_device == 0) {
        const std::string why = SDL_GetError();
        log::warn("No sound: " + why);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::make_unique<RecordingAudio>(why);
    }
    SDL_PauseAudioDevice(audio->m_device, 0);
    return audio;
}

SdlAudio::~SdlAudio() {
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (m_sounding.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SDL_CloseAudioDevice(m_device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<std::int16_t> SdlAudio::convert(const AudioClip& clip) const {
    std::vector<std::int16_t> out;
    SDL_AudioStream* s = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(clip.channels), clip.rate,
                                            m_spec.format, m_spec.channels, m_spec.freq);
    if (!s) {
        return out;
    }
    // The resampler holds back the last stretch of its input even when flushed: feed it
    // silence after the clip and keep exactly the clip's length of what comes out.
    std::vector<std::int16_t> tail(static_cast<size_t>(kResamplerTailFrames * clip.channels), 0);
    SDL_AudioStreamPut(s, clip.samples.data(), static_cast<int>(clip.samples.size() * sizeof(std::int16_t)));
    SDL_AudioStreamPut(s, tail.data(), static_cast<int>(tail.size() * sizeof(std::int16_t)));
    SDL_AudioStreamFlush(s);
    out.resize(static_cast<size_t>(SDL_AudioStreamAvailable(s)) / sizeof(std::int16_t));
    int got = SDL_AudioStreamGet(s, out.data(), static_cast<int>(out.size() * sizeof(std::int16_t)));
    SDL_FreeAudioStream(s);
    auto frames = static_cast<size_t>(
        std::llround(static_cast<double>(clip.samples.size() / clip.channels) * m_spec.freq / clip.rate));
    out.resize(
        std::min(got > 0 ? static_cast<size_t>(got) / sizeof(std::int16_t) : 0, frames * m_spec.channels));
    return out;
}

void SdlAudio::start(std::shared_ptr<const AudioClip> clip) {
    std::vector<std::int16_t> converted = convert(*clip);
    if (converted.empty()) {
        log::error("Exception on Sound Play : cannot convert " + clip->url + ": " + SDL_GetError());
        return;
    }
    SDL_LockAudioDevice(m_device);
    m_samples = std::move(converted);
    m_position = 0;
    m_silent_buffers = 0;
    m_first_sample_ns = 0;
    m_sounding = true;
    SDL_UnlockAudioDevice(m_device);
}

void SdlAudio::stop() {
    SDL_LockAudioDevice(m_device);
    m_samples.clear();
    m_position = 0;
    m_sounding = false;
    SDL_UnlockAudioDevice(m_device);
}

std::optional<std::chrono::steady_clock::time_point> SdlAudio::first_sample_time() const {
    std::int64_t ns = m_first_sample_ns.load();
    if (ns == 0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
}

void SdlAudio::fill(void* self, Uint8* stream, int len) {
    auto& a = *static_cast<SdlAudio*>(self);
    size_t wanted = static_cast<size_t>(len) / sizeof(std::int16_t);
    size_t take = std::min(wanted, a.m_samples.size() - a.m_position);
    if (take > 0) {
        if (a.m_position == 0) {
            a.m_first_sample_ns = now_ns();
        }
        std::memcpy(stream, a.m_samples.data() + a.m_position, take * sizeof(std::int16_t));
        a.m_position += take;
    }
    std::memset(stream + take * sizeof(std::int16_t), 0, (wanted - take) * sizeof(std::int16_t));
    if (a.m_sounding && a.m_position >= a.m_samples.size() && take < wanted &&
        ++a.m_silent_buffers > kDrainBuffers) {
        a.m_sounding = false;
    }
}

CaptureOffer SdlCapture::offer() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return {nullptr, std::string("no sound: ") + SDL_GetError()};
    }
    // Drivers that only know a default device count none but open it all the same.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool default_only = driver && std::string_view(driver) == "disk";
    if (SDL_GetNumAudioDevices(1) <= 0 && !default_only) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return {nullptr,
                std::string("no capture device on the ") + (driver ? driver : "?") + " audio driver"};
    }
    return {std::unique_ptr<SdlCapture>(new SdlCapture()), ""};
}

SdlCapture::~SdlCapture() {
    stop();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

base::Result<void> SdlCapture::start() {
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_buffer.clear();
    }
    SDL_AudioSpec want{}, got{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kBufferFrames;
    want.callback = &SdlCapture::arrived;
    want.userdata = this;
    // No changes allowed: SDL converts whatever the hardware does to mono at kRate.
    m_device = SDL_OpenAudioDevice(nullptr, 1, &want, &got, 0);
    if (m_device == 0) {
        return base::Error(std::string("cannot open the microphone: ") + SDL_GetError());
    }
    SDL_PauseAudioDevice(m_device, 0);
    return base::ok();
}

void SdlCapture::stop() {
    if (m_device != 0) {
        SDL_CloseAudioDevice(m_device);  // waits for the callback to return
        m_device = 0;
    }
}

std::vector<std::int16_t> SdlCapture::take() {
    std::lock_guard lock(m_mutex);
    std::vector<std::int16_t> out;
    out.swap(m_buffer);
    return out;
}

void SdlCapture::arrived(void* self, Uint8* stream, int len) {
    auto& c = *static_cast<SdlCapture*>(self);
    const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
    const size_t count = static_cast<size_t>(len) / sizeof(std::int16_t);
    std::lock_guard lock(c.m_mutex);
    c.m_buffer.insert(c.m_buffer.end(), samples, samples + count);
    constexpr size_t kMax = static_cast<size_t>(kRate) * kMaxSeconds;
    if (c.m_buffer.size() > kMax) {
        c.m_buffer.erase(c.m_buffer.begin(),
                         c.m_buffer.begin() + static_cast<std::ptrdiff_t>(c.m_buffer.size() - kMax));
    }
}

}  // namespace engine::sdl
