// Sound through SDL's disk driver: the samples the device wrote for a tapped word are the whole
// word, at its level: compared with sox's figures of the tone the clip was encoded from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sdl/backends.h"
#include "engine/sdl/sdl_audio.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
    }
    return out;
}

// One figure of `sox FILE -n stat`, e.g. "RMS     amplitude".
double sox_stat(const fs::path& file, const std::string& name) {
    std::string out = run("sox '" + file.string() + "' -n stat 2>&1");
    auto at = out.find(name + ":");
    return at == std::string::npos ? NAN : std::atof(out.c_str() + at + name.size() + 1);
}

struct Sounding final : ScreenController {
    std::string url;
    void start() override {
        element("word").button->on_tap = [this] { Engine::current().audio().play(url); };
    }
};

}  // namespace

TEST(Sound, ATappedWordIsWrittenWholeAtItsLevel) {
    testkit::TempDir tmp{"sound"};
    fs::path raw = tmp.path() / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    std::ofstream(tmp.path() / "Word.json") << R"({"name": "Word", "root": {"name": "r", "children": [
        {"name": "word", "size": [200, 200], "button": {}, "picture": {}}]}})";
    fs::path clip = tmp.path() / "my word.mp3";  // a name with a space, as book folders may have
    fs::copy_file(KAVUNI_TEST_TONE, clip);
    {
        sdl::Options o;
        RealClock clock;
        Engine engine{clock, sdl::make_offscreen_backend(o), tmp.path()};
        engine.register_screen("Word", [&] {
            auto c = std::make_unique<Sounding>();
            c->url = "file://" + clip.string();
            return c;
        });
        engine.open_screen("Word");
        engine.run_frames(2);
        ASSERT_EQ(dynamic_cast<RecordingAudio*>(&engine.audio().device()), nullptr) << "no SDL sound device";
        // Some silence first: the clip must not depend on the device's first buffers.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        engine.post_input(InputEvent::tap({100, 100}));
        engine.run_frames(1);
        EXPECT_TRUE(engine.audio().is_playing());
        ASSERT_TRUE(testkit::pump(
            engine, [&] { return !engine.audio().played().empty() && !engine.audio().is_playing(); },
            {.max_steps = 3000, .pause = std::chrono::milliseconds(2)}));
    }  // closing the engine closes the device, which flushes the file

    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> out(fs::file_size(raw) / 2);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
    ASSERT_GT(out.size(), 44100u);  // stereo at 44.1 kHz: at least the half second of the word

    size_t first = 0, last = out.size();
    while (first < out.size() && std::abs(out[first]) < 4) {
        ++first;
    }
    while (last > first && std::abs(out[last - 1]) < 4) {
        --last;
    }
    ASSERT_LT(first, last) << "the device wrote only silence";
    EXPECT_GT(first, 0u) << "silence before the word";
    double seconds = static_cast<double>(last - first) / (44100.0 * 2);
    double sum = 0;
    for (size_t i = first; i < last; ++i) {
        sum += double(out[i]) * out[i];
    }
    double rms = std::sqrt(sum / static_cast<double>(last - first)) / 32768.0;

    // The tone as it was before encoding: its length is the word's, whole. MP3 coding changes
    // the level by a few percent, so the level is held to the decoded clip closely and to the
    // source loosely.
    fs::path source = fs::path(KAVUNI_TEST_TONE).replace_extension(".wav");
    double source_seconds = sox_stat(source, "Length (seconds)");
    double source_rms = sox_stat(source, "RMS     amplitude");
    ASSERT_FALSE(std::isnan(source_seconds) || std::isnan(source_rms)) << "sox gave no figures";
    EXPECT_NEAR(seconds, source_seconds, 0.005) << "the word was cut or stretched";
    auto decoded = load_clip("file://" + clip.string());
    double decoded_sum = 0;
    for (auto v : decoded->samples) {
        decoded_sum += double(v) * v;
    }
    double decoded_rms = std::sqrt(decoded_sum / static_cast<double>(decoded->samples.size())) / 32768.0;
    EXPECT_NEAR(rms, decoded_rms, decoded_rms * 0.01) << "the device changed the level";
    EXPECT_NEAR(rms, source_rms, source_rms * 0.1) << "the word's level is not the recording's";
}

TEST(Sound, AnOutputThatNobodyHearsSaysWhyAndTheNoticeIsTakenOnce) {
    testkit::TempDir tmp{"sound"};
    setenv("SDL_DISKAUDIOFILE", (tmp.path() / "out.raw").c_str(), 1);
    struct Case {
        const char* driver;
        bool heard;
    };
    // "none-such" is a machine where SDL finds no driver at all.
    for (const Case& c : {Case{"disk", true}, Case{"dummy", false}, Case{"none-such", false}}) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        AudioPlayer player(sdl::SdlAudio::open());
        EXPECT_EQ(player.device().no_output().empty(), c.heard)
            << c.driver << ": " << player.device().no_output();
        EXPECT_EQ(player.take_no_output_notice(), !c.heard) << c.driver;
        EXPECT_FALSE(player.take_no_output_notice()) << c.driver;  // once
    }
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_TRUE(RecordingAudio().no_output().empty());  // headless wants no sound: nothing to say
}
