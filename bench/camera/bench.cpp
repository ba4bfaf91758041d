// The camera screen's benchmark: the sample book downloaded into a fresh data folder, the
// virtual camera at 640 x 480 filming its printed pages, the screen drawn offscreen. Each
// figure comes with a reference measured in the same run:
//   page to header    frames and ms from a page entering the view to the header showing its
//                     unit; reference: the AR engine alone finding the page in the same frames
//   hotspot jitter    RMS screen px of the hotspots around the printed words' true places while
//                     the page is held still with hand shake, with the screen's smoothing window;
//                     reference: a window of two frames
//   frame time        p99 ms of a camera screen frame, headless (the app's own work); reference:
//                     the library screen's frame; and the same drawn by the offscreen renderer
//   camera to frame   ms from opening the camera screen on a video file to its first camera
//                     frame shown; reference: the video source alone opening it and reading a frame
//   tap to sound      ms from a tap on a hotspot to its clip reaching the audio device;
//                     reference: reading and decoding that clip alone
//   hand-held         a hand-held camera over two printed pages (tilt up to 30 degrees, motion
//                     blur, a lamp's uneven light, sensor noise, the page filling 40-80 % of the
//                     frame, a swing off the page and back, then the other page slid in), at
//                     640 x 480 and 1280 x 720, every frame through the whole screen. The true
//                     places of the words come from the camera and the print layout and are only
//                     measured against: % of frames in which every fully shown word has its
//                     speaker (and the worst single word), header right and wrong, speaker
//                     centre error (camera px), frames from a page recognised to all its
//                     speakers, and taps at true word centres that play the printed word;
//                     reference: the same camera held still on the page
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/cameraManager.h"
#include "app/core/vellixConstants.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "ar/background.h"
#include "ar/links.h"
#include "ar/processor.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/sdl/backends.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "testing/pump.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VC = vellixConstants;

namespace {

const int kSmoothing = camera::CameraSetup{}.smoothingFrames;  // the screen's own

struct Args {
    fs::path build = "build";
    fs::path work;
    fs::path video;  // a video file for the camera-open figure; none: no such figure
};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The sample book as a download leaves it: its rows, target databases and files.
void install_sample(const fs::path& content, const fs::path& data) {
    DataService ds(VC::DATABASE_AR);
    auto detail = nlohmann::json::parse(*engine::read_file(content / "KavuniMediaPlayer/book/1.json"));
    const std::string files = "http://127.0.0.1:8765/files/1/";
    ds.InsertBooksData("1", "Kavuni sample book", files + "cover.png", "sample", files + "b1_pages", "1", "1",
                       "", "0", "", "");
    for (auto& u : detail["units"])
        ds.InsertUnitsData(u["id"].get<std::string>(), u["num"].get<std::string>(),
                           u["kv_name"].get<std::string>(), u["eng_name"].get<std::string>(), "1",
                           u["recog"].get<std::string>(), 1);
    for (auto& w : detail["words"])
        ds.InsertWordsData(w["id"].get<std::string>(), w["kv"].get<std::string>(), w["en"].get<std::string>(),
                           w["img"].get<std::string>(), w["sound"].get<std::string>(), "1",
                           w["unit"].get<std::string>(), w["ar_only"].get<std::string>(),
                           w["target"].get<std::string>(), 1);
    fs::create_directories(data / "Vellix_1");
    for (auto& e : fs::directory_iterator(content / "files/1")) {
        auto ext = e.path().extension();
        fs::path to = (ext == ".xml" || ext == ".dat") ? data / e.path().filename()
                                                       : data / "Vellix_1" / e.path().filename();
        fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    }
    engine::settings().set_string(VC::SELECTED_BOOKID_KEY, "1");
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, "-1");
    engine::settings().set_int(VC::IS_USER_FIRST_TIME_ON_CAMERA, 1);
}

// A page held in front of the camera: still, with hand shake, at a reading distance.
std::unique_ptr<ar::VirtualCamera> holding(const cv::Mat& page, std::uint64_t seed, double shake = 1) {
    ar::VirtualCamera::Options o;
    o.seed = seed;
    o.shake = shake;
    o.path = [](int) { return ar::synth::PlanePose{6, -4, 2, {0, 0, 330}}; };
    return std::make_unique<ar::VirtualCamera>(std::vector<ar::VirtualCamera::Picture>{{"page", page, 210}},
                                               o);
}

std::unique_ptr<ar::VirtualCamera> empty_table() {
    ar::VirtualCamera::Options o;
    o.path = [](int) { return ar::synth::PlanePose{0, 0, 0, {3000, 0, 330}}; };
    return std::make_unique<ar::VirtualCamera>(
        std::vector<ar::VirtualCamera::Picture>{
            {"x", cv::Mat(64, 64, CV_8UC3, cv::Scalar(128, 128, 128)), 40}},
        o);
}

class Session {
public:
    Session(const Args& a, ar::Threading threading, int smoothing, std::unique_ptr<ar::CameraSource> first,
            bool draw = true) {
        auto holder = std::make_shared<std::unique_ptr<ar::CameraSource>>(std::move(first));
        camera::camera_setup().make_source = [holder] { return std::move(*holder); };
        camera::camera_setup().threading = threading;
        camera::camera_setup().smoothingFrames = smoothing;
        VC::SELECTED_BOOK = std::make_shared<books>();
        VC::SELECTED_UNITS = std::make_shared<units>();
        std::unique_ptr<engine::Backend> backend;
        if (draw) {
            engine::sdl::Options o;
            backend = engine::sdl::make_offscreen_backend(o);
        } else {
            backend = engine::make_null_backend(engine::Trace::Off, engine::decode_image);
        }
        engine = std::make_unique<engine::Engine>(clock, std::move(backend), a.build / "package/screens");
        app::register_screens(*engine);
    }
    ~Session() { engine.reset(); }
    cameraManager& screen() {
        return *static_cast<cameraManager*>(engine->screen("CameraScene")->controller());
    }
    std::string header() { return engine->screen("CameraScene")->find("txtUnitKv")->label->text; }
    // The p99 frame time in ms of `frames` frames after `warmup` frames.
    double p99(int warmup, int frames) {
        for (int i = 0; i < warmup; ++i)
            frame();
        std::vector<double> times;
        for (int i = 0; i < frames; ++i)
            times.push_back(frame());
        return percentile(times, 0.99);
    }
    // One frame at about 60 a second of real time; returns its work in ms.
    double frame() {
        auto t = Clock::now();
        clock.advance(1.0 / 60);
        engine->step();
        double ms = ms_since(t);
        std::this_thread::sleep_until(t + std::chrono::microseconds(16667));
        return ms;
    }
    engine::ManualClock clock;
    std::unique_ptr<engine::Engine> engine;
};

cv::Mat page_picture(const Args& a, int n) {
    cv::Mat page =
        cv::imread((a.build / "sample/source/pages" / ("page_" + std::to_string(n) + ".png")).string());
    cv::resize(page, page, {}, 0.25, 0.25, cv::INTER_AREA);  // ample for a 640 x 480 view
    return page;
}

// Opening the camera screen on a video file to its first camera frame shown, the capture module
// loaded on the way as the app loads it; reference: the same file opened and its first frame
// read by the source alone, the module already loaded.
struct ToFirstFrame {
    double ms = 0;
    double ref_ms = 0;
};

ToFirstFrame camera_to_first_frame(const Args& a, const fs::path& video) {
    ToFirstFrame out;
    {
        Session s(a, ar::Threading::Worker, kSmoothing, std::make_unique<ar::VideoSource>(video));
        auto t = Clock::now();
        s.engine->open_screen("CameraScene");
        engine::Element* view = nullptr;
        for (int i = 0; i < 600; ++i) {
            s.frame();
            auto* screen = s.engine->screen("CameraScene");
            view = screen ? screen->find("cameraView") : nullptr;
            if (view && view->picture && view->picture->buffer) {
                break;
            }
        }
        out.ms = view && view->picture && view->picture->buffer ? ms_since(t) : NAN;
    }
    auto t = Clock::now();
    ar::VideoSource source(video);
    cv::Mat frame;
    out.ref_ms = source.open() && source.read(frame) ? ms_since(t) : NAN;
    return out;
}

struct ToHeader {
    int frames = 0;
    double ms = 0;
    int speaker_frames = 0;  // more, from the header to all the page's speakers
    double speaker_ms = 0;
    int ref_frames = 0;
    double ref_ms = 0;
};

ToHeader page_to_header(const Args& a, const cv::Mat& page, const std::string& header) {
    ToHeader out;
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, "-1");
    {
        Session s(a, ar::Threading::Worker, kSmoothing, empty_table(), false);
        s.engine->open_screen("CameraScene");
        for (int i = 0; i < 90; ++i)
            s.frame();
        s.screen().camera_source()->replace(holding(page, 7));
        auto t = Clock::now();
        while (s.header() != header && out.frames < 600) {
            s.frame();
            ++out.frames;
        }
        out.ms = ms_since(t);
        auto t2 = Clock::now();
        while (s.screen().visible_hotspots().size() < 8 && out.speaker_frames < 600) {
            s.frame();
            ++out.speaker_frames;
        }
        out.speaker_ms = ms_since(t2);
    }
    // The AR engine alone on the same frames: all page sets in its index, one frame after another.
    std::vector<ar::TargetPtr> targets;
    for (int k = 1; k <= 3; ++k) {
        auto loaded = ar::load_database(store::root() + "/b1_pages_" + std::to_string(k) + ".xml");
        if (loaded)
            targets.insert(targets.end(), loaded->targets.begin(), loaded->targets.end());
    }
    ar::FrameProcessor processor;
    processor.set_index(std::make_shared<const ar::TargetIndex>(targets));
    auto cam = holding(page, 7);
    cam->open();
    auto t = Clock::now();
    cv::Mat frame;
    while (out.ref_frames < 600 && cam->read(frame)) {
        ++out.ref_frames;
        if (!processor.process(frame).empty())
            break;
    }
    out.ref_ms = ms_since(t);
    return out;
}

// RMS screen px by which the hotspots stray from their places on the page while it is held
// still with hand shake: each hotspot's centre is taken back onto the page through the page's
// true view in that frame, and its spread there is measured in screen px.
struct Jitter {
    double screen_px = NAN, camera_px = NAN;
};
Jitter jitter(const Args& a, const cv::Mat& page, int smoothing) {
    auto owned = holding(page, 11, 1);
    ar::VirtualCamera* cam = owned.get();
    Session s(a, ar::Threading::Inline, smoothing, std::move(owned), false);
    s.engine->open_screen("CameraScene");
    for (int i = 0; i < 150; ++i)
        s.engine->step();
    const cv::Size size(page.cols, page.rows);
    const std::vector<cv::Point2f> page_corners{
        {0, 0}, {float(size.width), 0}, {float(size.width), float(size.height)}, {0, float(size.height)}};
    struct Sample {
        cv::Matx33d H;   // page px -> frame px, true
        cv::Point2d at;  // hotspot centre, frame px
    };
    std::map<std::string, std::vector<Sample>> samples;
    // The screen's own mapping of the camera image.
    const engine::Vec2 o0 = s.screen().frame_to_screen(0, 0), o1 = s.screen().frame_to_screen(1, 1);
    const camera::ViewMapping mapping{o1.x - o0.x, o0.x, o0.y};
    for (int i = 0; i < 300; ++i) {
        s.clock.advance(1.0 / 60);
        s.engine->step();
        const auto& truth = cam->truth().front();
        cv::Matx33d H = cv::getPerspectiveTransform(
            page_corners, std::vector<cv::Point2f>(truth.corners.begin(), truth.corners.end()));
        for (auto& h : s.screen().visible_hotspots()) {
            double x = (h.rect.x + h.rect.w / 2 - mapping.offset_x) / mapping.scale;
            double y = (h.rect.y + h.rect.h / 2 - mapping.offset_y) / mapping.scale;
            samples[h.target].push_back({H, {x, y}});
        }
    }
    auto apply = [](const cv::Matx33d& H, cv::Point2d p) {
        cv::Vec3d v = H * cv::Vec3d(p.x, p.y, 1);
        return cv::Point2d(v[0] / v[2], v[1] / v[2]);
    };
    double sum = 0;
    std::size_t n = 0;
    for (auto& [name, list] : samples) {
        if (list.size() < 100)
            continue;
        cv::Point2d mean(0, 0);
        for (auto& smp : list)
            mean += apply(smp.H.inv(), smp.at) * (1.0 / double(list.size()));
        for (auto& smp : list) {
            cv::Point2d e = (smp.at - apply(smp.H, mean)) * mapping.scale;
            sum += e.dot(e);
            ++n;
        }
    }
    if (!n)
        return {};
    const double rms = std::sqrt(sum / double(n));
    return {rms, rms / mapping.scale};
}

struct Frames {
    double p99 = 0, ref_p99 = 0, tap_ms = 0, ref_tap_ms = 0, drawn_p99 = 0;
    std::size_t hotspots = 0;
};

Frames frames_and_tap(const Args& a, const cv::Mat& page) {
    Frames out;
    {
        Session s(a, ar::Threading::Worker, kSmoothing, holding(page, 3), false);
        s.engine->open_screen("CameraScene");
        out.p99 = s.p99(120, 600);
        auto shown = s.screen().visible_hotspots();
        out.hotspots = shown.size();
        if (!shown.empty()) {
            auto& device = static_cast<engine::RecordingAudio&>(s.engine->audio().device());
            engine::Rect r = shown.front().rect;
            auto t = Clock::now();
            s.engine->post_input(engine::InputEvent::tap({r.x + r.w / 2, r.y + r.h / 2}));
            while (device.started.empty() && ms_since(t) < 2000)
                s.frame();
            out.tap_ms = ms_since(t);
            auto t2 = Clock::now();
            engine::load_clip(shown.front().audioPath);
            out.ref_tap_ms = ms_since(t2);
        }
    }
    {
        Session s(a, ar::Threading::Worker, kSmoothing, empty_table(), false);
        s.engine->open_screen("AboutScene");
        out.ref_p99 = s.p99(60, 600);
    }
    {
        // Drawn as well, on the software renderer of the offscreen backend.
        Session s(a, ar::Threading::Worker, kSmoothing, holding(page, 3), true);
        s.engine->open_screen("CameraScene");
        out.drawn_p99 = s.p99(60, 300);
    }
    return out;
}

// The sample's print layout (tools/content/sample_main.cpp): an A4 page at 300 dpi, two columns
// and four rows of 560 px word pictures below a 450 px title; `scale` of the page picture used.
cv::Rect2d printed_place(int word, double scale) {
    const double cell_w = 2480 / 2.0, cell_h = (3508 - 450 - 80) / 4.0;
    const int col = word % 2, row = word / 2;
    return {(col * cell_w + cell_w / 2 - 280) * scale, (450 + row * cell_h) * scale, 560 * scale,
            560 * scale};
}

// The hand-held path over pages 1 and 2 lying on a table, a stretch of table between them
// (centres at x = -520 and +520 mm), so that one page is in view at a time. After the first
// 900 frames the hand jerks the camera over page 2 (steps of 40-110 mm in 6 frames, then a
// hold: motion blur of 5-15 px) and at last swings it off the page, the page out of the frame,
// and back in 40 frames.
constexpr int kHandHeldFrames = 900, kJerkFrom = 900, kJerks = 12, kJerkEvery = 30, kJerkLength = 6;
constexpr int kQuickSwingFrom = kJerkFrom + kJerks * kJerkEvery, kQuickSwingHalf = 20;
constexpr int kBlurThroughFrames = kQuickSwingFrom + 2 * kQuickSwingHalf + 40;

// The frames at which a swing that leaves a page ends back on the same page, or a jerk over it.
std::vector<int> swing_ends() {
    std::vector<int> ends{390};
    for (int j = 0; j < kJerks; ++j)
        ends.push_back(kJerkFrom + j * kJerkEvery + kJerkLength);
    ends.push_back(kQuickSwingFrom + 2 * kQuickSwingHalf);
    return ends;
}

// The camera's offset (mm) from page 2's middle in the jerking stretch.
cv::Point2d jerk_offset(int f) {
    static const cv::Point2d at[kJerks + 1] = {{0, 0},    {60, -30}, {-30, 20}, {50, 40}, {-50, -20},
                                               {30, 0},   {-60, 30}, {0, -40},  {45, 10}, {-40, 35},
                                               {55, -25}, {-20, 0},  {0, 0}};
    const int j = std::min((f - kJerkFrom) / kJerkEvery, kJerks - 1), into = (f - kJerkFrom) % kJerkEvery;
    const double t = std::min(1.0, double(into) / kJerkLength), ease = 0.5 - 0.5 * std::cos(t * M_PI);
    return at[j] + (at[j + 1] - at[j]) * ease;
}

ar::synth::PlanePose hand_held(int f, cv::Size size) {
    const double height_mm = 297;  // of a page as laid on the table
    auto fill_at = [&](double share) { return height_mm * size.width / (size.height * share); };
    double x = -520, y = 0;  // the camera's point on the table: page 1
    if (f >= 270 && f < 330)
        x += 420 * std::sin((f - 270) / 60.0 * M_PI / 2);  // swing off the page...
    else if (f >= 330 && f < 390)
        x += 420 * std::cos((f - 330) / 60.0 * M_PI / 2);  // ...and back
    else if (f >= 510 && f < 600)
        x += 1040 * (0.5 - 0.5 * std::cos((f - 510) / 90.0 * M_PI));  // one page out, the other in
    else if (f >= 600)
        x = 520;
    if (f >= kJerkFrom && f < kQuickSwingFrom) {
        const cv::Point2d o = jerk_offset(f);
        x += o.x, y += o.y;
    } else if (f >= kQuickSwingFrom && f < kQuickSwingFrom + 2 * kQuickSwingHalf) {
        const double t = double(f - kQuickSwingFrom) / (2 * kQuickSwingHalf);
        x += 800 * (0.5 - 0.5 * std::cos(t * 2 * M_PI));  // away from page 1: only table in view
    }
    const double share = 0.6 + 0.2 * std::sin(f * 0.021);  // 40-80 % of the frame's height
    ar::synth::PlanePose p;
    p.rx = 22 * std::sin(f * 0.037) + 8 * std::sin(f * 0.011);  // up to 30 degrees of tilt
    p.ry = 14 * std::sin(f * 0.029 + 1);
    p.rz = 10 * std::sin(f * 0.017);
    p.position = {-x + 12 * std::sin(f * 0.053), y + 10 * std::sin(f * 0.041), fill_at(share)};
    return p;
}

struct HandHeld {
    int frames = 0, all_shown = 0, with_words = 0;
    double worst_word = 1;
    std::string worst_name;
    int header_frames = 0, header_right = 0, header_wrong = 0;
    std::vector<double> errors;    // camera px
    std::vector<int> to_speakers;  // frames, per page recognised
    int taps = 0, taps_right = 0;
    // Blur-through, over the whole video: frames with 5-15 px of motion blur and a word of the
    // page in view fully shown, those in which every such word's speaker is on the word, the
    // speakers' centre errors there, and frames from each swing's end to all speakers back.
    int blur_frames = 0, blur_on_words = 0;
    int view_frames = 0, view_on_words = 0;  // the same in every frame, blurred or not
    std::vector<double> blur_errors;
    std::vector<int> swing_back;
    std::vector<int> view_back;  // frames from a page's middle back in view to all its speakers
};

HandHeld run_hand_held(const Args& a, cv::Size size, bool still) {
    const double scale = 0.25;
    std::vector<cv::Mat> pages{page_picture(a, 1), page_picture(a, 2)};
    std::map<int, std::vector<std::pair<std::string, std::string>>> words;  // unit -> (target, sound)
    {
        DataService ds(VC::DATABASE_AR);
        for (auto& w : ds.GetWordsByBook(*ds.getBookExist("1").front()))
            words[std::stoi(*w->unitsId)].push_back({*w->target, fs::path(*w->sound).filename().string()});
    }
    ar::VirtualCamera::Options o;
    o.size = size;
    o.seed = 5;
    o.noise = 3;
    o.blur = 1;
    o.lighting = true;
    o.path = [size, still](int f) { return hand_held(still ? 0 : f, size); };
    auto owned = std::make_unique<ar::VirtualCamera>(
        std::vector<ar::VirtualCamera::Picture>{{"page1", pages[0], 210},
                                                {"table", ar::synth::background({500, 300}, 9), 500},
                                                {"page2", pages[1], 210}},
        o);
    ar::VirtualCamera* cam = owned.get();
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, "-1");
    Session s(a, ar::Threading::Inline, kSmoothing, std::move(owned), false);
    s.engine->open_screen("CameraScene");
    s.engine->step();
    auto& screen = s.screen();
    std::map<std::string, int> shown_count, visible_count;
    HandHeld out;
    std::vector<std::string> headers;
    {
        DataService ds(VC::DATABASE_AR);
        for (int u = 1; u <= 2; ++u) {
            auto unit = ds.getUnitExist(std::to_string(u), "1").front();
            headers.push_back(*unit->num + ". " + *unit->kv_name);
        }
    }
    int page_found_at[2] = {-1, -1}, in_view_since[2] = {-1, -1}, last_found[2] = {-1000, -1000},
        word_shown_at[2] = {-1, -1};
    bool speakers_done[2] = {false, false};
    const std::vector<int> ends = swing_ends();
    int swing_end = -1;  // the last swing's end while its page's speakers are not all back
    bool seen_before[2] = {false, false};
    int back_in_view_at[2] = {-1, -1};  // a page come back into view, its speakers not all back
    const int frames = still ? kHandHeldFrames : kBlurThroughFrames;
    for (int f = 0; f < frames; ++f) {
        s.clock.advance(1.0 / 30);
        s.engine->step();
        if (f < kHandHeldFrames)
            ++out.frames;
        if (std::find(ends.begin(), ends.end(), f) != ends.end())
            swing_end = f;
        const double blur = cam->blur_px();
        const bool blurred = blur >= 5 && blur <= 15;
        // Screen <-> camera px.
        const engine::Vec2 o0 = screen.frame_to_screen(0, 0), o1 = screen.frame_to_screen(1, 1);
        const double k = o1.x - o0.x;
        const engine::Rect view = s.engine->screen("CameraScene")->find("cameraView")->screen_rect();
        const cv::Rect2d shown_px((view.x - o0.x) / k, (view.y - o0.y) / k, view.w / k, view.h / k);
        const cv::Rect2d frame_px = shown_px & cv::Rect2d(0, 0, size.width, size.height);
        const auto spots = screen.visible_hotspots();
        bool every = true;
        int fully = 0;
        for (int p = 0; p < 2; ++p) {
            const auto& truth = cam->truth()[std::size_t(2 * p)].corners;
            const cv::Matx33d H = cv::getPerspectiveTransform(
                std::vector<cv::Point2f>{
                    {0, 0},
                    {float(pages[std::size_t(p)].cols), 0},
                    {float(pages[std::size_t(p)].cols), float(pages[std::size_t(p)].rows)},
                    {0, float(pages[std::size_t(p)].rows)}},
                std::vector<cv::Point2f>(truth.begin(), truth.end()));
            auto to_frame = [&](double x, double y) {
                cv::Vec3d v = H * cv::Vec3d(x, y, 1);
                return cv::Point2d(v[0] / v[2], v[1] / v[2]);
            };
            const cv::Point2d page_centre =
                to_frame(pages[std::size_t(p)].cols / 2.0, pages[std::size_t(p)].rows / 2.0);
            const bool page_in_view = frame_px.contains(page_centre);
            if (page_in_view && in_view_since[p] < 0) {
                in_view_since[p] = f;
                if (seen_before[p])
                    back_in_view_at[p] = f;
                seen_before[p] = true;
            }
            if (!page_in_view)
                in_view_since[p] = -1;
            bool page_found = false;
            for (const auto& t : screen.camera_tracker()->target_elements())
                if (t->target_name().find("_u" + std::to_string(p + 1)) != std::string::npos &&
                    t->target_name().rfind("b1-page", 0) == 0 && ar::is_found(t->status()))
                    page_found = true;
            // A page recognised again after a second without it starts a new count.
            if (page_found && (page_found_at[p] < 0 || f - last_found[p] > 30))
                page_found_at[p] = f, speakers_done[p] = false;
            if (page_found)
                last_found[p] = f;
            bool all_of_page = true, on_words = true;
            int page_fully = 0;
            const auto& list = words[p + 1];
            for (std::size_t w = 0; w < list.size(); ++w) {
                const cv::Rect2d at = printed_place(int(w), scale);
                bool fully_in = true;
                for (auto c : {to_frame(at.x, at.y), to_frame(at.br().x, at.y),
                               to_frame(at.br().x, at.br().y), to_frame(at.x, at.br().y)})
                    fully_in = fully_in && frame_px.contains(c);
                if (!fully_in)
                    continue;
                ++page_fully;
                const cv::Point2d truth_centre = to_frame(at.x + at.width / 2, at.y + at.height / 2);
                const auto spot = std::find_if(spots.begin(), spots.end(),
                                               [&](auto& h) { return h.target == list[w].first; });
                const bool counted = f < kHandHeldFrames;  // the hand-held figures
                visible_count[list[w].first] += counted;
                if (spot == spots.end()) {
                    every = all_of_page = on_words = false;
                    continue;
                }
                shown_count[list[w].first] += counted;
                const cv::Point2d c((spot->rect.x + spot->rect.w / 2 - o0.x) / k,
                                    (spot->rect.y + spot->rect.h / 2 - o0.y) / k);
                if (counted)
                    out.errors.push_back(cv::norm(c - truth_centre));
                if (blurred)
                    out.blur_errors.push_back(cv::norm(c - truth_centre));
                const std::vector<cv::Point2f> word_quad{to_frame(at.x, at.y), to_frame(at.br().x, at.y),
                                                         to_frame(at.br().x, at.br().y),
                                                         to_frame(at.x, at.br().y)};
                on_words = on_words && cv::pointPolygonTest(word_quad, cv::Point2f(c), false) >= 0;
                // Scripted taps: every 45 frames, at the true centre of the page's first shown word.
                if (counted && f % 45 == 0 && w == std::size_t(f / 45 % 8)) {
                    const auto before = s.engine->audio().played().size();
                    const engine::Vec2 at_screen = screen.frame_to_screen(truth_centre.x, truth_centre.y);
                    screen.tap_at(at_screen);
                    ++out.taps;
                    // The clip is read off the main thread: the player is polled, not whole frames
                    // run, so the camera waits.
                    testkit::pump_until([&] { return s.engine->audio().played().size() != before; },
                                        [&] { s.engine->audio().poll(); }, {.max_steps = 200});
                    const auto& played = s.engine->audio().played();
                    if (played.size() > before && played.back().ends_with("/" + list[w].second))
                        ++out.taps_right;
                }
            }
            fully += page_fully;
            if (page_in_view && page_fully > 0) {
                ++out.view_frames;
                out.view_on_words += on_words;
                if (blurred) {
                    ++out.blur_frames;
                    out.blur_on_words += on_words;
                }
                if (back_in_view_at[p] >= 0 && on_words) {
                    out.view_back.push_back(f - back_in_view_at[p]);
                    back_in_view_at[p] = -1;
                }
                if (swing_end >= 0 && on_words && f >= swing_end) {
                    out.swing_back.push_back(f - swing_end);
                    swing_end = -1;
                }
            }
            if (f >= kHandHeldFrames)
                continue;
            // Counted from the first frame the page is recognised with a word of it on the screen
            // (the recogniser sees the whole frame, the screen its middle).
            if (page_found_at[p] >= 0 && !speakers_done[p] && page_fully > 0) {
                if (word_shown_at[p] < page_found_at[p])
                    word_shown_at[p] = f;
                if (all_of_page && screen.selected_unit().id == std::to_string(p + 1)) {
                    speakers_done[p] = true;
                    out.to_speakers.push_back(f - word_shown_at[p]);
                }
            }
            // The header, once the page has been in view for a second: right when it names the
            // page's unit, wrong when it names the other page's.
            if (page_in_view && f - in_view_since[p] >= 30) {
                ++out.header_frames;
                out.header_right += s.header() == headers[std::size_t(p)];
                out.header_wrong += s.header() == headers[std::size_t(1 - p)];
            }
        }

        if (std::getenv("KAVUNI_BENCH_TRACE") && (f % 30 == 0 || f >= kQuickSwingFrom))
            std::fprintf(stderr, "%d %dx%d header=%s spots=%zu fully=%d every=%d blur=%.1f in_view=%d\n", f,
                         size.width, size.height, s.header().c_str(), spots.size(), fully, int(every), blur,
                         int(cam->truth()[2].in_view));
        if (fully > 0 && f < kHandHeldFrames) {
            ++out.with_words;
            out.all_shown += every;
        }
    }
    for (auto& [name, n] : visible_count) {
        const double share = double(shown_count[name]) / n;
        if (share < out.worst_word)
            out.worst_word = share, out.worst_name = name;
    }
    return out;
}

void print_hand_held(const HandHeld& h, const HandHeld& ref, cv::Size size) {
    auto pct = [](int a, int b) { return b ? 100.0 * a / b : NAN; };
    auto median = [](std::vector<double> v) { return percentile(std::move(v), 0.5); };
    std::string to_speakers;
    for (int n : h.to_speakers)
        to_speakers += (to_speakers.empty() ? "" : ", ") + std::to_string(n);
    std::printf("hand-held %dx%d (%d frames; reference: held still)\n", size.width, size.height, h.frames);
    std::printf(
        "  every shown word has its speaker %6.1f %% of %d frames (goal >= 97)   reference %6.1f %%\n",
        pct(h.all_shown, h.with_words), h.with_words, pct(ref.all_shown, ref.with_words));
    std::printf("  worst single word                %6.1f %% (%s, goal >= 90)   reference %6.1f %%\n",
                100 * h.worst_word, h.worst_name.c_str(), 100 * ref.worst_word);
    std::printf("  header right                     %6.1f %% of %d frames (goal >= 99), wrong %d (goal 0)\n",
                pct(h.header_right, h.header_frames), h.header_frames, h.header_wrong);
    std::printf(
        "  speaker centre error             median %5.2f px, p90 %5.2f px (goal <= 3 and <= 6 at 640x480)"
        "   reference median %5.2f px   ratio %.2f\n",
        median(h.errors), percentile(h.errors, 0.9), median(ref.errors),
        median(ref.errors) > 0 ? median(h.errors) / median(ref.errors) : NAN);
    std::printf("  page recognised to all speakers  %s frames, each time (goal <= 3; with the unit switch)\n",
                to_speakers.c_str());
    std::printf("  taps at word centres that play   %d of %d (goal all)\n", h.taps_right, h.taps);
    std::string back;
    int worst_back = 0;
    for (int n : h.swing_back) {
        back += (back.empty() ? "" : ", ") + std::to_string(n);
        worst_back = std::max(worst_back, n);
    }
    std::printf("blur-through %dx%d (%d frames, the last %d jerking and swinging over page 2)\n", size.width,
                size.height, kBlurThroughFrames, kBlurThroughFrames - kHandHeldFrames);
    std::printf(
        "  speakers on their words, 5-15 px blur %6.1f %% of %d frames (goal >= 90)   reference (held still) "
        "%6.1f %% of %d\n",
        pct(h.blur_on_words, h.blur_frames), h.blur_frames, pct(ref.view_on_words, ref.view_frames),
        ref.view_frames);
    std::printf("  speakers on their words, every frame  %6.1f %% of %d frames\n",
                pct(h.view_on_words, h.view_frames), h.view_frames);
    std::printf(
        "  speaker centre error, 5-15 px blur    median %5.2f px, p90 %5.2f px (goal p90 <= 8)   reference "
        "p90 %5.2f px   ratio %.2f\n",
        median(h.blur_errors), percentile(h.blur_errors, 0.9), percentile(ref.errors, 0.9),
        percentile(ref.errors, 0.9) > 0 ? percentile(h.blur_errors, 0.9) / percentile(ref.errors, 0.9) : NAN);
    std::printf(
        "  swing's end to all speakers back      %s frames, worst %d (goal <= 3; %zu of %zu swings)\n",
        back.c_str(), worst_back, h.swing_back.size(), swing_ends().size());
    std::string in_view;
    for (int n : h.view_back)
        in_view += (in_view.empty() ? "" : ", ") + std::to_string(n);
    std::printf(
        "  page's middle back in view to all speakers back  %s frames (the swings that left the page)\n",
        in_view.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--build")
            a.build = argv[i + 1];
        else if (k == "--work")
            a.work = argv[i + 1];
        else if (k == "--video")
            a.video = argv[i + 1];
    }
    if (a.work.empty()) {
        std::cerr << "usage: kavuni-bench-camera --work DIR [--build DIR]\n";
        return 2;
    }
    engine::log::set_stderr(false);
    fs::path data = a.work / "data";
    fs::create_directories(data);
    engine::paths() = {data, a.build / "package"};
    engine::install_settings(engine::Settings(data / "settings.json"));
    install_sample(a.build / "sample/content", data);

    // First, while the capture module is not loaded yet.
    if (!a.video.empty()) {
        auto o = camera_to_first_frame(a, a.video);
        std::printf(
            "camera to frame     %7.1f ms (goal <= 300)   reference (the video source alone) %7.1f ms   "
            "ratio "
            "%.2f\n",
            o.ms, o.ref_ms, o.ms / o.ref_ms);
    }
    cv::Mat page2 = page_picture(a, 2);
    std::string header2;
    {
        DataService ds(VC::DATABASE_AR);
        auto u = ds.getUnitExist("2", "1").front();
        header2 = *u->num + ". " + *u->kv_name;
    }
    for (cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        auto ref = run_hand_held(a, size, true);
        print_hand_held(run_hand_held(a, size, false), ref, size);
    }
    if (argc > 1 && std::string(argv[argc - 1]) == "--hand-held-only")
        return 0;
    // Links found while the hand-held runs showed unit 2 are dropped: this is the unit's first
    // switch in the process, with only what the screen worked out ahead when it opened (the page
    // comes 90 frames later). Then once more, for a unit seen before.
    ar::finish_background_jobs();  // the closed sessions' index builds, which would fill them again
    ar::links::forget();
    auto h = page_to_header(a, page2, header2);
    auto again = page_to_header(a, page2, header2);
    std::printf(
        "page to header      %3d frames %7.1f ms   reference (AR engine alone) %3d frames %7.1f ms   ratio "
        "%.2f\n",
        h.frames, h.ms, h.ref_frames, h.ref_ms, h.ref_ms > 0 ? h.ms / h.ref_ms : NAN);
    std::printf("header to speakers  %3d frames %7.1f ms   (all 8, the unit's words loaded and indexed)\n",
                h.speaker_frames, h.speaker_ms);
    std::printf("  the same again     %3d frames %7.1f ms   (a unit seen before: its links are known)\n",
                again.speaker_frames, again.speaker_ms);
    Jitter ours = jitter(a, page2, kSmoothing), two = jitter(a, page2, 2);
    std::printf(
        "hotspot jitter      %7.2f px RMS on screen, %.2f camera px (goal <= 1)   reference (two-frame "
        "smoothing) %7.2f px   ratio %.2f\n",
        ours.screen_px, ours.camera_px, two.screen_px, ours.screen_px / two.screen_px);
    auto f = frames_and_tap(a, page2);
    std::printf(
        "frame time p99      %7.2f ms (goal <= 20, %zu hotspots shown)   reference (library screen) %7.2f ms "
        "  ratio %.2f\n",
        f.p99, f.hotspots, f.ref_p99, f.ref_p99 > 0 ? f.p99 / f.ref_p99 : NAN);
    std::printf("frame time p99 drawn %6.2f ms (offscreen software renderer)\n", f.drawn_p99);
    std::printf(
        "tap to sound        %7.2f ms (goal <= 50)   reference (read and decode the clip) %7.2f ms   ratio "
        "%.2f\n",
        f.tap_ms, f.ref_tap_ms, f.ref_tap_ms > 0 ? f.tap_ms / f.ref_tap_ms : NAN);
    return 0;
}
