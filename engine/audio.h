#pragma once
// Sound: MPEG audio clips read from file URLs (mpg123), and the engine's player, which hands
// them to the backend's audio device. One clip plays at a time; a new one replaces it. Every
// clip started writes "audio: play <file URL>" to the debug log, on every backend, so scripts
// and tests can check what was heard.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/worker.h"

namespace engine {

struct AudioClip {
    std::string url;
    int rate = 0;                       // samples a second per channel
    int channels = 0;                   // 1 or 2
    std::vector<std::int16_t> samples;  // interleaved
    double seconds() const {
        return rate && channels ? static_cast<double>(samples.size()) / (rate * channels) : 0.0;
    }
};

// The local file a "file://" URL names. Our own URLs are built by joining folder and file
// names, so the text after "file://" is tried as it stands first (folders with spaces, file
// names with "%20" in them) and percent-decoded second. Nothing for another scheme.
std::optional<std::filesystem::path> file_url_path(const std::string& url);

// Reads and decodes the clip; throws std::runtime_error saying why it cannot (no such file,
// no MPEG audio in it). Safe on any thread.
std::shared_ptr<const AudioClip> load_clip(const std::string& file_url);

// The backend's output. Main thread only.
struct AudioDevice {
    virtual ~AudioDevice() = default;
    // Plays from the first sample, replacing whatever plays.
    virtual void start(std::shared_ptr<const AudioClip> clip) = 0;
    virtual void stop() = 0;
    // Until the last sample has left the device.
    virtual bool playing() const = 0;
    // When the first sample of the latest clip went to the device, once it has.
    virtual std::optional<std::chrono::steady_clock::time_point> first_sample_time() const { return {}; }
};

// No sound: keeps the clips it was asked to play, and plays each for its length of engine time.
class RecordingAudio final : public AudioDevice {
public:
    void start(std::shared_ptr<const AudioClip> clip) override;
    void stop() override;
    bool playing() const override;

    std::vector<std::shared_ptr<const AudioClip>> started;

private:
    double m_until = 0;
};

// The engine's player (engine.audio()). Main thread only.
class AudioPlayer {
public:
    explicit AudioPlayer(std::unique_ptr<AudioDevice> device);

    // Reads the clip off the main thread and plays it. Only the newest request plays: one that
    // was replaced or stopped before its clip was read is dropped. A clip that cannot be read
    // logs "Exception on Sound Play : " and the reason, and nothing plays.
    void play(const std::string& file_url);
    // Plays a clip that is already read.
    void play(std::shared_ptr<const AudioClip> clip);
    void stop();
    // A clip sounds or is being read.
    bool is_playing() const;

    // Every clip started, by URL, oldest first.
    const std::vector<std::string>& played() const { return m_played; }
    AudioDevice& device() { return *m_device; }

    // Starts a clip whose reading has ended; the engine calls it every frame.
    void poll();

private:
    std::unique_ptr<AudioDevice> m_device;
    std::optional<Job<std::shared_ptr<const AudioClip>>> m_loading;
    std::vector<std::string> m_played;
};

}  // namespace engine
