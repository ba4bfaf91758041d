#pragma once
// Sound: clips read from file URLs (MPEG audio by mpg123, or 16-bit PCM WAV such as the app's
// own recordings), and the engine's player, which hands them to the backend's audio device.
// One clip plays at a time; a new one replaces it. Every clip started writes
// "audio: play <file URL>" to the debug log, on every backend, so scripts and tests can check
// what was heard.
//
// The player can slow clips down with their pitch kept (speech time-stretching by libsonic).
// A clip is read and stretched once per speed and kept in a memory-bounded cache, so a tap on
// a word heard before starts it without reading the file again.
//
// The microphone (AudioCapture) is the backend's too; ScriptedCapture is its twin that hears
// given samples in engine time, as RecordingAudio is the output's.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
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
// no MPEG audio or 16-bit PCM WAV in it). Safe on any thread.
std::shared_ptr<const AudioClip> load_clip(const std::string& file_url);

// Throws std::runtime_error saying why the file is no sound, like `load_clip`, but decodes only
// the first few MPEG frames: a check for a downloaded file, cheap in time and memory. Any thread.
void check_sound(const std::filesystem::path& path);

// The clip played at `speed` (0.5 is half as fast, twice as long) with its pitch and level
// kept; the clip itself at speed 1. Safe on any thread.
std::shared_ptr<const AudioClip> stretch_clip(std::shared_ptr<const AudioClip> clip, double speed);

// Writes the clip as a 16-bit PCM WAV file, replacing the file atomically.
void save_wav(const std::filesystem::path& path, const AudioClip& clip);

// Clips by URL and speed, the least recently used dropped first once they hold more than their
// budget of sample bytes. A clip whose file changed since it was kept (size or time) is not
// found. Main thread only.
class ClipCache {
public:
    explicit ClipCache(size_t budget_bytes) : m_budget(budget_bytes) {}
    std::shared_ptr<const AudioClip> find(const std::string& url, int speed_percent);
    void put(const std::string& url, int speed_percent, std::shared_ptr<const AudioClip> clip);
    // Sample bytes held.
    size_t bytes() const { return m_bytes; }
    size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string key;
        std::string stamp;  // the file's size and time when it was read
        std::shared_ptr<const AudioClip> clip;
    };
    std::list<Entry> m_entries;  // most recently used first
    std::map<std::string, std::list<Entry>::iterator> m_index;
    size_t m_budget;
    size_t m_bytes = 0;
};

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
    // Why nobody hears what plays, when sound was asked for and no output could be had; "" for a
    // device that sounds, and for a run that asked for no sound (headless, sdl::Options::sound off).
    virtual const std::string& no_output() const;
};

// No sound: keeps the clips it was asked to play, and plays each for its length of engine time.
// `no_output` is why it stands in for a sound output that failed ("" when none was wanted).
class RecordingAudio final : public AudioDevice {
public:
    explicit RecordingAudio(std::string no_output = {}) : m_no_output(std::move(no_output)) {}
    const std::string& no_output() const override { return m_no_output; }
    void start(std::shared_ptr<const AudioClip> clip) override;
    void stop() override;
    bool playing() const override;

    std::vector<std::shared_ptr<const AudioClip>> started;

private:
    double m_until = 0;
    std::string m_no_output;
};

// A microphone: mono 16-bit samples at rate(). Opened by start() and closed by stop(), so the
// device is held only while the child records. Main thread only; the device delivers on a
// thread of its own and take() hands over what came since the last call.
struct AudioCapture {
    virtual ~AudioCapture() = default;
    virtual int rate() const = 0;
    // Drops whatever an earlier start captured.
    virtual base::Result<void> start() = 0;
    virtual void stop() = 0;
    virtual std::vector<std::int16_t> take() = 0;
};

// A microphone, or why there is none ("no capture device", "headless").
struct CaptureOffer {
    std::unique_ptr<AudioCapture> capture;
    std::string why_not;
};

// No microphone: hears the samples it was given in engine time, as SDL's capture hears a file
// on its disk driver: whole device buffers of kBufferFrames, the first one buffer after
// start(), silence once the samples are over, and at most kMaxSeconds waiting for take(), the
// oldest dropped first. Each start() hears them from their first sample again. What a test or
// a scripted run records through, so a take lasts its frames and never waits on a device.
// Main thread only; it reads the time of Engine::current().
class ScriptedCapture final : public AudioCapture {
public:
    static constexpr int kBufferFrames = 512;
    static constexpr int kMaxSeconds = 10;

    // Mono 16-bit samples at `rate`.
    ScriptedCapture(std::vector<std::int16_t> samples, int rate);
    // A microphone that hears a file: a 16-bit PCM mono WAV at its own rate, or bare 16-bit
    // mono samples at `raw_rate` (what SDL's disk driver reads); none, and why, when the file
    // is neither.
    static CaptureOffer hearing(const std::filesystem::path& file, int raw_rate = 16000);

    int rate() const override { return m_rate; }
    base::Result<void> start() override;
    void stop() override;
    std::vector<std::int16_t> take() override;
    // Between start() and stop(): a take holds the microphone.
    bool is_open() const { return m_open; }

private:
    // Samples the device has delivered since start(), up to engine time `now`.
    size_t delivered(double now) const;

    std::vector<std::int16_t> m_samples;
    int m_rate;
    bool m_open = false;
    double m_started = 0;  // engine time of start()
    double m_stopped = 0;  // engine time of stop(), once it came
    size_t m_taken = 0;    // samples handed over or dropped since start()
};

enum class Announce { Yes, No };

// The engine's player (engine.audio()). Main thread only.
class AudioPlayer {
public:
    // Room for the clips of a few units at every speed (a one-second word at 0.5x is 88 kB).
    static constexpr size_t kCacheBytes = 32u << 20;

    explicit AudioPlayer(std::unique_ptr<AudioDevice> device);

    // Reads the clip off the main thread and plays it at the player's speed; a cached clip
    // starts at the frame's audio step, with no reading. Only the newest request plays: one
    // that was replaced or stopped before it started is dropped unheard and unlogged, and a
    // request for the clip that plays starts it again from its first sample. A clip that cannot be read logs
    // "Exception on Sound Play : " and the reason, and nothing plays.
    void play(const std::string& file_url);
    // Plays the clips one after the other, `gap_seconds` of engine time between the end of
    // one and the start of the next; like play() it replaces whatever plays. A clip that
    // cannot be read is logged and skipped.
    void play_sequence(std::vector<std::string> file_urls, double gap_seconds);
    // Plays a clip that is already read, as it is.
    void play(std::shared_ptr<const AudioClip> clip);
    void stop();
    // A clip sounds, is being read, or waits its turn in a sequence.
    bool is_playing() const;
    // True at the first call while the device has no output (AudioDevice::no_output), false
    // after and on a device that sounds: the screen that played then tells the user, once.
    bool take_no_output_notice();

    // The speed that clips start at from now on: 1, or slower down to 0.5, pitch kept. A
    // change logs "audio: speed <value>" ("audio: speed 0.75") unless told not to.
    void set_speed(double speed, Announce announce = Announce::Yes);
    double speed() const { return m_speed_percent / 100.0; }
    const ClipCache& cache() const { return m_cache; }

    // Every clip started, by URL, oldest first.
    const std::vector<std::string>& played() const { return m_played; }
    AudioDevice& device() { return *m_device; }

    // Starts a clip whose reading has ended; the engine calls it every frame.
    void poll();

private:
    // Starts the next clip of the sequence, at once when it is cached.
    void start_next();
    void start_clip(std::shared_ptr<const AudioClip> clip);

    std::unique_ptr<AudioDevice> m_device;
    std::optional<Job<std::shared_ptr<const AudioClip>>> m_loading;
    std::shared_ptr<const AudioClip> m_ready;  // cached, starts at the next poll
    std::string m_loading_url;
    int m_loading_speed = 100;
    std::deque<std::string> m_queue;  // what plays after the clip that sounds now
    double m_gap = 0;
    std::optional<double> m_next_at;  // engine time at which the next clip of the queue starts
    int m_speed_percent = 100;
    ClipCache m_cache{kCacheBytes};
    std::vector<std::string> m_played;
    bool m_no_output_told = false;
};

}  // namespace engine
