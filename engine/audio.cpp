/*
 * Turns sound files into 16-bit clips, slows them down, caches them and plays them one at a time,
 * and fakes a speaker and a microphone in engine time. A play request stops the device and asks
 * the cache for the clip at the current speed. On a miss, a job reads and stretches the file, and
 * a later poll() caches the result and starts it. The player's steps meet in its loading, ready
 * and queue members, so poll() has to run each frame for queued or loading clips to sound.
 * Failures in reading travel as exceptions up to poll(), which logs them.
 */
#include "engine/audio.h"

#include <mpg123.h>
#include <sonic.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"

namespace engine {
namespace {

constexpr std::string_view kFileScheme = "file://";

// Turns each %XX into its byte, so "a%20b" becomes "a b"; a plus sign stays a plus. A percent sign
// without two hex digits after it makes the whole text invalid, which is nothing rather than a
// half-decoded name.
std::optional<std::string> percent_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The length test comes first, so the two digits are looked at only when they exist. The
        // digit test also keeps stoi below from throwing.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

// Recordings are short; a WAV file claiming more than this is not one of ours.
constexpr std::uintmax_t kMaxWavBytes = 64u << 20;
// libsonic's faster, pitch-period search: on speech it keeps the voice as clean as the slow
// search at a sixth of the time.
constexpr int kSonicQuality = 0;
// Speeds are kept as whole percents so that 0.75 names one cache entry, not a float's cousins.
constexpr int kMinSpeedPercent = 50;

// Built from bytes, so it works at odd addresses and on any byte order. The top byte is widened to
// unsigned before its shift, because a byte of 128 or more shifted by 24 does not fit a signed
// int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Goes by the first 12 bytes, not by the file's extension. A file that is missing or shorter than
// that is simply not a WAV.
bool is_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    return in.gcount() == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

// 16-bit PCM only, mono or stereo; every chunk length is checked against what is left.
std::shared_ptr<AudioClip> read_wav(const std::filesystem::path& path, const std::string& url) {
    auto bytes = read_file(path, kMaxWavBytes);
    if (!bytes) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const std::uint8_t* p = bytes->data();
    size_t size = bytes->size();
    auto clip = std::make_shared<AudioClip>();
    clip->url = url;
    bool have_format = false;
    // Walks the chunks from byte 12, just after the RIFF header. The loop needs 8 bytes left for a
    // chunk's tag and length, which also covers files too short to hold one.
    for (size_t at = 12; at + 8 <= size;) {
        const std::uint32_t length = le32(p + at + 4);
        const size_t body = at + 8;
        // Compared by subtraction, so a huge length cannot wrap round; body is at most size here.
        // A chunk that runs past the end finishes the walk, and the checks after the loop decide
        // whether enough was read.
        if (length > size - body) {
            break;
        }
        if (std::memcmp(p + at, "fmt ", 4) == 0 && length >= 16) {
            const int format = le16(p + body);
            clip->channels = le16(p + body + 2);
            clip->rate = static_cast<int>(le32(p + body + 4));
            const int bits = le16(p + body + 14);
            // Format 1 is plain PCM. These limits also guarantee a non-zero rate and channel count
            // to the code that divides by them.
            if (format != 1 || bits != 16 || clip->channels < 1 || clip->channels > 2 || clip->rate < 8000 ||
                clip->rate > 192000) {
                throw std::runtime_error("not a 16-bit PCM WAV: " + path.string());
            }
            // Samples count only once a format has been accepted, so a data chunk that comes
            // before it is passed over.
            have_format = true;
        } else if (std::memcmp(p + at, "data", 4) == 0 && have_format) {
            clip->samples.resize(length / sizeof(std::int16_t));
            for (size_t i = 0; i < clip->samples.size(); ++i) {
                clip->samples[i] = static_cast<std::int16_t>(le16(p + body + 2 * i));
            }
        }
        // RIFF chunks start at even offsets: a 5-byte body is followed by one padding byte, so the
        // walk moves on by 6.
        at = body + length + (length & 1);
    }
    if (!have_format || clip->samples.empty()) {
        throw std::runtime_error("no sound in " + path.string());
    }
    return clip;
}

// Rounds before it clamps: 0.57 * 100 comes out a little under 57 in floating point, and cutting
// it off would give 56. A speed of 0.3 becomes 50 and 1.5 becomes 100.
int speed_percent(double speed) {
    return std::clamp(static_cast<int>(std::lround(speed * 100)), kMinSpeedPercent, 100);
}

// What tells a kept clip from the file as it is now.
std::string file_stamp(const std::string& url) {
    // The stamp is the size and the modification time joined by "@". It is empty for a URL of
    // another scheme or a file whose size cannot be had, so a clip stamped while its file existed
    // stops matching once the file is gone.
    auto path = file_url_path(url);
    std::error_code ec;
    if (!path) {
        return "";
    }
    auto size = std::filesystem::file_size(*path, ec);
    if (ec) {
        return "";
    }
    auto time = std::filesystem::last_write_time(*path, ec);
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

// Owns the mpg123 handle, so every way out of a reader, a throw included, closes and frees it.
struct Decoder {
    mpg123_handle* handle = nullptr;
    ~Decoder() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

// Opens an MPEG audio file for 16-bit samples at whatever rate it has (the device converts the
// rate); its rate and channels. Throws when there is no MPEG audio at its start.
std::pair<long, int> open_mpeg(Decoder& d, const std::filesystem::path& path) {
    int err = MPG123_OK;
    // Stored in the caller's Decoder at once, so the throws further down need no clean-up of their
    // own.
    d.handle = mpg123_new(nullptr, &err);
    if (!d.handle) {
        throw std::runtime_error(std::string("cannot start the MPEG decoder: ") + mpg123_plain_strerror(err));
    }
    mpg123_param(d.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted output formats, then allows signed 16-bit at each rate the library
    // knows. load_clip() and check_sound() count two bytes per sample and depend on this; it has
    // to be settled before the file is opened.
    mpg123_format_none(d.handle);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) {
        mpg123_format(d.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open(d.handle, path.c_str()) != MPG123_OK) {
        throw std::runtime_error("cannot open " + path.string() + ": " + mpg123_strerror(d.handle));
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    // Asking for the format makes the library look for the first frame, so this is where a file
    // that is no MPEG audio gets found out.
    if (mpg123_getformat(d.handle, &rate, &channels, &encoding) != MPG123_OK) {
        throw std::runtime_error("no MPEG audio in " + path.string());
    }
    return {rate, channels};
}
}  // namespace

std::optional<std::filesystem::path> file_url_path(const std::string& url) {
    if (url.compare(0, kFileScheme.size(), kFileScheme) != 0) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(url).substr(kFileScheme.size());
    std::filesystem::path literal{std::string(rest)};
    std::error_code ec;
    if (std::filesystem::exists(literal, ec)) {
        return literal;
    }
    // A malformed escape counts as no decoded name. The decoded form is used only if such a file
    // exists: "my%20word.mp3" opens "my word.mp3" when no file has the literal name.
    if (auto decoded = percent_decoded(rest); decoded && std::filesystem::exists(*decoded, ec)) {
        return std::filesystem::path(*decoded);
    }
    // Neither name exists. The literal path still goes back, so that the caller's error can name
    // the file; an empty result is kept for other schemes.
    return literal;
}

// Chooses the reader by the file's contents: WAV goes to read_wav(), and everything else is
// offered to mpg123, which decodes it to the end.
std::shared_ptr<const AudioClip> load_clip(const std::string& file_url) {
    auto path = file_url_path(file_url);
    if (!path) {
        throw std::runtime_error("not a file URL: " + file_url);
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        throw std::runtime_error("no sound file " + path->string());
    }
    if (is_wav(*path)) {
        return read_wav(*path, file_url);
    }
    Decoder d;
    auto [rate, channels] = open_mpeg(d, *path);
    auto clip = std::make_shared<AudioClip>();
    clip->url = file_url;
    clip->rate = static_cast<int>(rate);
    clip->channels = channels;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        size_t got = 0;
        int r = mpg123_read(d.handle, buffer.data(), buffer.size(), &got);
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data());
        // Kept before the status is looked at, because the read that reports the end can still
        // bring the last samples.
        clip->samples.insert(clip->samples.end(), samples, samples + got / sizeof(std::int16_t));
        if (r == MPG123_DONE) {
            break;
        }
        // A new format is a notice and not a failure, so the loop goes on.
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            throw std::runtime_error("cannot decode " + path->string() + ": " + mpg123_strerror(d.handle));
        }
    }
    if (clip->samples.empty()) {
        throw std::runtime_error("no MPEG audio in " + path->string());
    }
    return clip;
}

// Follows load_clip() step by step so that both refuse a file for the same kinds of reason, but it
// keeps no samples.
void check_sound(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw std::runtime_error("no sound file " + path.string());
    }
    if (is_wav(path)) {
        (void)read_wav(path, "");  // its chunks are checked as it is read; WAV files are small
        return;
    }
    Decoder d;
    (void)open_mpeg(d, path);
    // A few frames are enough to tell a sound from a page or a cut-off start; the whole file is
    // decoded when it is played.
    constexpr int kFrames = 4;
    size_t samples = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int r = mpg123_decode_frame(d.handle, &number, &audio, &bytes);
        // Added up before the status is checked, as the last frame may arrive together with the
        // end. A pass that only announces the format brings no bytes and still uses up one of the
        // four.
        samples += bytes / sizeof(std::int16_t);
        if (r == MPG123_DONE) {
            break;
        }
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            throw std::runtime_error("cannot decode " + path.string() + ": " + mpg123_strerror(d.handle));
        }
    }
    if (samples == 0) {
        throw std::runtime_error("no MPEG audio in " + path.string());
    }
}

std::shared_ptr<const AudioClip> stretch_clip(std::shared_ptr<const AudioClip> clip, double speed) {
    const int percent = speed_percent(speed);
    // At full speed the same clip is shared, not copied. This goes by the rounded percent, so
    // 0.998 counts as full speed too.
    if (percent == 100 || clip->samples.empty()) {
        return clip;
    }
    sonicStream stream = sonicCreateStream(clip->rate, clip->channels);
    if (!stream) {
        throw std::runtime_error("cannot start the time-stretcher");
    }
    sonicSetSpeed(stream, static_cast<float>(percent / 100.0));
    sonicSetQuality(stream, kSonicQuality);
    // libsonic counts samples per channel: 88200 interleaved stereo values are 44100 frames. The
    // counts it returns below are multiplied back by the channels.
    const int frames = static_cast<int>(clip->samples.size() / clip->channels);
    // The library takes its input as writable, though it only reads it.
    std::vector<short> input(clip->samples.begin(), clip->samples.end());
    // The flush pushes out the tail that the library holds back while it waits for more input. It
    // must come before the available samples are counted, or the end of the word would be missing.
    const bool written = sonicWriteShortToStream(stream, input.data(), frames) && sonicFlushStream(stream);
    auto out = std::make_shared<AudioClip>();
    out->url = clip->url;
    out->rate = clip->rate;
    out->channels = clip->channels;
    if (written) {
        out->samples.resize(static_cast<size_t>(sonicSamplesAvailable(stream)) * clip->channels);
        const int got = sonicReadShortFromStream(stream, reinterpret_cast<short*>(out->samples.data()),
                                                 static_cast<int>(out->samples.size() / clip->channels));
        // Trims the buffer to what was really read; a negative count is taken as nothing and ends
        // in the error below.
        out->samples.resize(static_cast<size_t>(std::max(got, 0)) * clip->channels);
    }
    // Freed before the check that throws, so a failed stretch does not leak the stream.
    sonicDestroyStream(stream);
    if (!written || out->samples.empty()) {
        throw std::runtime_error("cannot slow down " + clip->url);
    }
    return out;
}

// Builds the whole file in memory, in the plain layout that read_wav() takes back: a 44-byte
// header, then the samples.
void save_wav(const std::filesystem::path& path, const AudioClip& clip) {
    constexpr size_t kHeaderBytes = 44;
    const auto data_bytes = static_cast<std::uint32_t>(clip.samples.size() * sizeof(std::int16_t));
    std::vector<std::uint8_t> bytes(kHeaderBytes + data_bytes);
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto tag = [&](size_t at, std::string_view t) {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(t[i]);
    };
    tag(0, "RIFF");
    // The RIFF length leaves out its own tag and length field, 8 bytes of the 44. For 1000 mono
    // samples the data is 2000 bytes, this field 2036 and the file 2044.
    put32(4, 36 + data_bytes);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, static_cast<std::uint16_t>(clip.channels));
    put32(24, static_cast<std::uint32_t>(clip.rate));
    // Bytes a second, then bytes a frame: 16000 Hz mono gives 32000 and 2.
    put32(28, static_cast<std::uint32_t>(clip.rate * clip.channels * 2));
    put16(32, static_cast<std::uint16_t>(clip.channels * 2));
    put16(34, 16);
    tag(36, "data");
    put32(40, data_bytes);
    for (size_t i = 0; i < clip.samples.size(); ++i) {
        put16(kHeaderBytes + 2 * i, static_cast<std::uint16_t>(clip.samples[i]));
    }
    write_file_atomic(path, std::span<const std::uint8_t>(bytes));
}

// A hit costs a look at the file's size and time but no reading. A stale entry is dropped here,
// and the caller sees an ordinary miss.
std::shared_ptr<const AudioClip> ClipCache::find(const std::string& url, int speed_percent) {
    auto it = m_index.find(url + "#" + std::to_string(speed_percent));
    if (it == m_index.end()) {
        return nullptr;
    }
    if (it->second->stamp != file_stamp(url)) {
        // The size is taken off while the entry still exists, and the list node goes before the
        // index entry that holds its iterator.
        m_bytes -= it->second->clip->samples.size() * sizeof(std::int16_t);
        m_entries.erase(it->second);
        m_index.erase(it);
        return nullptr;
    }
    // Moves the node to the front without copying it. List iterators survive a splice, so the one
    // in the index stays good.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return it->second->clip;
}

void ClipCache::put(const std::string& url, int speed_percent, std::shared_ptr<const AudioClip> clip) {
    std::string key = url + "#" + std::to_string(speed_percent);
    // An older clip under the same key goes first, or its bytes would stay counted and its node
    // would be left without an index entry.
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_bytes -= it->second->clip->samples.size() * sizeof(std::int16_t);
        m_entries.erase(it->second);
        m_index.erase(it);
    }
    m_bytes += clip->samples.size() * sizeof(std::int16_t);
    m_entries.push_front({key, file_stamp(url), std::move(clip)});
    m_index[key] = m_entries.begin();
    // The newest stays even when it alone is over budget: it is about to play.
    while (m_bytes > m_budget && m_entries.size() > 1) {
        // The key is read through this reference, so the index entry has to go before pop_back()
        // destroys it. With a budget of 100, adding 50 to a held 60 makes 110, and dropping the 60
        // leaves 50.
        Entry& last = m_entries.back();
        m_bytes -= last.clip->samples.size() * sizeof(std::int16_t);
        m_index.erase(last.key);
        m_entries.pop_back();
    }
}

void RecordingAudio::start(std::shared_ptr<const AudioClip> clip) {
    // Playing is just a moment in engine time: a 2-second clip started at 5 plays until 7. The
    // length is read before the clip is moved away below.
    m_until = Engine::current().time() + clip->seconds();
    started.push_back(std::move(clip));
}

void RecordingAudio::stop() {
    m_until = 0;
}

bool RecordingAudio::playing() const {
    return Engine::current().time() < m_until;
}

ScriptedCapture::ScriptedCapture(std::vector<std::int16_t> samples, int rate)
    : m_samples(std::move(samples)), m_rate(rate) {}

// Exceptions end here and become the offer's reason, so a caller has to check for a missing
// capture instead of catching.
CaptureOffer ScriptedCapture::hearing(const std::filesystem::path& file, int raw_rate) {
    try {
        if (is_wav(file)) {
            auto clip = read_wav(file, "");
            if (clip->channels != 1) {
                return {nullptr, "not a mono recording: " + file.string()};
            }
            return {std::make_unique<ScriptedCapture>(std::move(clip->samples), clip->rate), ""};
        }
        auto bytes = read_file(file, kMaxWavBytes);
        if (!bytes) {
            return {nullptr, "cannot read " + file.string()};
        }
        // Raw samples are taken as little-endian; an odd last byte is left out.
        std::vector<std::int16_t> samples(bytes->size() / sizeof(std::int16_t));
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(le16(bytes->data() + 2 * i));
        }
        return {std::make_unique<ScriptedCapture>(std::move(samples), raw_rate), ""};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

size_t ScriptedCapture::delivered(double now) const {
    // A hair over the frame times' rounding, so a buffer due at a frame's time comes in it.
    constexpr double kRounding = 1e-9;
    // Only whole buffers count. At 16000 Hz a buffer lasts 0.032 seconds, so after 0.1 seconds
    // 3.125 buffers are due and 3 * 512 = 1536 samples have come.
    const double buffers = std::max(0.0, now - m_started) * m_rate / kBufferFrames + kRounding;
    return static_cast<size_t>(buffers) * kBufferFrames;
}

base::Result<void> ScriptedCapture::start() {
    m_open = true;
    m_started = Engine::current().time();
    m_taken = 0;
    return base::ok();
}

void ScriptedCapture::stop() {
    // A second stop() keeps the first one's time, so it cannot let in samples from after the
    // microphone closed.
    if (m_open) {
        m_stopped = Engine::current().time();
        m_open = false;
    }
}

std::vector<std::int16_t> ScriptedCapture::take() {
    // What came before stop() waits for take() as in a device's buffer; nothing comes after it.
    const size_t end = delivered(m_open ? Engine::current().time() : m_stopped);
    const size_t kept = static_cast<size_t>(m_rate) * kMaxSeconds;
    // At 16000 Hz at most 160000 samples wait. If the first take() comes after 12.8 seconds,
    // 204800 are due, so the oldest 44800 are skipped.
    if (end - m_taken > kept) {
        m_taken = end - kept;
    }
    std::vector<std::int16_t> out(end - m_taken, 0);  // silence once the samples are over
    // Once m_taken is past the given samples the loop does not run, and the buffer stays silent.
    for (size_t i = m_taken; i < std::min(end, m_samples.size()); ++i) {
        out[i - m_taken] = m_samples[i];
    }
    m_taken = end;
    return out;
}

const std::string& AudioDevice::no_output() const {
    // Static because a reference is returned; a local string would be gone by then.
    static const std::string sounds;
    return sounds;
}

AudioPlayer::AudioPlayer(std::unique_ptr<AudioDevice> device) : m_device(std::move(device)) {}

bool AudioPlayer::take_no_output_notice() {
    // The flag is set only when there is a reason to tell, so asking while the device has no
    // complaint does not use up the notice.
    if (m_no_output_told || m_device->no_output().empty()) {
        return false;
    }
    m_no_output_told = true;
    return true;
}

void AudioPlayer::play(const std::string& file_url) {
    play_sequence({file_url}, 0);
}

// Clears every earlier request before it queues the new one, so a job still running has no way to
// reach the speaker. An empty list therefore just stops the sound.
void AudioPlayer::play_sequence(std::vector<std::string> file_urls, double gap_seconds) {
    // What plays stops at the tap, not when the new clip is ready.
    m_device->stop();
    m_loading.reset();
    m_ready.reset();
    m_queue.assign(std::make_move_iterator(file_urls.begin()), std::make_move_iterator(file_urls.end()));
    m_gap = gap_seconds;
    m_next_at.reset();
    start_next();
}

// Takes one clip off the queue: a cached one goes to m_ready for poll(), another becomes a job.
// Both branches return, so the rest of the queue waits its turn.
void AudioPlayer::start_next() {
    m_next_at.reset();
    while (!m_queue.empty()) {
        std::string url = std::move(m_queue.front());
        m_queue.pop_front();
        if (auto clip = m_cache.find(url, m_speed_percent)) {
            m_ready = std::move(clip);
            return;
        }
        // Remembered for the cache entry made when the job ends. The speed may change in the
        // meantime, and the clip must be filed under the one it was stretched for.
        m_loading_url = url;
        m_loading_speed = m_speed_percent;
        // The job runs off the main thread, so it gets its own copies of the URL and speed and
        // touches no member of the player.
        m_loading.emplace(
            run_job([url, speed = m_speed_percent / 100.0] { return stretch_clip(load_clip(url), speed); }));
        return;
    }
}

void AudioPlayer::start_clip(std::shared_ptr<const AudioClip> clip) {
    log::write("audio: play " + clip->url);
    m_played.push_back(clip->url);
    m_device->start(std::move(clip));
}

// Passes by the cache and the speed setting. There is no separate stop, because the device's
// start() replaces what plays.
void AudioPlayer::play(std::shared_ptr<const AudioClip> clip) {
    m_loading.reset();
    m_ready.reset();
    m_queue.clear();
    m_next_at.reset();
    start_clip(std::move(clip));
}

void AudioPlayer::stop() {
    m_loading.reset();
    m_ready.reset();
    m_queue.clear();
    m_next_at.reset();
    m_device->stop();
}

bool AudioPlayer::is_playing() const {
    // The queue counts too, so a sequence is still playing during the gap between two clips.
    return m_loading.has_value() || m_ready || !m_queue.empty() || m_device->playing();
}

void AudioPlayer::set_speed(double speed, Announce announce) {
    const int percent = speed_percent(speed);
    // Compared in whole percents, so 0.751 after 0.75 is no change and logs nothing. A clip
    // already loading or sounding keeps its speed.
    if (percent == m_speed_percent) {
        return;
    }
    m_speed_percent = percent;
    if (announce == Announce::No) {
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%g", percent / 100.0);
    log::write(std::string("audio: speed ") + text);
}

// Does one thing a frame, in this order: start a ready clip, finish a job, or move the queue on.
void AudioPlayer::poll() {
    if (m_ready) {
        start_clip(std::move(m_ready));
        m_ready.reset();
        return;
    }
    if (m_loading && m_loading->done()) {
        auto job = std::move(*m_loading);
        // Emptied before the result is asked for, since result() may throw. After a failure the
        // player is then no longer loading, and the next poll() can go on to the next clip in the
        // queue.
        m_loading.reset();
        try {
            auto clip = job.result();
            m_cache.put(m_loading_url, m_loading_speed, clip);
            start_clip(std::move(clip));
        } catch (const std::exception& e) {
            log::error(std::string("Exception on Sound Play : ") + e.what());
        }
        return;
    }
    if (m_loading || m_queue.empty() || m_device->playing()) {
        return;
    }

    const double now = Engine::current().time();
    // The gap runs from the first frame that finds the device silent: seen at 3.0 with a gap of
    // 0.5, the next clip is due at 3.5. start_next() clears this time, so each later clip gets a
    // gap of its own. With no gap the test below passes in the same frame.
    if (!m_next_at) {
        m_next_at = now + m_gap;
    }
    if (now >= *m_next_at) {
        start_next();
        if (m_ready) {  // cached: it starts now, not a frame after the gap
            start_clip(std::move(m_ready));
            m_ready.reset();
        }
    }
}

}  // namespace engine
