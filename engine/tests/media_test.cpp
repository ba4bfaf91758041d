// Pictures and sound on real files: decoding, the image table, clips from file URLs and the
// engine's player (headless, so its device only records).
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sdl/picture_codec.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

PixelImage checker(int w, int h) {
    PixelImage img{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w * h * 4))};
    for (int i = 0; i < w * h; ++i) {
        bool dark = ((i % w) / 4 + (i / w) / 4) % 2;
        std::uint8_t v = dark ? 20 : 230;
        img.rgba[static_cast<size_t>(i) * 4 + 0] = v;
        img.rgba[static_cast<size_t>(i) * 4 + 1] = 100;
        img.rgba[static_cast<size_t>(i) * 4 + 2] = static_cast<std::uint8_t>(255 - v);
        img.rgba[static_cast<size_t>(i) * 4 + 3] = 255;
    }
    return img;
}

struct Media : ::testing::Test {
    testkit::TempDir tmp{"media"};
    fs::path dir = tmp.path();
    ManualClock clock;
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), dir};
    void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    std::string url(const fs::path& p) { return "file://" + p.string(); }
    // Clips are read on a worker thread: frames go on, with a little real time between them.
    bool pump(const std::function<bool()>& done) { return testkit::pump(engine, done, {.max_steps = 5000}); }
};

}  // namespace

TEST_F(Media, PicturesDecodeOnceAndBrokenOnesCountAsMissing) {
    PixelImage img = checker(12, 8);
    auto written = encode_png(img, dir / "a.png");
    ASSERT_TRUE(written) << written.error();
    auto back = decode_image(dir / "a.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, img.rgba);  // PNG is lossless

    // JPEG too (lossy: close, not equal).
    {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(img.rgba.data(), img.width, img.height, 32,
                                                                  img.width * 4, SDL_PIXELFORMAT_RGBA32);
        ASSERT_EQ(IMG_SaveJPG(surface, (dir / "a.jpg").c_str(), 95), 0) << IMG_GetError();
        SDL_FreeSurface(surface);
        auto jpeg = decode_image(dir / "a.jpg");
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->width, 12);
        EXPECT_NEAR(jpeg->rgba[1], 100, 12);
    }

    write(dir / "text.png", "not a picture");
    write(dir / "empty.jpg", "");
    for (const char* bad : {"text.png", "empty.jpg", "nothing.png"}) {
        auto decoded = decode_image(dir / bad);
        EXPECT_FALSE(decoded) << bad;
        EXPECT_FALSE(decoded.error().empty());
        ImageId id = engine.images().file((dir / bad).string());
        EXPECT_EQ(engine.images().pixels(id), nullptr) << bad;
        engine.images().finish_decoding();
        EXPECT_EQ(engine.images().pixels(id), nullptr) << bad;
        EXPECT_EQ(engine.images().size(id), (Vec2{0, 0})) << bad;  // nothing ever divides by it
    }

    // Decoded off the main thread: the size is the header's before the pixels are in.
    Images& images = engine.images();
    ImageId a = images.file((dir / "a.png").string());
    EXPECT_EQ(images.file((dir / "a.png").string()), a);
    EXPECT_EQ(images.size(a), (Vec2{12, 8}));
    EXPECT_EQ(images.pixels(a), nullptr);
    EXPECT_EQ(images.decoding(), 1);
    images.finish_decoding();
    EXPECT_EQ(images.decoding(), 0);
    const PixelImage* first = images.pixels(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rgba, img.rgba);
    EXPECT_EQ(images.pixels(a), first);  // decoded once
    EXPECT_EQ(images.decoding(), 0);
    EXPECT_EQ(images.size(a), (Vec2{12, 8}));

    // A picture that was missing is shown once it has been written.
    ImageId later = images.file((dir / "later.png").string());
    EXPECT_EQ(images.pixels(later), nullptr);
    images.finish_decoding();
    EXPECT_EQ(images.pixels(later), nullptr);
    ASSERT_TRUE(encode_png(img, dir / "later.png"));
    images.pixels(later);
    images.finish_decoding();
    EXPECT_NE(images.pixels(later), nullptr);

    ImageId buffer = images.create_buffer();
    EXPECT_EQ(images.pixels(buffer), nullptr);
    auto v0 = images.version(buffer);
    images.update_buffer(buffer, checker(4, 4));
    EXPECT_NE(images.version(buffer), v0);
    EXPECT_EQ(images.size(buffer), (Vec2{4, 4}));
}

TEST_F(Media, PicturesThatDoNotDecodeDrawAsTheirTintedRectangle) {
    ASSERT_TRUE(encode_png(checker(10, 10), dir / "good.png"));
    write(dir / "bad.png", "junk");
    write(dir / "Pics.json", R"({"name": "Pics", "root": {"name": "r", "children": [
        {"name": "good", "size": [100, 100], "picture": {"image": ")" +
                                 (dir / "good.png").string() + R"("}},
        {"name": "bad", "size": [100, 100], "picture": {"image": ")" +
                                 (dir / "bad.png").string() + R"(", "tint": "#123456"}}]}})");
    engine.open_screen("Pics");
    engine.run_frames(1);
    const auto& c = engine.draw_list().commands;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, DrawKind::Rect);  // its placeholder until decoded
    engine.images().finish_decoding();
    engine.run_frames(1);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, DrawKind::Image);
    EXPECT_EQ(c[1].kind, DrawKind::Rect);
    EXPECT_EQ(c[1].color, (Color{0x12, 0x34, 0x56, 255}));
}

// Decoded pictures stay within the memory bound: the least recently drawn go first, and come
// back, decoded again, when drawn again; one drawn in the last frame stays whatever the bound.
TEST_F(Media, DecodedPicturesBeyondTheBoundGoLeastRecentlyDrawnFirst) {
    Images& images = engine.images();
    std::vector<ImageId> ids;
    for (int i = 0; i < 3; ++i) {
        fs::path file = dir / std::to_string(i);
        file += ".png";
        ASSERT_TRUE(encode_png(checker(16, 16), file));  // 1 KiB of pixels each
        ids.push_back(images.file(file.string()));
    }
    images.set_memory_bound(2 * 1024);
    auto draw = [&](std::initializer_list<int> which) {
        for (int i : which) {
            images.pixels(ids[i]);
        }
        images.finish_decoding();
        images.collect();
    };
    draw({0});
    draw({1});
    draw({2});  // three in, over the bound: the least recently drawn one goes
    EXPECT_FALSE(images.resident(ids[0]));
    EXPECT_TRUE(images.resident(ids[1]));
    EXPECT_TRUE(images.resident(ids[2]));
    EXPECT_EQ(images.decoded_bytes(), 2u * 1024);
    auto v = images.version(ids[1]);
    draw({0});  // back, and picture 1 is now the least recently drawn
    EXPECT_TRUE(images.resident(ids[0]));
    EXPECT_FALSE(images.resident(ids[1]));
    EXPECT_NE(images.version(ids[1]), v);  // backends drop their copy
    EXPECT_EQ(images.size(ids[1]), (Vec2{16, 16}));

    // Handed over to a backend's texture: no second copy, still decoded, still counted.
    images.hand_over(ids[0]);
    EXPECT_EQ(images.pixels(ids[0]), nullptr);
    EXPECT_TRUE(images.ready(ids[0]));
    EXPECT_EQ(images.decoding(), 0);  // not decoded again
    EXPECT_EQ(images.size(ids[0]), (Vec2{16, 16}));
    EXPECT_EQ(images.decoded_bytes(), 2u * 1024);
    draw({1});  // asking about picture 0 drew it: picture 2 goes
    EXPECT_TRUE(images.resident(ids[0]));
    EXPECT_FALSE(images.resident(ids[2]));
    draw({2});  // now picture 0 is the least recently drawn: it goes, the backend's copy with it
    EXPECT_FALSE(images.resident(ids[0]));
    EXPECT_EQ(images.decoded_bytes(), 2u * 1024);

    images.set_memory_bound(0);
    draw({0, 1, 2});  // all drawn in the last frame: all kept
    for (ImageId id : ids) {
        EXPECT_TRUE(images.resident(id));
    }
    draw({});
    EXPECT_EQ(images.decoded_bytes(), 0u);
}

TEST_F(Media, TheBackendDecidesHowPicturesDecodeAndHugeOnesNeverReachTheDecoder) {
    ASSERT_TRUE(encode_png(checker(6, 4), dir / "small.png"));
    // A header alone that declares 40000 x 40000: decoded, it would ask for 6.4 GB.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    write(dir / "huge.png",
          std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(40000) + be32(40000));
    auto huge = decode_image(dir / "huge.png");
    EXPECT_FALSE(huge);
    EXPECT_NE(huge.error().find("megapixels"), std::string::npos) << huge.error();

    ManualClock bare_clock;
    Engine bare{bare_clock, make_null_backend(), dir};  // no decoder handed in
    struct Case {
        Engine* engine;
        const char* file;
        Vec2 size;
    };
    const Case cases[] = {
        {&engine, "small.png", {6, 4}}, {&engine, "huge.png", {0, 0}}, {&bare, "small.png", {0, 0}}};
    for (const Case& c : cases) {
        Images& images = c.engine->images();
        EXPECT_EQ(images.size(images.file((dir / c.file).string())), c.size) << c.file;
    }
}

TEST(FitPicture, KeepsTheAspectAndTakesTheAreaAlongTheLongerSide) {
    struct Case {
        Vec2 picture, area, fitted;
    };
    const Case cases[] = {
        {{600, 800}, {1000, 500}, {375, 500}},    // taller than wide: the area's height
        {{800, 600}, {1000, 500}, {1000, 750}},   // wider: the area's width
        {{300, 300}, {1000, 500}, {1000, 1000}},  // square counts as wide
        {{0, 0}, {1000, 500}, {1000, 500}},       // no picture: the area as it is
        {{400, 0}, {1000, 500}, {1000, 500}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_picture(c.picture, c.area), c.fitted) << c.picture.x << "x" << c.picture.y;
    }
}

TEST_F(Media, FileUrlsFindFoldersWithSpacesAndNamesWithEscapes) {
    fs::create_directories(dir / "My Books" / "1");
    write(dir / "My Books" / "1" / "hello%20world.mp3", "x");  // stored under its escaped name
    write(dir / "My Books" / "1" / "plain word.mp3", "x");
    const std::pair<std::string, fs::path> cases[] = {
        {url(dir / "My Books" / "1" / "hello%20world.mp3"), dir / "My Books" / "1" / "hello%20world.mp3"},
        {url(dir / "My%20Books" / "1" / "plain%20word.mp3"), dir / "My Books" / "1" / "plain word.mp3"},
        {url(dir / "My Books" / "1" / "plain word.mp3"), dir / "My Books" / "1" / "plain word.mp3"},
    };
    for (const auto& [u, expected] : cases) {
        EXPECT_EQ(file_url_path(u), expected) << u;
    }
    EXPECT_FALSE(file_url_path("http://host/a.mp3"));
    EXPECT_FALSE(file_url_path(""));
}

TEST_F(Media, ClipsDecodeToTheirFullLength) {
    auto clip = load_clip(url(KAVUNI_TEST_TONE));
    EXPECT_EQ(clip->rate, 22050);
    EXPECT_EQ(clip->channels, 1);
    // The tone is 0.5 s; the decoder drops the encoder's padding, so nothing is added or cut.
    EXPECT_NEAR(clip->seconds(), 0.5, 0.002);
    fs::copy_file(KAVUNI_TEST_TONE, dir / "a word%20here.mp3");
    EXPECT_EQ(load_clip(url(dir / "a word%20here.mp3"))->samples, clip->samples);
}

TEST_F(Media, OnlyTheNewestRequestPlaysAndUnreadableClipsPlayNothing) {
    fs::copy_file(KAVUNI_TEST_TONE, dir / "one.mp3");
    fs::copy_file(KAVUNI_TEST_TONE, dir / "two.mp3");
    write(dir / "junk.mp3", std::string(5000, 'j'));
    fs::create_directories(dir / "folder.mp3");
    log::Capture log;
    AudioPlayer& audio = engine.audio();
    auto& device = static_cast<RecordingAudio&>(audio.device());

    audio.play(url(dir / "one.mp3"));
    audio.play(url(dir / "two.mp3"));  // a second tap before the first clip was read
    EXPECT_TRUE(audio.is_playing());
    ASSERT_TRUE(pump([&] { return !audio.played().empty(); }));
    engine.run_frames(2);
    EXPECT_EQ(audio.played(), std::vector<std::string>{url(dir / "two.mp3")});
    EXPECT_TRUE(log.contains("audio: play " + url(dir / "two.mp3")));
    EXPECT_TRUE(audio.is_playing());
    engine.run_frames(40);  // two thirds of a second: the half-second clip has ended
    EXPECT_FALSE(audio.is_playing());

    const std::string bad[] = {url(dir / "junk.mp3"), url(dir / "missing.mp3"), url(dir / "folder.mp3"),
                               "http://127.0.0.1/one.mp3", "file://"};
    for (const auto& u : bad) {
        log.clear();
        audio.play(u);
        ASSERT_TRUE(pump([&] { return !audio.is_playing(); })) << u;
        EXPECT_EQ(log.count("Exception on Sound Play : "), 1u) << u;
        EXPECT_FALSE(log.contains("audio: play")) << u;
    }
    EXPECT_EQ(device.started.size(), 1u);

    // Stop drops a clip still being read.
    audio.play(url(dir / "one.mp3"));
    audio.stop();
    EXPECT_FALSE(audio.is_playing());
    pump([] { return running_jobs() == 0; });
    engine.run_frames(2);
    EXPECT_EQ(device.started.size(), 1u);
}

namespace {

double level_db(const AudioClip& clip) {
    double sum = 0;
    for (std::int16_t v : clip.samples) {
        sum += static_cast<double>(v) * v;
    }
    return 10 * std::log10(sum / static_cast<double>(clip.samples.size()));
}

// The median pitch of the voiced frames: 40 ms frames, half overlapping, louder than a tenth of
// the peak, whose normalised autocorrelation has a clear peak between 70 and 400 Hz.
double pitch_hz(const AudioClip& clip) {
    const auto& s = clip.samples;
    const int n = clip.rate * 40 / 1000;
    double peak = 0;
    for (std::int16_t v : s) {
        peak = std::max(peak, std::abs(static_cast<double>(v)));
    }
    std::vector<double> pitches;
    for (size_t at = 0; at + static_cast<size_t>(n) <= s.size(); at += static_cast<size_t>(n / 2)) {
        const std::int16_t* f = s.data() + at;
        double energy = 0;
        for (int k = 0; k < n; ++k) {
            energy += static_cast<double>(f[k]) * f[k];
        }
        if (std::sqrt(energy / n) < peak / 10) {
            continue;
        }
        double best = 0;
        int best_lag = 0;
        for (int lag = clip.rate / 400; lag <= clip.rate / 70; ++lag) {
            double c = 0, e1 = 0, e2 = 0;
            for (int k = 0; k + lag < n; ++k) {
                c += static_cast<double>(f[k]) * f[k + lag];
                e1 += static_cast<double>(f[k]) * f[k];
                e2 += static_cast<double>(f[k + lag]) * f[k + lag];
            }
            const double r = c / std::sqrt(e1 * e2 + 1);
            if (r > best) {
                best = r;
                best_lag = lag;
            }
        }
        if (best > 0.6) {
            pitches.push_back(static_cast<double>(clip.rate) / best_lag);
        }
    }
    if (pitches.empty()) {
        return 0;
    }
    std::sort(pitches.begin(), pitches.end());
    return pitches[pitches.size() / 2];
}

}  // namespace

TEST_F(Media, SlowedWordsLastLongerWithTheirPitchAndLevelKept) {
    auto word = load_clip(url(KAVUNI_TEST_WORD));
    const double pitch = pitch_hz(*word);
    ASSERT_GT(pitch, 70);
    struct Case {
        double speed;
        double length;
    };
    for (const Case c : {Case{0.5, 2.0}, Case{0.75, 4.0 / 3}, Case{1.0, 1.0}}) {
        auto slow = stretch_clip(word, c.speed);
        EXPECT_EQ(slow->rate, word->rate);
        EXPECT_EQ(slow->url, word->url);
        EXPECT_NEAR(slow->seconds() / word->seconds(), c.length, c.length * 0.02) << c.speed;
        EXPECT_NEAR(pitch_hz(*slow) / pitch, 1.0, 0.03) << c.speed;
        EXPECT_NEAR(level_db(*slow), level_db(*word), 1.0) << c.speed;
    }
}

TEST_F(Media, ASlowedClipIsMadeOnceAndATapOnItStartsAtOnce) {
    fs::copy_file(KAVUNI_TEST_WORD, dir / "word.mp3");
    log::Capture log;
    AudioPlayer& audio = engine.audio();
    auto& device = static_cast<RecordingAudio&>(audio.device());
    const std::string word = url(dir / "word.mp3");

    struct Case {
        double speed;
        const char* logged;  // nullptr: no change, nothing logged
    };
    for (const Case c : {Case{0.75, "audio: speed 0.75"}, Case{0.5, "audio: speed 0.5"}, Case{0.5, nullptr},
                         Case{1.0, "audio: speed 1"}, Case{0.2, "audio: speed 0.5"}}) {
        log.clear();
        audio.set_speed(c.speed);
        EXPECT_EQ(log.contains("audio: speed"), c.logged != nullptr) << c.speed;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.speed;
        }
    }
    EXPECT_EQ(audio.speed(), 0.5);  // slower than half is not offered

    audio.play(word);  // the first tap reads and stretches off the main thread
    ASSERT_TRUE(pump([&] { return device.started.size() == 1; }));
    const double first = device.started.back()->seconds();
    EXPECT_EQ(audio.cache().size(), 1u);
    audio.play(word);  // again: from the cache, at the frame's audio step, from its first sample
    EXPECT_EQ(device.started.size(), 1u);
    engine.run_frames(1);
    ASSERT_EQ(device.started.size(), 2u);
    EXPECT_EQ(device.started[0], device.started[1]);
    audio.set_speed(1);
    audio.play(word);
    ASSERT_TRUE(pump([&] { return device.started.size() == 3; }));
    EXPECT_NEAR(first / device.started.back()->seconds(), 2.0, 0.04);
    EXPECT_EQ(audio.played(), std::vector<std::string>(3, word));

    // A changed file is read again, not played from what was kept.
    fs::copy_file(KAVUNI_TEST_TONE, dir / "word.mp3", fs::copy_options::overwrite_existing);
    fs::last_write_time(dir / "word.mp3", fs::last_write_time(dir / "word.mp3") + std::chrono::seconds(5));
    audio.play(word);
    EXPECT_EQ(device.started.size(), 3u);
    ASSERT_TRUE(pump([&] { return device.started.size() == 4; }));
    EXPECT_NEAR(device.started.back()->seconds(), 0.5, 0.002);
}

TEST_F(Media, TheCacheKeepsTheRecentlyUsedWithinItsBudget) {
    ClipCache cache(3000);
    auto clip = [](int samples) {
        auto c = std::make_shared<AudioClip>();
        c->rate = 22050;
        c->channels = 1;
        c->samples.assign(static_cast<size_t>(samples), 1);
        return c;
    };
    cache.put("file:///a", 100, clip(500));  // 1000 bytes each
    cache.put("file:///b", 100, clip(500));
    cache.put("file:///a", 50, clip(500));
    EXPECT_TRUE(cache.find("file:///a", 100));  // a is now the most recent
    cache.put("file:///c", 100, clip(500));     // over budget: b goes
    EXPECT_FALSE(cache.find("file:///b", 100));
    EXPECT_TRUE(cache.find("file:///a", 100));
    EXPECT_TRUE(cache.find("file:///c", 100));
    EXPECT_LE(cache.bytes(), 3000u);
    cache.put("file:///big", 100, clip(5000));  // alone over budget: kept, as it is about to play
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.find("file:///big", 100));
}

TEST_F(Media, ASequencePlaysEachClipWithItsGapAndANewTapReplacesIt) {
    fs::copy_file(KAVUNI_TEST_TONE, dir / "one.mp3");
    fs::copy_file(KAVUNI_TEST_WORD, dir / "two.mp3");
    AudioPlayer& audio = engine.audio();
    auto& device = static_cast<RecordingAudio&>(audio.device());
    const std::string one = url(dir / "one.mp3"), two = url(dir / "two.mp3");

    audio.play_sequence({one, one, one}, 0.6);
    ASSERT_TRUE(pump([&] { return device.started.size() == 1; }));
    const double started = engine.time();
    ASSERT_TRUE(pump([&] { return device.started.size() == 2; }));
    // The second starts when the first has ended and the gap has passed, within a frame.
    EXPECT_NEAR(engine.time() - started, 0.5 + 0.6, 2.0 / 60);
    ASSERT_TRUE(pump([&] { return device.started.size() == 3; }));
    ASSERT_TRUE(pump([&] { return !audio.is_playing(); }));
    EXPECT_EQ(device.started.size(), 3u);

    // Another word mid-sequence: the rest of the sequence is dropped.
    audio.play_sequence({one, one}, 0.6);
    engine.run_frames(1);
    audio.play(two);
    ASSERT_TRUE(pump([&] { return !audio.is_playing(); }));
    EXPECT_EQ(audio.played().back(), two);
    EXPECT_EQ(std::count(audio.played().begin(), audio.played().end(), one), 4);
}

TEST_F(Media, RecordingsRoundTripThroughWavAndBrokenOnesAreRefused) {
    AudioClip clip;
    clip.rate = 16000;
    clip.channels = 1;
    for (int i = 0; i < 1600; ++i) {
        clip.samples.push_back(static_cast<std::int16_t>(8000 * std::sin(i * 0.1)));
    }
    save_wav(dir / "said.wav", clip);
    auto back = load_clip(url(dir / "said.wav"));
    EXPECT_EQ(back->rate, 16000);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->samples, clip.samples);

    std::ifstream in(dir / "said.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string eight_bit = bytes;
    eight_bit[34] = 8;
    std::string huge_chunk = bytes;
    huge_chunk[40] = huge_chunk[41] = huge_chunk[42] = huge_chunk[43] = '\xff';
    const Case cases[] = {{"header only", bytes.substr(0, 12)},
                          {"cut in the format", bytes.substr(0, 30)},
                          {"8-bit", eight_bit},
                          {"data longer than the file", huge_chunk}};
    for (const auto& c : cases) {
        write(dir / "bad.wav", c.bytes);
        EXPECT_THROW(load_clip(url(dir / "bad.wav")), std::runtime_error) << c.name;
    }
}

// The microphone's twin hears its samples as SDL's capture hears a file on its disk driver:
// whole buffers as engine time passes, silence after the samples, from the first sample again
// at each start, what came before stop() still there to take, and at most ten seconds waiting.
TEST_F(Media, AScriptedMicrophoneHearsItsSamplesInEngineTimeABufferAtATime) {
    constexpr size_t kBuffer = ScriptedCapture::kBufferFrames;
    std::vector<std::int16_t> said(3 * kBuffer + 100);
    for (size_t i = 0; i < said.size(); ++i) {
        said[i] = static_cast<std::int16_t>(i + 1);
    }
    auto part = [&](size_t from, size_t count) {
        std::vector<std::int16_t> out(count, 0);
        for (size_t i = from; i < std::min(from + count, said.size()); ++i) {
            out[i - from] = said[i];
        }
        return out;
    };
    ScriptedCapture mic(said, 16000);
    EXPECT_EQ(mic.rate(), 16000);
    EXPECT_TRUE(mic.take().empty());  // closed: nothing comes
    ASSERT_TRUE(mic.start());
    EXPECT_TRUE(mic.is_open());
    EXPECT_TRUE(mic.take().empty());
    engine.run_frames(1);  // 267 samples of time: less than a buffer
    EXPECT_TRUE(mic.take().empty());
    engine.run_frames(1);
    EXPECT_EQ(mic.take(), part(0, kBuffer));
    engine.run_frames(10);  // 0.2 s from the start: six buffers, the last three silent
    EXPECT_EQ(mic.take(), part(kBuffer, 5 * kBuffer));

    engine.run_frames(4);
    mic.stop();
    EXPECT_FALSE(mic.is_open());
    engine.run_frames(30);
    EXPECT_EQ(mic.take().size(), 2 * kBuffer);  // what came before the stop, none after
    EXPECT_TRUE(mic.take().empty());

    ASSERT_TRUE(mic.start());
    engine.run_frames(4);
    EXPECT_EQ(mic.take(), part(0, 2 * kBuffer));
    engine.run_frames(60 * (ScriptedCapture::kMaxSeconds + 1));
    const auto waited = mic.take();
    EXPECT_LE(waited.size(), static_cast<size_t>(16000 * ScriptedCapture::kMaxSeconds));
    EXPECT_GT(waited.size(), static_cast<size_t>(16000 * ScriptedCapture::kMaxSeconds) - kBuffer);
}

TEST_F(Media, AScriptedMicrophoneHearsAMonoWavOrBareSamplesAndSaysWhyNot) {
    AudioClip clip{.url = "", .rate = 22050, .channels = 1, .samples = {1, -2, 3, -4}};
    save_wav(dir / "mono.wav", clip);
    auto mono = ScriptedCapture::hearing(dir / "mono.wav");
    ASSERT_NE(mono.capture, nullptr) << mono.why_not;
    EXPECT_EQ(mono.capture->rate(), 22050);

    write(dir / "bare.raw", std::string("\x01\x00\xff\xff", 4));
    auto bare = ScriptedCapture::hearing(dir / "bare.raw", 8000);
    ASSERT_NE(bare.capture, nullptr) << bare.why_not;
    EXPECT_EQ(bare.capture->rate(), 8000);
    ASSERT_TRUE(bare.capture->start());
    engine.run_frames(4);  // one buffer: the two samples, then silence
    auto heard = bare.capture->take();
    ASSERT_EQ(heard.size(), static_cast<size_t>(ScriptedCapture::kBufferFrames));
    EXPECT_EQ(heard[0], 1);
    EXPECT_EQ(heard[1], -1);
    EXPECT_EQ(heard[2], 0);

    clip.channels = 2;
    save_wav(dir / "stereo.wav", clip);
    for (const char* file : {"stereo.wav", "missing.wav"}) {
        auto none = ScriptedCapture::hearing(dir / file);
        EXPECT_EQ(none.capture, nullptr) << file;
        EXPECT_NE(none.why_not, "") << file;
    }
}
