/*
 * Delivers BGR frames one at a time from a webcam, a video file, a folder of pictures or a
 * synthetic scene, and builds one of these sources from a text spec. The video and folder sources
 * ask a FramePacer before each frame: it sleeps on the shared clock when the reader is early and
 * tells it how many frames to drop when it is late. The file, folder and webcam sources must be
 * opened before they are read. A false from read() means that the source has ended or stopped.
 */
#include "ar/camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "ar/log.h"
#include "ar/picture_file.h"

namespace fs = std::filesystem;

namespace ar {

namespace {

class SteadyClock final : public SourceClock {
public:
    // Steady time does not jump when the system's time is set, and the pacer uses only
    // differences, so the epoch does not matter.
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep_until(double t) override {
        const double wait = t - now();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
};

// A frame rate a file reports that no camera has is a missing one.
double usable_fps(double fps) {
    // A zero rate or a NaN fails the range test too, so the pacer never divides by zero.
    return fps >= 1 && fps <= 240 ? fps : kFolderFps;
}

}  // namespace

// One clock shared by everyone who asks, made on the first call.
std::shared_ptr<SourceClock> steady_source_clock() {
    static auto clock = std::make_shared<SteadyClock>();
    return clock;
}

FramePacer::FramePacer(double fps, Pacing pacing, std::shared_ptr<SourceClock> clock)
    : m_fps(usable_fps(fps)), m_pacing(pacing), m_clock(std::move(clock)) {}

// Returns how many frames to drop before reading, 0 when the next one is to be shown. At 10 fps
// with the start at 0 s, asking for frame 3 at 0.52 s gives floor(5.2) - 3 = 2: frames 3 and 4 are
// dropped and 5 is read.
int FramePacer::frames_to_skip(long next_index) {
    if (m_pacing == Pacing::EveryFrame)
        return 0;
    const double now = m_clock->now();
    if (!m_started) {
        m_started = true;
        // The start is dated back so that the first frame asked for is due right now, whatever its
        // index: opening delays cost no frames.
        m_start = now - next_index / m_fps;
        return 0;
    }
    // From here `now` is at or past the due time or we sleep. The small term added before the
    // floor below keeps a product that rounds to just under a whole number from counting one frame
    // too few.
    const double due_at = m_start + next_index / m_fps;
    if (now < due_at) {
        m_clock->sleep_until(due_at);
        return 0;
    }
    // The frame showing now is the latest whose time has come.
    return int(std::floor((now - m_start) * m_fps + 1e-9)) - int(next_index);
}

// ---- webcam

namespace {
// A pixel format's four-letter code as V4L2 and the capture module number it; written here so
// that the program links nothing of video I/O itself.
constexpr int four_cc(char a, char b, char c, char d) {
    // The first letter goes in the lowest byte: MJPG becomes 0x47504A4D. The masks keep a negative
    // char from spreading its sign over the other bytes.
    return (a & 0xff) | (b & 0xff) << 8 | (c & 0xff) << 16 | (d & 0xff) << 24;
}
}  // namespace

WebcamSource::WebcamSource(std::string device, cv::Size size) : m_device(std::move(device)), m_size(size) {}

bool WebcamSource::open_device() {
    // Digits only are a device index, anything else a path. parse_camera_spec passes at most three
    // digits, so the conversion to int fits.
    const bool numeric = !m_device.empty() && std::all_of(m_device.begin(), m_device.end(), ::isdigit);
    bool ok = false;
    // The format is asked for before the size: V4L2 drivers list sizes per format.
    for (int fourcc : {four_cc('M', 'J', 'P', 'G'), four_cc('Y', 'U', 'Y', 'V')}) {
        // Each format starts from a freshly opened device. If neither format is accepted, the
        // device stays open with what the driver chose, and that still counts as success.
        ok = numeric ? m_capture.open(std::stoi(m_device), cv::CAP_V4L2)
                     : m_capture.open(m_device, cv::CAP_V4L2);
        if (!ok)
            break;
        m_capture.set(cv::CAP_PROP_FOURCC, fourcc);
        m_capture.set(cv::CAP_PROP_FRAME_WIDTH, m_size.width);
        m_capture.set(cv::CAP_PROP_FRAME_HEIGHT, m_size.height);
        // A short queue, so that a slow reader gets a recent frame rather than a backlog.
        m_capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
        // A driver may put another format in place of the one requested, so the format is read
        // back rather than trusting set().
        if (int(m_capture.get(cv::CAP_PROP_FOURCC)) == fourcc)
            break;
    }
    if (!ok) {
        log("camera: cannot open webcam " + m_device);
        return false;
    }
    const int got = int(m_capture.get(cv::CAP_PROP_FOURCC));
    // Undoes four_cc(), lowest byte first, with a closing zero to make it a string.
    const char format[5] = {char(got & 0xff), char((got >> 8) & 0xff), char((got >> 16) & 0xff),
                            char((got >> 24) & 0xff), 0};
    log("camera: webcam " + m_device + " gives " +
        std::to_string(int(m_capture.get(cv::CAP_PROP_FRAME_WIDTH))) + "x" +
        std::to_string(int(m_capture.get(cv::CAP_PROP_FRAME_HEIGHT))) + " " + format + " at " +
        std::to_string(int(std::lround(m_capture.get(cv::CAP_PROP_FPS)))) + " fps (asked for " +
        std::to_string(m_size.width) + "x" + std::to_string(m_size.height) + " MJPG)");
    return true;
}

bool WebcamSource::open() {
    // Allows read() one reopen for each open(). read() itself calls open_device(), which leaves
    // the flag set; going through open() would let a dead webcam be reopened for ever.
    m_reopened = false;
    return open_device();
}

bool WebcamSource::read(cv::Mat& bgr) {
    if (m_capture.isOpened() && m_capture.read(bgr) && !bgr.empty())
        return true;
    // A webcam unplugged and plugged back, or a driver that stalled, comes back after a reopen;
    // one that fails again has stopped.
    if (m_reopened)
        return false;
    m_reopened = true;
    log("camera: webcam " + m_device + " sent no frame, reopening it");
    m_capture.release();
    // The frame after a successful reopen is returned by this same call, so the caller does not
    // notice the gap except as a delay.
    return open_device() && m_capture.read(bgr) && !bgr.empty();
}

bool WebcamSource::set_focus_mode(FocusMode mode) {
    if (!m_capture.isOpened())
        return false;
    // V4L2 reports success only for controls the device has.
    return m_capture.set(cv::CAP_PROP_AUTOFOCUS, mode == FocusMode::ContinuousAuto ? 1 : 0);
}

// ---- video file

VideoSource::VideoSource(fs::path path, AtEnd at_end, Pacing pacing, std::shared_ptr<SourceClock> clock)
    : m_path(std::move(path)), m_at_end(at_end), m_pacing(pacing), m_clock(std::move(clock)) {}

std::string VideoSource::describe() const {
    // The same form that parse_camera_spec() reads, for example "video:a.mp4,loop".
    return "video:" + m_path.string() + (m_at_end == AtEnd::Loop ? ",loop" : "");
}

bool VideoSource::open() {
    // Files go straight to the file decoder: letting OpenCV probe every backend also wakes
    // camera drivers (USB scans) for a plain path.
    std::error_code ec;
    // Released first, so that a failed open leaves the capture closed and read() returns false
    // before it touches the pacer.
    m_capture.release();
    if (!fs::is_regular_file(m_path, ec) || !m_capture.open(m_path.string(), cv::CAP_FFMPEG)) {
        log("camera: cannot open video " + m_path.string());
        return false;
    }
    // The pacer is made here because the rate is known only once the file is open; a new one also
    // starts its timing afresh on restart().
    m_pacer.emplace(m_capture.get(cv::CAP_PROP_FPS), m_pacing, m_clock);
    m_next = 0;
    m_ended = false;
    return true;
}

bool VideoSource::restart() {
    return open();
}

bool VideoSource::read(cv::Mat& bgr) {
    if (m_ended || !m_capture.isOpened())
        return false;
    // The second attempt is for the first frame after going round; a file that gives nothing then
    // ends the source.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Frames a slower reader missed are decoded and dropped, as a webcam's buffer would.
        for (int skip = m_pacer->frames_to_skip(m_next); skip > 0 && m_capture.grab(); --skip)
            ++m_next, ++m_skipped;
        if (m_capture.read(bgr) && !bgr.empty()) {
            ++m_next;
            return true;
        }
        // No frame since the beginning of the file means that another round would give none
        // either.
        if (m_at_end == AtEnd::Stop || m_next == 0)
            break;
        // Round again from the first frame, keeping to the clock.
        m_capture.release();
        if (!m_capture.open(m_path.string(), cv::CAP_FFMPEG))
            break;
        // Measured from the old start, frame 0 would look late by the whole video: after 300
        // frames at 30 fps the pacer would ask to skip 300.
        m_pacer->restart();
        m_next = 0;
    }
    m_ended = true;
    return false;
}

// ---- folder of pictures

FolderSource::FolderSource(fs::path folder, AtEnd at_end, Pacing pacing, std::shared_ptr<SourceClock> clock)
    : m_folder(std::move(folder)), m_at_end(at_end), m_pacer(kFolderFps, pacing, std::move(clock)) {}

std::string FolderSource::describe() const {
    return "folder:" + m_folder.string() + (m_at_end == AtEnd::Loop ? ",loop" : "");
}

bool FolderSource::open() {
    std::error_code ec;
    // Opening again lists the folder anew instead of adding the same files twice.
    m_files.clear();
    // Error codes throughout: a link that loops is no picture, and must not throw out of open().
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec) && (ext == ".png" || ext == ".jpg" || ext == ".jpeg"))
            m_files.push_back(it->path());
    }
    // An error part way through the listing fails the open even if some pictures were found.
    if (ec || m_files.empty()) {
        log("camera: no pictures in " + m_folder.string());
        return false;
    }
    // Directory order is unspecified; sorting fixes the playing order. It compares text, so
    // "10.png" comes before "2.png".
    std::sort(m_files.begin(), m_files.end());
    // A folder of pictures that all fail to read is no camera either: the screen says so
    // instead of staying blank.
    if (std::none_of(m_files.begin(), m_files.end(),
                     [](const auto& f) { return bool(read_picture(f, cv::IMREAD_COLOR)); })) {
        log("camera: no readable pictures in " + m_folder.string());
        return false;
    }
    return restart();
}

bool FolderSource::restart() {
    if (m_files.empty())
        return false;
    m_next = 0;
    m_ended = false;
    m_pacer.restart();
    return true;
}

bool FolderSource::read(cv::Mat& bgr) {
    if (m_ended)
        return false;
    // Bounds the search for a readable picture: with 3 files at most 7 tries, enough to finish the
    // list and go once round it.
    for (std::size_t tried = 0; tried <= 2 * m_files.size(); ++tried) {
        if (m_next >= m_files.size()) {
            // A folder none of whose pictures decodes must not go round for ever.
            if (m_at_end == AtEnd::Stop || !m_decoded)
                break;
            m_next = 0;
            m_pacer.restart();
        }
        // Missed pictures are passed over by index without being decoded. This can go past the
        // end: with 5 files, index 3 and 4 to skip give 7, and the next try stops or goes round to
        // the first picture.
        m_next += std::size_t(std::max(0, m_pacer.frames_to_skip(long(m_next))));
        if (m_next >= m_files.size())
            continue;
        m_current = m_files[m_next++];
        auto picture = read_picture(m_current, cv::IMREAD_COLOR);
        if (picture) {
            bgr = *picture;
            m_decoded = true;
            return true;
        }
        // Clears the caller's image so that an earlier frame is not taken for this one, then the
        // next file is tried.
        bgr = cv::Mat();
        log("camera: " + picture.error());
    }
    m_ended = true;
    return false;
}

namespace {
// Sines of unrelated rates, so that the movement does not soon repeat. It depends on the frame
// number alone; the distance stays 0 here and read() sets it from the layout.
synth::PlanePose default_path(int f) {
    synth::PlanePose p;
    p.rx = 18 * std::sin(0.045 * f);
    p.ry = 22 * std::sin(0.029 * f + 1);
    p.rz = 8 * std::sin(0.021 * f);
    p.position = {25 * std::sin(0.037 * f), 18 * std::sin(0.026 * f), 0};
    return p;
}
}  // namespace

VirtualCamera::VirtualCamera(std::vector<Picture> pictures, Options options)
    : m_pictures(std::move(pictures)), m_options(std::move(options)) {
    m_background = synth::background(m_options.size, m_options.seed);
}

bool VirtualCamera::read(cv::Mat& bgr) {
    // A negative frame count means no end.
    if (m_options.frames >= 0 && m_frame >= m_options.frames)
        return false;
    const int f = m_frame++;
    // Seeded from the frame number, so the same options give the same sequence. The shake carries
    // over from frame to frame, so a frame also depends on those read before it.
    cv::RNG rng(m_options.seed * 1000003 + std::uint64_t(f));
    const Intrinsics camera = intrinsics();

    // The pictures lie in rows with a 20 mm gap, each in a cell as large as the largest one;
    // the default distance shows the whole layout.
    const int n = int(m_pictures.size());
    const int per_row = m_options.per_row > 0 ? std::min(m_options.per_row, n) : n;
    double cell_w = 0, cell_h = 0;
    for (auto& p : m_pictures) {
        cell_w = std::max(cell_w, p.width_mm + 20);
        cell_h = std::max(cell_h, p.width_mm * p.image.rows / p.image.cols + 20);
    }
    // Rounded up: 5 pictures at 2 per row take 3 rows.
    const int rows = (n + per_row - 1) / per_row;
    // The last cell's gap is not part of the row: two pictures 120 mm wide give cells of 140 and a
    // row of 260.
    const double row = per_row * cell_w - 20;
    synth::PlanePose pose;
    if (m_options.path) {
        pose = m_options.path(f);
    } else {
        pose = default_path(f);
        // A width w at distance z spans w * fx / z pixels, so at this base distance the row fills
        // three quarters of the frame's width; the sine moves it 15% nearer and farther.
        pose.position[2] = row * camera.fx / (m_options.size.width * 0.75) * (1 + 0.15 * std::sin(0.017 * f));
    }
    // Hand shake: a slowly wandering offset plus a tremor.
    for (int i = 0; i < 3; ++i)
        m_shake[i] = 0.85 * m_shake[i] + rng.gaussian(0.6 * m_options.shake);
    pose.position += m_shake;
    pose.rx += m_shake[0] * 0.3;
    pose.ry += m_shake[1] * 0.3;

    bgr = m_background.clone();
    m_truth.clear();
    std::vector<cv::Point2f> centres;
    for (int i = 0; i < n; ++i) {
        const Picture& p = m_pictures[std::size_t(i)];
        // Centres the layout on the plane's origin: the two 120 mm pictures above land at -70 and
        // +70 mm.
        cv::Point2d offset(-row / 2 + (i % per_row) * cell_w + (cell_w - 20) / 2,
                           ((i / per_row) - (rows - 1) / 2.0) * cell_h);
        cv::Matx33d H = synth::homography(p.image.size(), p.width_mm, pose, camera, offset);
        Truth t{p.name, synth::corners(p.image.size(), H), false};
        // One corner inside the frame is enough to count as in view.
        cv::Rect2f frame(0, 0, float(m_options.size.width), float(m_options.size.height));
        for (auto& c : t.corners)
            t.in_view = t.in_view || frame.contains(c);
        if (pose.position[2] > 0)
            synth::draw_picture(bgr, p.image, H);
        centres.push_back((t.corners[0] + t.corners[2]) * 0.5f);
        m_truth.push_back(std::move(t));
    }
    synth::Effects e;
    // The first frame has no earlier position to compare with, so it gets no motion blur.
    if (m_last_centre.size() == centres.size() && !centres.empty()) {
        // The first picture's movement stands for the whole frame's: 8 px with `blur` at 1 gives a
        // blur of 4 px along that direction.
        cv::Point2f motion = centres[0] - m_last_centre[0];
        e.blur_px = m_options.blur * cv::norm(motion) * 0.5;
        e.blur_angle = std::atan2(motion.y, motion.x) * 180 / CV_PI;
    }
    m_last_centre = centres;
    m_blur_px = e.blur_px;
    e.noise_sigma = m_options.noise;
    if (m_options.lighting) {
        e.gain = 0.85 + 0.15 * std::sin(0.013 * f);
        e.gradient = 0.2 + 0.1 * std::sin(0.007 * f);
    }
    // Applied last, so that blur, light and noise cover pictures and background alike.
    synth::apply(bgr, e, m_options.seed * 7 + std::uint64_t(f));
    return true;
}

// Gives either a source, not yet opened, or an error text.
ParsedCamera parse_camera_spec(std::string_view spec, Pacing pacing) {
    ParsedCamera out;
    // Only the first colon separates, so a path may contain more of them.
    auto colon = spec.find(':');
    std::string kind(spec.substr(0, colon));
    std::string arg = colon == std::string_view::npos ? "" : std::string(spec.substr(colon + 1));
    AtEnd at_end = AtEnd::Stop;
    constexpr std::string_view kLoop = ",loop";
    // The suffix counts only after a non-empty path; ",loop" alone is taken as the path itself.
    if ((kind == "video" || kind == "folder") && arg.size() > kLoop.size() &&
        arg.compare(arg.size() - kLoop.size(), kLoop.size(), kLoop) == 0) {
        at_end = AtEnd::Loop;
        arg.resize(arg.size() - kLoop.size());
    }
    if (kind == "webcam") {
        // A bare "webcam" or "webcam:" means device 0.
        if (arg.empty())
            arg.assign(1, '0');
        bool numeric = std::all_of(arg.begin(), arg.end(), ::isdigit) && arg.size() < 4;
        if (!numeric && arg.rfind("/dev/", 0) != 0) {
            out.error = "webcam: expected a device number or /dev/ path, got \"" + arg + "\"";
            return out;
        }
        out.source = std::make_unique<WebcamSource>(arg);
    } else if (kind == "video" && !arg.empty()) {
        out.source = std::make_unique<VideoSource>(arg, at_end, pacing);
    } else if (kind == "folder" && !arg.empty()) {
        out.source = std::make_unique<FolderSource>(arg, at_end, pacing);
    } else if (kind == "virtual" && !arg.empty()) {
        std::vector<VirtualCamera::Picture> pictures;
        std::size_t start = 0;
        while (start <= arg.size()) {
            auto comma = arg.find(',', start);
            std::string file =
                arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Past the last comma the start moves beyond the end, which stops the loop. Empty
            // names are skipped, so "a.png,,b.png" gives two pictures.
            start = comma == std::string::npos ? arg.size() + 1 : comma + 1;
            if (file.empty())
                continue;
            auto picture = read_picture(file, cv::IMREAD_UNCHANGED);
            if (!picture) {
                out.error = "virtual: " + picture.error();
                return out;
            }
            pictures.push_back({fs::path(file).stem().string(), *picture, 120});
        }
        // VirtualCamera divides by the number of pictures per row, so an empty list must not reach
        // it.
        if (pictures.empty()) {
            out.error = "virtual: no pictures given";
            return out;
        }
        out.source = std::make_unique<VirtualCamera>(std::move(pictures), VirtualCamera::Options{});
    } else {
        // A known kind with nothing after its colon, such as "video:", ends up here too.
        out.error = "unknown camera \"" + std::string(spec) +
                    "\" (webcam:N, video:PATH[,loop], folder:PATH[,loop], virtual:IMG,...)";
    }
    return out;
}

}  // namespace ar
