#pragma once
// Sound through SDL audio. The device is opened when the backend starts and keeps running,
// silent between clips, so the first word is not clipped by a device that is only waking up
// and a tap's sound leaves within one device buffer. A clip counts as playing until the
// device has taken its last sample and one more buffer of silence, so nothing is cut at the
// end; closing waits for that too.
#include <SDL.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio.h"

namespace engine::sdl {

class SdlAudio final : public AudioDevice {
public:
    // SDL's audio device, or a RecordingAudio (logged) when the machine has none.
    static std::unique_ptr<AudioDevice> open();
    ~SdlAudio() override;

    void start(std::shared_ptr<const AudioClip> clip) override;
    void stop() override;
    bool playing() const override { return m_sounding.load(); }
    std::optional<std::chrono::steady_clock::time_point> first_sample_time() const override;

private:
    SdlAudio() = default;
    static void fill(void* self, Uint8* stream, int len);
    // The clip in the device's format and rate, every sample of it.
    std::vector<std::int16_t> convert(const AudioClip& clip) const;

    SDL_AudioDeviceID m_device = 0;
    SDL_AudioSpec m_spec{};
    // Guarded by the device lock (SDL_LockAudioDevice), which the callback holds.
    std::vector<std::int16_t> m_samples;
    size_t m_position = 0;
    int m_silent_buffers = 0;
    std::atomic<bool> m_sounding{false};
    std::atomic<std::int64_t> m_first_sample_ns{0};
};

// The microphone through SDL's audio capture, mono at kRate. Its device is opened at start()
// and closed at stop(); what the device delivers waits in a buffer bounded to kMaxSeconds, the
// oldest dropped first, for the main thread's take().
class SdlCapture final : public AudioCapture {
public:
    static constexpr int kRate = 16000;
    static constexpr int kMaxSeconds = 10;

    // The default capture device when SDL's audio driver has one; otherwise why not.
    static CaptureOffer offer();
    ~SdlCapture() override;

    int rate() const override { return kRate; }
    base::Result<void> start() override;
    void stop() override;
    std::vector<std::int16_t> take() override;

private:
    SdlCapture() = default;
    static void arrived(void* self, Uint8* stream, int len);

    SDL_AudioDeviceID m_device = 0;
    std::mutex m_mutex;
    std::vector<std::int16_t> m_buffer;  // guarded by m_mutex
};

}  // namespace engine::sdl
