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
#include "ar/processor.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/sdl/backends.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"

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
            o.fonts_dir = a.build / "package/fonts";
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
    int ref_frames = 0;
    double ref_ms = 0;
};

ToHeader page_to_header(const Args& a, const cv::Mat& page, const std::string& header) {
    ToHeader out;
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
    }
    // The AR engine alone on the same frames: all page sets in its index, one frame after another.
    std::vector<ar::TargetPtr> targets;
    for (int k = 1; k <= 3; ++k) {
        auto loaded = ar::load_database(store::root() + "/b1_pages_" + std::to_string(k) + ".xml");
        if (loaded.database)
            targets.insert(targets.end(), loaded.database->targets.begin(), loaded.database->targets.end());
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
double jitter(const Args& a, const cv::Mat& page, int smoothing) {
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
    engine::Rect view = s.engine->screen("CameraScene")->find("cameraView")->screen_rect();
    auto mapping = camera::ViewMapping::fit(640, 480, view);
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
    return n ? std::sqrt(sum / double(n)) : NAN;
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
    auto h = page_to_header(a, page2, header2);
    std::printf(
        "page to header      %3d frames %7.1f ms   reference (AR engine alone) %3d frames %7.1f ms   ratio "
        "%.2f\n",
        h.frames, h.ms, h.ref_frames, h.ref_ms, h.ref_ms > 0 ? h.ms / h.ref_ms : NAN);
    double ours = jitter(a, page2, kSmoothing), two = jitter(a, page2, 2);
    std::printf(
        "hotspot jitter      %7.2f px RMS (goal <= 1)   reference (two-frame smoothing) %7.2f px   ratio "
        "%.2f\n",
        ours, two, ours / two);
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
