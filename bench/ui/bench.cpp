// UI figures on the offscreen backend, each beside a reference measured in the same run:
//   frames  time per frame of the library screen (its own definition and controller, offline)
//           listing 100 books, each with a cover of its own, while it scrolls, and of a
//           word-card screen with 20 cards; reference: an empty frame of the same backend
//   tap     tap on a sound button to the first sample leaving the audio device (SDL's disk
//           driver, which paces itself like a sound card); reference: one device buffer
//   slow    tap to first sample at 0.5x on a spoken word, the first tap (read and stretched)
//           and again (from the cache); reference: the first tap at 1x on a word not heard
//           before (read only), same device, same run
//   stretch time to stretch a second of speech to 0.5x and 0.75x; reference: the time to
//           decode that second from its MP3
//   cache   bytes the clip cache holds for a unit of 20 words heard at every speed; reference:
//           the 20 words decoded once at 1x
//   memory  peak resident memory of this process after both screens
// Usage: kavuni-bench-ui PACKAGE_DIR SOUND.mp3 SPEECH.mp3
#include <SQLiteCpp/Database.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>

#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "app/screens.h"
#include "app/store/storage.h"
#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/sdl/backends.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace engine;
using Wall = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 300;

// Word cards: picture, native word, the English button and the sound icon.
constexpr const char* kCards = R"({"name": "Cards",
  "root": {"name": "Canvas", "size": [810, 1440], "picture": {"tint": "#FFFFFF"}, "children": [
    {"name": "list", "position": [13.5, 150], "size": [783, 1130], "scroll": {}, "children": [
      {"name": "content", "size": [783, 12000]}]}]},
  "templates": {"Card": {"name": "Card", "size": [783, 560], "picture": {"tint": "#FBF7F2", "radius": 24}, "children": [
    {"name": "picture", "position": [191, 20], "size": [400, 320], "picture": {"image": ""}},
    {"name": "native", "position": [20, 350], "size": [743, 70], "label": {"text": "", "font_size": 52, "font": "bold",
     "align": "center", "color": "#222222"}},
    {"name": "english", "position": [230, 440], "size": [323, 90], "button": {}, "picture": {"tint": "#1B6E8F", "radius": 45},
     "children": [{"name": "englishText", "size": [323, 90], "label": {"text": "Show English", "font_size": 32,
                   "color": "#FFFFFF", "align": "center", "valign": "center"}}]},
    {"name": "sound", "position": [660, 440], "size": [90, 90], "button": {}, "picture": {"tint": "#A71F23", "radius": 45},
     "children": [{"name": "soundIcon", "position": [15, 15], "size": [60, 60],
                   "label": {"text": "\ue050", "font": "icon", "font_size": 60, "color": "#FFFFFF"}}]}]}}})";

constexpr const char* kEmpty = R"({"name": "Empty", "root": {"name": "Canvas", "size": [810, 1440],
  "picture": {"tint": "#FFFFFF"}}})";

// A picture with detail in it, so that scaling it costs what a photo would.
void write_picture(const fs::path& file, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    PixelImage img{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h) * 4)};
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = static_cast<std::uint8_t>(rng());
        img.rgba[i + 1] = static_cast<std::uint8_t>(i / 4 % static_cast<size_t>(w));
        img.rgba[i + 2] = static_cast<std::uint8_t>(seed * 37);
        img.rgba[i + 3] = 255;
    }
    if (auto written = encode_png(img, file); !written) {
        throw std::runtime_error(written.error());
    }
}

struct Builder final : ScreenController {
    std::function<void(Screen&)> build;
    void start() override { build(screen()); }
};

struct Figures {
    double mean_ms, p95_ms;
};

Figures summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    return {mean, ms[ms.size() * 95 / 100]};
}

// Frames of one screen: the first sweep down its list (pictures decoded and text rendered as
// rows come into view) and a second one (all of it at hand). A screen without a list is
// timed twice as long.
std::pair<Figures, Figures> frame_times(Engine& engine, ManualClock& clock, const char* screen,
                                        const char* list_name = "list") {
    if (!engine.screen(screen)) {
        engine.open_screen(screen);
        engine.run_frames(2);
    }
    Element* list = engine.screen(screen)->find(list_name);
    float step = list ? Engine::max_scroll(*list) / kFrames : 0;
    std::vector<double> sweeps[2];
    for (auto& ms : sweeps) {
        if (list) {
            engine.scroll(*list, -Engine::max_scroll(*list));
        }
        for (int i = 0; i < kFrames; ++i) {
            if (list) {
                engine.scroll(*list, step);
            }
            clock.advance(1.0 / 60);
            auto t0 = Wall::now();
            engine.step();
            ms.push_back(std::chrono::duration<double, std::milli>(Wall::now() - t0).count());
        }
    }
    return {summary(sweeps[0]), summary(sweeps[1])};
}

void print(const char* what, const std::pair<Figures, Figures>& f, double reference_ms) {
    std::printf("  %-28s first sweep mean %.2f ms (p95 %.2f), again %.2f ms (p95 %.2f), ratio %.1f / %.1f\n",
                what, f.first.mean_ms, f.first.p95_ms, f.second.mean_ms, f.second.p95_ms,
                f.first.mean_ms / reference_ms, f.second.mean_ms / reference_ms);
}

// Frames with real time between them (the library's probe and database work run as jobs).
bool pump(Engine& engine, const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
        engine.run_frames(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
}

// Opens the library on 100 books, each with a cover picture of its own in its book folder.
bool list_100_books(Engine& engine) {
    fs::path db = paths().data_dir / vellixConstants::DATABASE_AR;
    if (!fs::exists(db)) {
        engine.open_screen(vellixConstants::SCENE_ABOUT);
        if (!pump(engine, [&] { return !engine.find_active("BookRow").empty(); })) {
            return false;
        }
        SQLite::Database sql(db.string(), SQLite::OPEN_READWRITE);
        sql.exec("DELETE FROM books");
        SQLite::Statement insert(
            sql,
            "INSERT INTO books (id, name, img, version, isDownloadedAllData, isNeedUpdate, "
            "download_size) VALUES (?, ?, ?, '1', ?, '0', ?)");
        for (int i = 1; i <= 100; ++i) {
            std::string id = std::to_string(i);
            fs::create_directories(store::book_folder_path(id));
            write_picture(fs::path(store::book_folder_path(id)) / "cover.png", 240, 320,
                          static_cast<unsigned>(i));
            insert.bind(1, id);
            insert.bind(2, "Book " + id + ": the animals by the river");
            insert.bind(3, "http://127.0.0.1/files/" + id + "/cover.png");
            insert.bind(4, i % 3 ? "0" : "1");
            insert.bind(5, std::to_string(3 + i % 17) + ".4 MB");
            insert.exec();
            insert.reset();
        }
    }
    engine.open_screen(vellixConstants::SCENE_ABOUT);
    return pump(engine, [&] { return engine.find_active("BookRow").size() == 100; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kavuni-bench-ui PACKAGE_DIR SOUND.mp3 SPEECH.mp3\n");
        return 2;
    }
    testkit::TempDir tmp{"bench-ui"};
    fs::path dir = tmp.path();
    fs::path package = argv[1];
    std::ofstream(dir / "Cards.json") << kCards;
    std::ofstream(dir / "Empty.json") << kEmpty;
    fs::copy_file(package / "screens" / "AboutScene.json", dir / "AboutScene.json");
    for (int i = 0; i < 20; ++i) {
        write_picture(dir / ("word" + std::to_string(i) + ".png"), 500, 400, static_cast<unsigned>(100 + i));
    }
    fs::copy_file(argv[2], dir / "word.mp3");
    // A unit of spoken words, each its own file so that the first tap on each reads it anew.
    constexpr int kUnitWords = 20;
    for (int i = 0; i < kUnitWords; ++i) {
        fs::copy_file(argv[3], dir / ("slow" + std::to_string(i) + ".mp3"));
        fs::copy_file(argv[3], dir / ("plain" + std::to_string(i) + ".mp3"));
    }
    std::string sound_url = "file://" + (dir / "word.mp3").string();
    // The library offline on a fresh data folder: it lists what its database holds.
    const char* offline = "http://127.0.0.1:9";
    paths() = {dir / "data", package};
    fs::create_directories(paths().data_dir);
    install_settings(Settings());
    vellixConstants::configure(offline);
    networkReachability::setProbeUrl(offline);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "audio.raw").c_str(), 1);

    sdl::Options options;
    ManualClock clock;
    Engine engine{clock, sdl::make_offscreen_backend(options), dir};
    app::register_screens(engine,
                          {{"Cards", [&] {
                                auto b = std::make_unique<Builder>();
                                b->build = [&](Screen& s) {
                                    Element& content = *s.find("content");
                                    for (int i = 0; i < 20; ++i) {
                                        Element& card = s.instantiate("Card", content);
                                        card.position.y = 580.0f * static_cast<float>(i);
                                        card.find("picture")->picture->image =
                                            (dir / ("word" + std::to_string(i) + ".png")).string();
                                        card.find("native")->set_text("ŋgɔ́m ɓáŋ " + std::to_string(i + 1));
                                        card.find("sound")->button->on_tap = [&engine, &sound_url] {
                                            engine.audio().play(sound_url);
                                        };
                                    }
                                };
                                return b;
                            }}});
    if (!list_100_books(engine)) {
        std::fprintf(stderr, "the library did not list the 100 books\n");
        return 1;
    }

    auto empty = frame_times(engine, clock, "Empty");
    if (!list_100_books(engine)) {
        return 1;
    }
    auto library = frame_times(engine, clock, vellixConstants::SCENE_ABOUT.c_str(), "scrollView");
    auto cards = frame_times(engine, clock, "Cards");
    double reference = empty.second.mean_ms;
    std::printf(
        "time per frame, offscreen %dx%d, %d frames a sweep down the list (goals: library first sweep "
        "p95 <= 6 ms, again mean <= 3 ms; word cards first sweep p95 <= 6 ms):\n",
        static_cast<int>(kScreenSize.x), static_cast<int>(kScreenSize.y), kFrames);
    std::printf("  %-28s mean %.2f ms (p95 %.2f): the reference\n", "empty frame", reference,
                empty.second.p95_ms);
    print("library, 100 books", library, reference);
    print("word cards, 20", cards, reference);

    // Taps on a card's sound button, frames at 60 a second in real time as in the app.
    engine.scroll(*engine.screen("Cards")->find("list"), -100000);
    engine.run_frames(2);
    // Milliseconds from a tap on the sound button to the first sample of its clip leaving the
    // device; negative when it was not heard within two seconds.
    auto tap_to_sound = [&] {
        auto tapped = Wall::now();
        engine.post_input(InputEvent::tap({700, 150 + 485}));
        std::optional<Wall::time_point> first;
        for (int f = 0; f < 120 && !first; ++f) {
            auto frame_start = Wall::now();
            clock.advance(1.0 / 60);
            engine.step();
            if (auto t = engine.audio().device().first_sample_time(); t && *t >= tapped) {
                first = t;
            }
            std::this_thread::sleep_until(frame_start + std::chrono::microseconds(16667));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return first ? std::chrono::duration<double, std::milli>(*first - tapped).count() : -1.0;
    };
    std::vector<double> taps;
    const int kTaps = 15;
    for (int i = 0; i < kTaps; ++i) {
        if (double ms = tap_to_sound(); ms >= 0) {
            taps.push_back(ms);
        }
    }
    if (taps.size() != kTaps) {
        std::printf("tap to sound: %zu of %d taps were heard\n", taps.size(), kTaps);
        return 1;
    }
    std::sort(taps.begin(), taps.end());
    std::printf(
        "tap to first sample, %d taps: median %.1f ms, worst %.1f ms (goal <= 50 ms; reference: one "
        "device buffer, 11.6 ms)\n",
        kTaps, taps[taps.size() / 2], taps.back());

    // Before the slow-playback figures, so it keeps measuring what it names.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory, both screens drawn and sound open: %.1f MB (goal <= 100 MB)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);

    // Slow playback: each word of the unit tapped at 1x (the reference), then at 0.5x twice.
    std::vector<double> plain, slow_first, slow_again;
    for (int i = 0; i < kUnitWords; ++i) {
        const std::string n = std::to_string(i);
        engine.audio().set_speed(1, Announce::No);
        sound_url = "file://" + (dir / ("plain" + n + ".mp3")).string();
        plain.push_back(tap_to_sound());
        engine.audio().set_speed(0.5, Announce::No);
        sound_url = "file://" + (dir / ("slow" + n + ".mp3")).string();
        slow_first.push_back(tap_to_sound());
        slow_again.push_back(tap_to_sound());
    }
    for (auto* v : {&plain, &slow_first, &slow_again}) {
        if (std::count_if(v->begin(), v->end(), [](double ms) { return ms < 0; })) {
            std::printf("slow playback: a tap was not heard\n");
            return 1;
        }
        std::sort(v->begin(), v->end());
    }
    const double plain_median = plain[plain.size() / 2];
    std::printf(
        "tap to first sample at 0.5x, %d spoken words (goal <= 50 ms; reference: first tap at 1x, median "
        "%.1f ms):\n",
        kUnitWords, plain_median);
    std::printf("  first tap (read and stretched) median %.1f ms, worst %.1f ms, ratio %.2f\n",
                slow_first[slow_first.size() / 2], slow_first.back(),
                slow_first[slow_first.size() / 2] / plain_median);
    std::printf("  again (from the cache)         median %.1f ms, worst %.1f ms, ratio %.2f\n",
                slow_again[slow_again.size() / 2], slow_again.back(),
                slow_again[slow_again.size() / 2] / plain_median);

    // Stretching, per second of speech, against decoding the same second.
    const std::string speech = "file://" + (dir / "slow0.mp3").string();
    auto time_per_speech_second = [&](const std::function<void()>& work, double speech_seconds) {
        constexpr int kRounds = 30;
        auto t0 = Wall::now();
        for (int r = 0; r < kRounds; ++r) {
            work();
        }
        return std::chrono::duration<double, std::milli>(Wall::now() - t0).count() / kRounds / speech_seconds;
    };
    auto clip = load_clip(speech);
    const double decode_ms = time_per_speech_second([&] { load_clip(speech); }, clip->seconds());
    std::printf("time-stretch per second of speech (reference: decoding it, %.2f ms):\n", decode_ms);
    for (double speed : {0.5, 0.75}) {
        const double ms = time_per_speech_second([&] { stretch_clip(clip, speed); }, clip->seconds());
        std::printf("  to %.2fx: %.2f ms, ratio %.2f\n", speed, ms, ms / decode_ms);
    }

    // The cache for one unit at every speed, the words tapped as a child would, on a player of
    // its own so that nothing else it heard counts.
    {
        AudioPlayer unit{std::make_unique<RecordingAudio>()};
        size_t plain_bytes = 0;
        for (int speed : {100, 75, 50}) {
            unit.set_speed(speed / 100.0, Announce::No);
            for (int i = 0; i < kUnitWords; ++i) {
                const size_t before = unit.played().size();
                unit.play("file://" + (dir / ("slow" + std::to_string(i) + ".mp3")).string());
                for (int tries = 0; tries < 20000 && unit.played().size() == before; ++tries) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    unit.poll();
                }
                unit.stop();
                if (speed == 100) {
                    plain_bytes += clip->samples.size() * sizeof(std::int16_t);
                }
            }
        }
        std::printf(
            "clip cache, a unit of %d words at 1x, 0.75x and 0.5x: %.2f MB in %zu clips (budget %.0f MB); "
            "ratio %.2f to the words at 1x (%.2f MB)\n",
            kUnitWords, static_cast<double>(unit.cache().bytes()) / 1048576.0, unit.cache().size(),
            static_cast<double>(AudioPlayer::kCacheBytes) / 1048576.0,
            static_cast<double>(unit.cache().bytes()) / static_cast<double>(plain_bytes),
            static_cast<double>(plain_bytes) / 1048576.0);
    }
    return 0;
}
