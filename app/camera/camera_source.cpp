#include "app/camera/camera_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>  // for the cv::IMREAD_* numbers only: nothing of it is linked
#include <opencv2/imgproc.hpp>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "ar/database.h"
#include "ar/picture_file.h"
#include "engine/sdl/picture_codec.h"

namespace camera {

namespace {

// The virtual camera looks at one page at a time, then moves on to the next: long enough on each
// to find it and tap its words, at a distance where the page fills most of the frame.
constexpr int kFramesOnAPage = 900;
constexpr int kFramesBetweenPages = 90;
constexpr double kPageShareOfFrame = 0.8;
constexpr double kGap_mm = 20;  // between pages on the virtual camera's table

// Which page the virtual camera of a book looks at: written by the main thread (`show`), read
// by the worker that renders frames.
struct PageChoice {
    std::atomic<int> wanted{-1};  // none: page after page
};

// The table's pose that shows page after page of `pages`, laid in one column by the virtual
// camera, so that the landscape frame sees one of them at a time; a hand's drift on top. Once a
// page is chosen, the camera films it and stays there.
std::function<ar::synth::PlanePose(int)> page_by_page(const std::vector<ar::VirtualCamera::Picture>& pages,
                                                      cv::Size frame,
                                                      std::shared_ptr<const PageChoice> choice) {
    double cell = 0;
    for (auto& p : pages)
        cell = std::max(cell, p.width_mm * p.image.rows / std::max(1, p.image.cols) + kGap_mm);
    const int n = int(pages.size());
    // The lens' focal length is the frame's width: at d mm away the frame is d mm wide.
    const double distance = (cell - kGap_mm) * frame.width / (frame.height * kPageShareOfFrame);
    return [=](int f) {
        auto centre = [&](int i) { return (i - (n - 1) / 2.0) * cell; };
        auto ease = [](double t) {
            t = std::clamp(t, 0.0, 1.0);
            return t * t * (3 - 2 * t);
        };
        double y;
        // A chosen page is filmed at once, as a child lifts the camera onto it: sweeping over
        // the pages between would show them too.
        if (int wanted = choice->wanted.load(); wanted >= 0 && wanted < n) {
            y = centre(wanted);
        } else {
            const int period = kFramesOnAPage + kFramesBetweenPages;
            const int page = (f / period) % n;
            const int next = (page + 1) % n;
            const double t = ease(double(f % period - kFramesOnAPage) / kFramesBetweenPages);
            y = centre(page) * (1 - t) + centre(next) * t;
        }
        ar::synth::PlanePose pose;
        pose.rx = 8 * std::sin(0.021 * f);
        pose.ry = 6 * std::sin(0.017 * f + 1);
        pose.rz = 4 * std::sin(0.013 * f);
        pose.position = {8 * std::sin(0.031 * f), -y + 6 * std::sin(0.023 * f), distance};
        return pose;
    };
}

// The virtual camera of a book: its pages in a column, and `show` moves it to one of them.
class BookCamera final : public ar::CameraSource {
public:
    explicit BookCamera(std::vector<ar::VirtualCamera::Picture> pages) {
        for (auto& p : pages)
            m_names.push_back(p.name);
        ar::VirtualCamera::Options o;
        o.per_row = 1;
        o.path = page_by_page(pages, o.size, m_choice);
        m_camera = std::make_unique<ar::VirtualCamera>(std::move(pages), o);
    }
    bool open() override { return m_camera->open(); }
    bool read(cv::Mat& bgr) override { return m_camera->read(bgr); }
    bool set_focus_mode(ar::FocusMode mode) override { return m_camera->set_focus_mode(mode); }
    std::string describe() const override { return m_camera->describe(); }
    bool show(std::string_view picture) override {
        auto it = std::find(m_names.begin(), m_names.end(), picture);
        if (it == m_names.end())
            return false;
        m_choice->wanted = int(it - m_names.begin());
        return true;
    }

private:
    std::vector<std::string> m_names;
    std::shared_ptr<PageChoice> m_choice = std::make_shared<PageChoice>();
    std::unique_ptr<ar::VirtualCamera> m_camera;
};

// The page pictures of the selected book, as its page target databases keep them.
std::vector<ar::VirtualCamera::Picture> book_pages() {
    std::vector<ar::VirtualCamera::Picture> pages;
    const auto& book = *vellixConstants::SELECTED_BOOK;
    if (!book.recog)
        return pages;
    DataService ds(vellixConstants::DATABASE_AR);
    auto count = ds.getAllUnits(book.id).size();
    for (std::size_t k = 1; k <= count; ++k) {
        std::string base = fileNameExtractor::GetFileName(*book.recog + "_" + std::to_string(k));
        auto loaded = ar::load_database(store::root() + "/" + base + ".xml");
        if (!loaded)
            continue;
        for (const auto& t : loaded->targets)
            pages.push_back({t->name, t->reference, t->width_mm});
    }
    return pages;
}

}  // namespace

base::Result<cv::Mat> decode_for_camera(const std::filesystem::path& file, int imread_flags) {
    auto image = engine::decode_image(file);
    if (!image)
        return base::Error(image.error());
    cv::Mat rgba(image->height, image->width, CV_8UC4, image->rgba.data());
    cv::Mat out;
    cv::cvtColor(rgba, out, imread_flags == cv::IMREAD_COLOR ? cv::COLOR_RGBA2BGR : cv::COLOR_RGBA2BGRA);
    return out;
}

CameraChoice choose_camera(const std::string& spec) {
    ar::set_picture_decoder(decode_for_camera);
    if (spec.empty()) {
        std::error_code ec;
        if (std::filesystem::exists("/dev/video0", ec)) {
            auto webcam = std::make_unique<ar::WebcamSource>("0");
            if (webcam->open())
                return {std::move(webcam), "webcam:0 (the first webcam)"};
        }
        auto virtual_camera = choose_camera("virtual");
        virtual_camera.description += " (no webcam found)";
        return virtual_camera;
    }
    if (spec == "virtual") {
        auto pages = book_pages();
        if (pages.empty())
            return {nullptr, "virtual: the selected book has no printed pages here"};
        return {std::make_unique<BookCamera>(std::move(pages)), "virtual (the selected book's pages)"};
    }
    auto parsed = ar::parse_camera_spec(spec);
    if (!parsed.source)
        return {nullptr, parsed.error};
    std::string what = parsed.source->describe();
    return {std::move(parsed.source), what};
}

}  // namespace camera
