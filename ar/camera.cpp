#include "ar/camera.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ar/log.h"
#include "ar/picture_file.h"

namespace fs = std::filesystem;

namespace ar {

WebcamSource::WebcamSource(std::string device, cv::Size size) : m_device(std::move(device)), m_size(size) {}

bool WebcamSource::open() {
    bool numeric = !m_device.empty() && std::all_of(m_device.begin(), m_device.end(), ::isdigit);
    bool ok =
        numeric ? m_capture.open(std::stoi(m_device), cv::CAP_V4L2) : m_capture.open(m_device, cv::CAP_V4L2);
    if (!ok) {
        log("camera: cannot open webcam " + m_device);
        return false;
    }
    m_capture.set(cv::CAP_PROP_FRAME_WIDTH, m_size.width);
    m_capture.set(cv::CAP_PROP_FRAME_HEIGHT, m_size.height);
    m_capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
    return true;
}

bool WebcamSource::read(cv::Mat& bgr) {
    return m_capture.isOpened() && m_capture.read(bgr) && !bgr.empty();
}

bool WebcamSource::set_focus_mode(FocusMode mode) {
    if (!m_capture.isOpened())
        return false;
    // V4L2 reports success only for controls the device has.
    return m_capture.set(cv::CAP_PROP_AUTOFOCUS, mode == FocusMode::ContinuousAuto ? 1 : 0);
}

bool VideoSource::open() {
    // Files go straight to the file decoder: letting OpenCV probe every backend also wakes
    // camera drivers (USB scans) for a plain path.
    std::error_code ec;
    if (!fs::is_regular_file(m_path, ec) || !m_capture.open(m_path.string(), cv::CAP_FFMPEG)) {
        log("camera: cannot open video " + m_path.string());
        return false;
    }
    return true;
}

bool VideoSource::read(cv::Mat& bgr) {
    return m_capture.isOpened() && m_capture.read(bgr) && !bgr.empty();
}

bool FolderSource::open() {
    std::error_code ec;
    m_files.clear();
    for (auto& entry : fs::directory_iterator(m_folder, ec)) {
        auto ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && (ext == ".png" || ext == ".jpg" || ext == ".jpeg"))
            m_files.push_back(entry.path());
    }
    if (ec || m_files.empty()) {
        log("camera: no pictures in " + m_folder.string());
        return false;
    }
    std::sort(m_files.begin(), m_files.end());
    // A folder of pictures that all fail to read is no camera either: the screen says so
    // instead of staying blank. Play starts at the first that reads.
    for (m_next = 0; m_next < m_files.size(); ++m_next) {
        if (read_picture(m_files[m_next], cv::IMREAD_COLOR))
            return true;
    }
    log("camera: no readable pictures in " + m_folder.string());
    return false;
}

bool FolderSource::read(cv::Mat& bgr) {
    while (m_next < m_files.size()) {
        m_current = m_files[m_next++];
        auto picture = read_picture(m_current, cv::IMREAD_COLOR);
        if (picture) {
            bgr = *picture;
            return true;
        }
        bgr = cv::Mat();
        log("camera: " + picture.error());
    }
    return false;
}

namespace {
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
    if (m_options.frames >= 0 && m_frame >= m_options.frames)
        return false;
    const int f = m_frame++;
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
    const int rows = (n + per_row - 1) / per_row;
    const double row = per_row * cell_w - 20;
    synth::PlanePose pose;
    if (m_options.path) {
        pose = m_options.path(f);
    } else {
        pose = default_path(f);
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
        cv::Point2d offset(-row / 2 + (i % per_row) * cell_w + (cell_w - 20) / 2,
                           ((i / per_row) - (rows - 1) / 2.0) * cell_h);
        cv::Matx33d H = synth::homography(p.image.size(), p.width_mm, pose, camera, offset);
        Truth t{p.name, synth::corners(p.image.size(), H), false};
        cv::Rect2f frame(0, 0, float(m_options.size.width), float(m_options.size.height));
        for (auto& c : t.corners)
            t.in_view = t.in_view || frame.contains(c);
        if (pose.position[2] > 0)
            synth::draw_picture(bgr, p.image, H);
        centres.push_back((t.corners[0] + t.corners[2]) * 0.5f);
        m_truth.push_back(std::move(t));
    }
    synth::Effects e;
    if (m_last_centre.size() == centres.size() && !centres.empty()) {
        cv::Point2f motion = centres[0] - m_last_centre[0];
        e.blur_px = m_options.blur * cv::norm(motion) * 0.5;
        e.blur_angle = std::atan2(motion.y, motion.x) * 180 / CV_PI;
    }
    m_last_centre = centres;
    e.noise_sigma = m_options.noise;
    if (m_options.lighting) {
        e.gain = 0.85 + 0.15 * std::sin(0.013 * f);
        e.gradient = 0.2 + 0.1 * std::sin(0.007 * f);
    }
    synth::apply(bgr, e, m_options.seed * 7 + std::uint64_t(f));
    return true;
}

ParsedCamera parse_camera_spec(std::string_view spec) {
    ParsedCamera out;
    auto colon = spec.find(':');
    std::string kind(spec.substr(0, colon));
    std::string arg = colon == std::string_view::npos ? "" : std::string(spec.substr(colon + 1));
    if (kind == "webcam") {
        if (arg.empty())
            arg.assign(1, '0');
        bool numeric = std::all_of(arg.begin(), arg.end(), ::isdigit) && arg.size() < 4;
        if (!numeric && arg.rfind("/dev/", 0) != 0) {
            out.error = "webcam: expected a device number or /dev/ path, got \"" + arg + "\"";
            return out;
        }
        out.source = std::make_unique<WebcamSource>(arg);
    } else if (kind == "video" && !arg.empty()) {
        out.source = std::make_unique<VideoSource>(arg);
    } else if (kind == "folder" && !arg.empty()) {
        out.source = std::make_unique<FolderSource>(arg);
    } else if (kind == "virtual" && !arg.empty()) {
        std::vector<VirtualCamera::Picture> pictures;
        std::size_t start = 0;
        while (start <= arg.size()) {
            auto comma = arg.find(',', start);
            std::string file =
                arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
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
        if (pictures.empty()) {
            out.error = "virtual: no pictures given";
            return out;
        }
        out.source = std::make_unique<VirtualCamera>(std::move(pictures), VirtualCamera::Options{});
    } else {
        out.error = "unknown camera \"" + std::string(spec) +
                    "\" (webcam:N, video:PATH, folder:PATH, virtual:IMG,...)";
    }
    return out;
}

}  // namespace ar
