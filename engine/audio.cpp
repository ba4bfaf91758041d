#include "engine/audio.h"

#include <mpg123.h>

#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace engine {
namespace {

constexpr std::string_view kFileScheme = "file://";

std::optional<std::string> percent_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

struct Decoder {
    mpg123_handle* handle = nullptr;
    ~Decoder() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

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
    if (auto decoded = percent_decoded(rest); decoded && std::filesystem::exists(*decoded, ec)) {
        return std::filesystem::path(*decoded);
    }
    return literal;
}

std::shared_ptr<const AudioClip> load_clip(const std::string& file_url) {
    auto path = file_url_path(file_url);
    if (!path) {
        throw std::runtime_error("not a file URL: " + file_url);
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        throw std::runtime_error("no sound file " + path->string());
    }
    int err = MPG123_OK;
    Decoder d;
    d.handle = mpg123_new(nullptr, &err);
    if (!d.handle) {
        throw std::runtime_error(std::string("cannot start the MPEG decoder: ") + mpg123_plain_strerror(err));
    }
    mpg123_param(d.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Whatever rate the file has, as 16-bit samples: the device converts the rate.
    mpg123_format_none(d.handle);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) {
        mpg123_format(d.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open(d.handle, path->c_str()) != MPG123_OK) {
        throw std::runtime_error("cannot open " + path->string() + ": " + mpg123_strerror(d.handle));
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(d.handle, &rate, &channels, &encoding) != MPG123_OK) {
        throw std::runtime_error("no MPEG audio in " + path->string());
    }
    auto clip = std::make_shared<AudioClip>();
    clip->url = file_url;
    clip->rate = static_cast<int>(rate);
    clip->channels = channels;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        size_t got = 0;
        int r = mpg123_read(d.handle, buffer.data(), buffer.size(), &got);
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data());
        clip->samples.insert(clip->samples.end(), samples, samples + got / sizeof(std::int16_t));
        if (r == MPG123_DONE) {
            break;
        }
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            throw std::runtime_error("cannot decode " + path->string() + ": " + mpg123_strerror(d.handle));
        }
    }
    if (clip->samples.empty()) {
        throw std::runtime_error("no MPEG audio in " + path->string());
    }
    return clip;
}

void RecordingAudio::start(std::shared_ptr<const AudioClip> clip) {
    m_until = Engine::current().time() + clip->seconds();
    started.push_back(std::move(clip));
}

void RecordingAudio::stop() {
    m_until = 0;
}

bool RecordingAudio::playing() const {
    return Engine::current().time() < m_until;
}

AudioPlayer::AudioPlayer(std::unique_ptr<AudioDevice> device) : m_device(std::move(device)) {}

void AudioPlayer::play(const std::string& file_url) {
    // What plays stops at the tap, not when the new clip is ready.
    m_device->stop();
    m_loading.emplace(run_job([file_url] { return load_clip(file_url); }));
}

void AudioPlayer::play(std::shared_ptr<const AudioClip> clip) {
    m_loading.reset();
    log::write("audio: play " + clip->url);
    m_played.push_back(clip->url);
    m_device->start(std::move(clip));
}

void AudioPlayer::stop() {
    m_loading.reset();
    m_device->stop();
}

bool AudioPlayer::is_playing() const {
    return m_loading.has_value() || m_device->playing();
}

void AudioPlayer::poll() {
    if (!m_loading || !m_loading->done()) {
        return;
    }
    auto job = std::move(*m_loading);
    m_loading.reset();
    try {
        play(job.result());
    } catch (const std::exception& e) {
        log::error(std::string("Exception on Sound Play : ") + e.what());
    }
}

}  // namespace engine
