#include "ar/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "ar/features.h"

namespace fs = std::filesystem;

namespace ar {
namespace {

constexpr char kDatMagic[4] = {'K', 'V', 'T', 'D'};
constexpr std::size_t kMaxTargets = 4096;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxKeypoints = 20000;
constexpr std::size_t kMaxTrackPoints = 4000;
constexpr std::uintmax_t kMaxDatBytes = 1ull << 30;
constexpr std::uintmax_t kMaxXmlBytes = 4u << 20;
constexpr int kDescriptorBytes = 32;

std::uint64_t fnv1a(const char* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// Little-endian writer and a reader that never reads past what it was given.
struct Writer {
    std::string out;
    void bytes(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u16(std::uint16_t v) { u8(std::uint8_t(v)), u8(std::uint8_t(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
    void u64(std::uint64_t v) { u32(std::uint32_t(v)), u32(std::uint32_t(v >> 32)); }
    void f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        u64(v);
    }
};

struct Reader {
    const std::string& in;
    std::size_t pos = 0;
    bool need(std::size_t n) const { return n <= in.size() - pos; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(in[pos++]); }
    std::uint16_t u16() { return std::uint16_t(u8() | (u8() << 8)); }
    std::uint32_t u32() {
        std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    std::uint64_t u64() {
        std::uint64_t lo = u32();
        return lo | (std::uint64_t(u32()) << 32);
    }
    float f32() {
        std::uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    double f64() {
        std::uint64_t v = u64();
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
};

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> xml_unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static const std::pair<const char*, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool known = false;
        for (auto [text, c] : entities) {
            if (s.compare(i, std::strlen(text), text) == 0) {
                out += c;
                i += std::strlen(text) - 1;
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
    }
    return out;
}

// One element of our own flat format: <Tag a="..." b="..."/>. Returns attributes in order.
struct XmlElement {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    const std::string* find(const std::string& key) const {
        for (auto& [k, v] : attributes)
            if (k == key)
                return &v;
        return nullptr;
    }
};

// Reads every element tag of the text; refuses anything it does not understand.
std::optional<std::vector<XmlElement>> parse_xml(const std::string& text, std::string& error) {
    std::vector<XmlElement> elements;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    while (true) {
        skip_space();
        if (i >= text.size())
            break;
        if (text[i] != '<') {
            error = "text outside of a tag";
            return std::nullopt;
        }
        if (text.compare(i, 5, "<?xml") == 0) {
            auto end = text.find("?>", i);
            if (end == std::string::npos)
                break;
            i = end + 2;
            continue;
        }
        if (text.compare(i, 2, "</") == 0) {
            auto end = text.find('>', i);
            if (end == std::string::npos)
                break;
            i = end + 1;
            continue;
        }
        ++i;
        XmlElement e;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i]))))
            e.tag += text[i++];
        if (e.tag.empty()) {
            error = "bad tag";
            return std::nullopt;
        }
        while (true) {
            skip_space();
            if (i >= text.size()) {
                error = "unterminated tag";
                return std::nullopt;
            }
            if (text[i] == '/' || text[i] == '>') {
                i += text[i] == '/' ? 2 : 1;
                break;
            }
            std::string key;
            while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])))
                key += text[i++];
            if (key.empty() || i + 1 >= text.size() || text[i] != '=' || text[i + 1] != '"') {
                error = "bad attribute in <" + e.tag + ">";
                return std::nullopt;
            }
            i += 2;
            auto end = text.find('"', i);
            if (end == std::string::npos) {
                error = "unterminated attribute";
                return std::nullopt;
            }
            auto value = xml_unescape(text.substr(i, end - i));
            if (!value) {
                error = "bad entity in attribute " + key;
                return std::nullopt;
            }
            e.attributes.emplace_back(key, *value);
            i = end + 1;
        }
        elements.push_back(std::move(e));
        if (elements.size() > kMaxTargets + 1) {
            error = "too many elements";
            return std::nullopt;
        }
    }
    return elements;
}

std::optional<long long> parse_int(const std::string* s) {
    if (!s || s->empty() || s->size() > 18)
        return std::nullopt;
    long long v = 0;
    for (char c : *s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<double> parse_double(const std::string* s) {
    if (!s || s->empty() || s->size() > 32)
        return std::nullopt;
    std::istringstream in(*s);
    in.imbue(std::locale::classic());
    double v;
    if (!(in >> v) || !in.eof() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string read_bounded(const fs::path& path, std::uintmax_t limit, std::string& error) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path.filename().string();
        return {};
    }
    if (size > limit) {
        error = path.filename().string() + " is too large";
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), std::streamsize(size))) {
        error = "cannot read " + path.filename().string();
        return {};
    }
    return bytes;
}

// A name beside `path` that no other process or call uses.
fs::path temp_name(const fs::path& path, const char* kind) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += std::string(".") + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return tmp;
}

// Writes `bytes` to a new temporary file beside `path`, flushed to disk. Returns its name, or
// an empty path (and nothing left behind) when it cannot be written.
fs::path write_temp(const fs::path& path, const std::string& bytes) {
    fs::path tmp = temp_name(path, "tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return {};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return {};
    }
    return tmp;
}

// Hamming distance of two descriptors.
int descriptor_distance(const std::uint8_t* a, const std::uint8_t* b) {
    int d = 0;
    for (int i = 0; i < kDescriptorBytes; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += __builtin_popcountll(x ^ y);
    }
    return d;
}

// Keypoints of a view of the picture, after those the target has: they count as view keypoints.
void append_view_keypoints(Target& t, const std::vector<cv::Point2f>& added,
                           const std::vector<std::uint8_t>& octaves, const std::vector<std::uint8_t>& angles,
                           const cv::Mat& descriptors) {
    if (added.empty())
        return;
    t.keypoints.insert(t.keypoints.end(), added.begin(), added.end());
    t.octaves.insert(t.octaves.end(), octaves.begin(), octaves.end());
    t.angles.insert(t.angles.end(), angles.begin(), angles.end());
    if (t.descriptors.empty()) {
        t.descriptors = descriptors;
    } else {
        cv::Mat both;
        cv::vconcat(t.descriptors, descriptors, both);
        t.descriptors = both;
    }
    t.view_keypoints += added.size();
}

// Keypoints of the picture as a camera sees it under strong tilt, appended to the target's own
// (positions in reference px). A page tilted 45-60 degrees away is squeezed along one direction:
// its corners and their descriptors change more than ORB tolerates, so the frame's keypoints
// there match few of the upright picture's. Each view squeezes the reference along one of
// four directions, as a tilt about that axis does.
void add_tilted_views(Target& t) {
    // cos(46 deg): the steep views that the upright keypoints miss begin there; a stronger
    // squeeze (0.55) found no more views and put more poses off.
    constexpr double kSqueeze = 0.7;
    constexpr int kDirections = 4;
    // Features per view: enough to cover the picture, few enough to keep the index small.
    constexpr int kViewFeatures = 250;
    // A view keypoint this near one of the picture's own (reference px), with a descriptor
    // this close (of 256 bits), adds nothing the index does not already hold.
    constexpr float kSamePlace = 6;
    constexpr int kSameLook = 40;
    // Px inside the squeezed picture's edge: a keypoint nearer than this describes the paper
    // around it, which the view does not show.
    constexpr int kEdge = 4;
    // ORB's scale step (features.h): a view keypoint's octave is counted in reference px.
    constexpr double kLevelScale = 1.2;
    if (t.reference.empty())
        return;
    const std::size_t own = t.keypoints.size();
    cv::Ptr<cv::ORB> orb = detail::reference_orb();
    orb->setMaxFeatures(kViewFeatures);
    // A view px covers 1/sqrt(squeeze) reference px on average.
    const int octave_shift = int(std::lround(std::log(1 / std::sqrt(kSqueeze)) / std::log(kLevelScale)));
    // Squeezing aliases fine texture: blurred first, as the lens of a camera that far away does.
    const double sigma = 0.8 * std::sqrt(1 / (kSqueeze * kSqueeze) - 1);
    cv::Mat smooth;
    cv::GaussianBlur(t.reference, smooth, cv::Size(), sigma, sigma);
    const cv::Mat paper(t.reference.size(), CV_8UC1, cv::Scalar(255));
    const float rw = float(t.reference.cols), rh = float(t.reference.rows);
    std::vector<cv::Point2f> added;
    std::vector<std::uint8_t> octaves, angles;
    cv::Mat descriptors;
    for (int v = 0; v < kDirections; ++v) {
        const double phi = CV_PI * v / kDirections, c = std::cos(phi), sn = std::sin(phi);
        const cv::Matx22d R(c, -sn, sn, c);
        const cv::Matx22d A = R * cv::Matx22d(kSqueeze, 0, 0, 1) * R.t();
        float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
        for (const cv::Vec2d& corner :
             {cv::Vec2d(0, 0), cv::Vec2d(rw, 0), cv::Vec2d(rw, rh), cv::Vec2d(0, rh)}) {
            const cv::Vec2d q = A * corner;
            minx = std::min(minx, float(q[0])), maxx = std::max(maxx, float(q[0]));
            miny = std::min(miny, float(q[1])), maxy = std::max(maxy, float(q[1]));
        }
        const cv::Matx33d M(A(0, 0), A(0, 1), -minx, A(1, 0), A(1, 1), -miny, 0, 0, 1);
        const cv::Size size(int(std::ceil(maxx - minx)), int(std::ceil(maxy - miny)));
        cv::Mat view, inside;
        cv::warpAffine(smooth, view, cv::Mat(M).rowRange(0, 2), size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
        cv::warpAffine(paper, inside, cv::Mat(M).rowRange(0, 2), size, cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
        cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), kEdge);
        std::vector<cv::KeyPoint> kps;
        cv::Mat desc;
        orb->detectAndCompute(view, inside, kps, desc);
        const cv::Matx33d back = M.inv();
        for (std::size_t k = 0; k < kps.size(); ++k) {
            const cv::Vec3d q = back * cv::Vec3d(kps[k].pt.x, kps[k].pt.y, 1);
            const cv::Point2f p{float(q[0]), float(q[1])};
            if (!(p.x >= 0 && p.y >= 0 && p.x <= rw && p.y <= rh))
                continue;
            bool known = false;
            for (std::size_t j = 0; j < own && !known; ++j) {
                const cv::Point2f d = t.keypoints[j] - p;
                known = d.x * d.x + d.y * d.y <= kSamePlace * kSamePlace &&
                        descriptor_distance(t.descriptors.ptr(int(j)), desc.ptr(int(k))) <= kSameLook;
            }
            if (known)
                continue;
            added.push_back(p);
            octaves.push_back(std::uint8_t(std::clamp(kps[k].octave + octave_shift, 0, 255)));
            // The angle as the view has it: a frame under that tilt sees the corner turned so.
            angles.push_back(std::uint8_t(int(std::lround(kps[k].angle * 256.0 / 360.0)) & 255));
            descriptors.push_back(desc.row(int(k)));
        }
    }
    append_view_keypoints(t, added, octaves, angles, descriptors);
}

// Keypoints of the picture as a camera sees it small or blurred, appended after the tilted
// views (positions in reference px). ORB deals its budget over the pyramid by area, so the
// coarsest levels of the reference keep a few dozen keypoints each; a small view, or a blurred
// one whose fine corners are gone, meets the reference only there. Each coarse level is
// detected on its own with a budget of its own.
void add_coarse_levels(Target& t) {
    // ORB's scale step and the reference's levels (features.h): the levels from here on hold
    // fewer keypoints than a view of a third of the frame needs.
    constexpr double kLevelScale = 1.2;
    constexpr int kFirstLevel = 5;
    constexpr int kLastLevel = 11;
    // Keypoints per coarse level: enough that a view of that size finds a dozen of them.
    constexpr int kLevelFeatures = 150;
    // A keypoint this near one the target already has (px of its level), with a descriptor
    // this close (of 256 bits), adds nothing the index does not already hold.
    constexpr float kSamePlace = 2;
    constexpr int kSameLook = 40;
    // ORB's border (features.h) on each side, and room for a few keypoints inside it.
    constexpr int kMinSide = 2 * 15 + 16;
    if (t.reference.empty())
        return;
    const std::size_t before = t.keypoints.size();
    cv::Ptr<cv::ORB> orb = detail::reference_orb();
    orb->setMaxFeatures(kLevelFeatures);
    orb->setNLevels(1);
    std::vector<cv::Point2f> added;
    std::vector<std::uint8_t> octaves, angles;
    cv::Mat descriptors;
    for (int level = kFirstLevel; level <= kLastLevel; ++level) {
        const double s = std::pow(kLevelScale, -level);
        const cv::Size size(int(std::lround(t.reference.cols * s)), int(std::lround(t.reference.rows * s)));
        if (size.width < kMinSide || size.height < kMinSide)
            break;
        const float sx = float(size.width) / float(t.reference.cols),
                    sy = float(size.height) / float(t.reference.rows);
        cv::Mat small;
        cv::resize(t.reference, small, size, 0, 0, cv::INTER_AREA);
        std::vector<cv::KeyPoint> kps;
        cv::Mat desc;
        orb->detectAndCompute(small, cv::noArray(), kps, desc);
        const float near = kSamePlace / float(s);
        for (std::size_t k = 0; k < kps.size(); ++k) {
            // Area averaging: a level pixel's centre is the middle of the reference px it covers.
            const cv::Point2f p{(kps[k].pt.x + 0.5f) / sx - 0.5f, (kps[k].pt.y + 0.5f) / sy - 0.5f};
            if (!(p.x >= 0 && p.y >= 0 && p.x <= float(t.reference.cols) && p.y <= float(t.reference.rows)))
                continue;
            bool known = false;
            for (std::size_t j = 0; j < before && !known; ++j) {
                const cv::Point2f d = t.keypoints[j] - p;
                known = std::abs(int(t.octaves[j]) - level) <= 1 && d.x * d.x + d.y * d.y <= near * near &&
                        descriptor_distance(t.descriptors.ptr(int(j)), desc.ptr(int(k))) <= kSameLook;
            }
            if (known)
                continue;
            added.push_back(p);
            octaves.push_back(std::uint8_t(level));
            angles.push_back(std::uint8_t(int(std::lround(kps[k].angle * 256.0 / 360.0)) & 255));
            descriptors.push_back(desc.row(int(k)));
        }
    }
    append_view_keypoints(t, added, octaves, angles, descriptors);
}

}  // namespace

void Target::derive() {
    reference_pyramid.clear();
    reference_pyramid.push_back(reference);
    while (reference_pyramid.back().cols >= 64 && reference_pyramid.back().rows >= 64) {
        cv::Mat half;
        cv::pyrDown(reference_pyramid.back(), half);
        reference_pyramid.push_back(half);
    }
}

fs::path dat_path_for(const fs::path& xml) {
    fs::path dat = xml;
    dat.replace_extension(".dat");
    return dat;
}

bool database_exists(const fs::path& xml) {
    std::error_code ec;
    return xml.extension() == ".xml" && fs::is_regular_file(xml, ec) &&
           fs::is_regular_file(dat_path_for(xml), ec);
}

cv::Mat on_white_paper(const cv::Mat& picture) {
    if (picture.channels() != 4)
        return picture;
    cv::Mat bgr(picture.size(), CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            auto p = picture.at<cv::Vec4b>(y, x);
            float a = p[3] / 255.f;
            for (int c = 0; c < 3; ++c)
                bgr.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(p[c] * a + 255 * (1 - a));
        }
    return bgr;
}

Target build_target(const cv::Mat& picture, std::string name, double width_mm, CoarseLevels coarse) {
    if (picture.empty() || picture.cols < kMinTargetSide || picture.rows < kMinTargetSide)
        throw std::invalid_argument("picture is empty or smaller than 32x32");
    if (name.empty() || name.size() > kMaxNameBytes)
        throw std::invalid_argument("bad target name");
    cv::Mat gray;
    if (picture.channels() == 4) {
        cv::cvtColor(on_white_paper(picture), gray, cv::COLOR_BGR2GRAY);
    } else if (picture.channels() == 3) {
        cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    } else {
        gray = picture.clone();
    }
    Target t;
    t.name = std::move(name);
    t.width_mm = width_mm;
    t.image_width = picture.cols;
    t.image_height = picture.rows;
    // Small pictures (word pictures) are enlarged up to twice, so that their features also
    // cover views in which they fill much of the frame.
    double scale = std::min(2.0, double(kReferenceMaxSide) / std::max(picture.cols, picture.rows));
    if (scale < 1.0)
        cv::resize(gray, t.reference, cv::Size(), scale, scale, cv::INTER_AREA);
    else if (scale > 1.0)
        cv::resize(gray, t.reference, cv::Size(), scale, scale, cv::INTER_CUBIC);
    else
        t.reference = gray;
    t.ref_scale = double(picture.cols) / t.reference.cols;

    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    detail::reference_orb()->detectAndCompute(t.reference, cv::noArray(), kps, desc);
    t.descriptors = desc.empty() ? cv::Mat(0, kDescriptorBytes, CV_8UC1) : desc;
    for (auto& k : kps) {
        t.keypoints.push_back(k.pt);
        t.octaves.push_back(std::uint8_t(std::clamp(k.octave, 0, 255)));
        t.angles.push_back(std::uint8_t(int(std::lround(k.angle * 256.0 / 360.0)) & 255));
    }
    add_tilted_views(t);
    if (coarse == CoarseLevels::Add)
        add_coarse_levels(t);
    int min_side = std::min(t.reference.cols, t.reference.rows);
    cv::goodFeaturesToTrack(t.reference, t.track_points, 160, 0.01, std::max(4.0, min_side / 24.0),
                            cv::noArray(), 7);
    t.derive();
    return t;
}

std::string encode_dat(const std::vector<Target>& targets) {
    Writer body;
    for (const auto& t : targets) {
        body.u16(std::uint16_t(t.name.size()));
        body.bytes(t.name.data(), t.name.size());
        body.f64(t.width_mm);
        body.u32(std::uint32_t(t.image_width));
        body.u32(std::uint32_t(t.image_height));
        body.f64(t.ref_scale);
        body.u32(std::uint32_t(t.reference.cols));
        body.u32(std::uint32_t(t.reference.rows));
        for (int y = 0; y < t.reference.rows; ++y)
            body.bytes(t.reference.ptr(y), std::size_t(t.reference.cols));
        body.u32(std::uint32_t(t.keypoints.size()));
        for (std::size_t i = 0; i < t.keypoints.size(); ++i) {
            body.f32(t.keypoints[i].x);
            body.f32(t.keypoints[i].y);
            body.u8(t.octaves[i]);
            body.u8(t.angles[i]);
        }
        for (int r = 0; r < t.descriptors.rows; ++r)
            body.bytes(t.descriptors.ptr(r), kDescriptorBytes);
        body.u32(std::uint32_t(t.track_points.size()));
        for (auto& p : t.track_points) {
            body.f32(p.x);
            body.f32(p.y);
        }
    }
    Writer head;
    head.bytes(kDatMagic, 4);
    head.u32(kDatabaseVersion);
    head.u32(std::uint32_t(targets.size()));
    head.u64(std::uint64_t(body.out.size()));
    head.u64(fnv1a(body.out.data(), body.out.size()));
    return head.out + body.out;
}

std::string encode_xml(const std::vector<Target>& targets, const std::string& dat_name,
                       const std::string& dat_bytes) {
    std::ostringstream x;
    x.imbue(std::locale::classic());
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(fnv1a(dat_bytes.data(), dat_bytes.size())));
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<TargetDatabase version=\"" << kDatabaseVersion << "\" dat=\"" << xml_escape(dat_name)
      << "\" datSize=\"" << dat_bytes.size() << "\" datHash=\"" << hash << "\">\n";
    for (const auto& t : targets) {
        char width[32];
        std::snprintf(width, sizeof width, "%.3f", t.width_mm);
        x << "  <Target name=\"" << xml_escape(t.name) << "\" width=\"" << width << "\" imageWidth=\""
          << t.image_width << "\" imageHeight=\"" << t.image_height << "\"";
        // Optional, so that readers from before there were views still take the file.
        if (t.view_keypoints > 0)
            x << " viewKeypoints=\"" << t.view_keypoints << "\"";
        x << "/>\n";
    }
    x << "</TargetDatabase>\n";
    return x.str();
}

base::Result<void> save_database(const fs::path& base, const std::vector<Target>& targets) {
    if (targets.empty())
        return base::Error("no targets");
    if (targets.size() > kMaxTargets)
        return base::Error("too many targets");
    for (std::size_t i = 0; i < targets.size(); ++i)
        for (std::size_t j = i + 1; j < targets.size(); ++j)
            if (targets[i].name == targets[j].name)
                return base::Error("two targets are named " + targets[i].name);
    fs::path xml = base;
    xml += ".xml";
    fs::path dat = base;
    dat += ".dat";
    std::string dat_bytes = encode_dat(targets);
    // Both halves are written in full before either replaces the old pair, and the old .dat
    // stays reachable until the new .xml is in place: on any failure the old pair is as it was.
    fs::path dat_tmp = write_temp(dat, dat_bytes);
    if (dat_tmp.empty())
        return base::Error("cannot write " + dat.string());
    fs::path xml_tmp = write_temp(xml, encode_xml(targets, dat.filename().string(), dat_bytes));
    if (xml_tmp.empty()) {
        ::unlink(dat_tmp.c_str());
        return base::Error("cannot write " + xml.string());
    }
    fs::path old_dat = temp_name(dat, "old");
    bool had_dat = ::link(dat.c_str(), old_dat.c_str()) == 0;
    auto undo = [&](const fs::path& failed, int err) -> base::Result<void> {
        ::unlink(dat_tmp.c_str());
        ::unlink(xml_tmp.c_str());
        if (had_dat)
            ::rename(old_dat.c_str(), dat.c_str());
        return base::Error("cannot replace " + failed.string() + ": " + std::strerror(err));
    };
    if (::rename(dat_tmp.c_str(), dat.c_str()) != 0)
        return undo(dat, errno);
    if (::rename(xml_tmp.c_str(), xml.c_str()) != 0) {
        int err = errno;
        if (!had_dat)
            ::unlink(dat.c_str());  // no old pair to go back to
        return undo(xml, err);
    }
    if (had_dat)
        ::unlink(old_dat.c_str());
    if (int dir = ::open(base.has_parent_path() ? base.parent_path().c_str() : ".",
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return base::ok();
}

namespace {

// A target as the ".xml" description states it; the ".dat" half must agree.
struct Described {
    std::string name;
    double width;
    long long w, h;
    long long views = 0;  // trailing keypoints that come from tilted views
};

// The description's targets, after its header has been checked against the data file's size
// and hash. An error text, empty on success.
std::string read_description(const std::string& xml_text, const std::string& dat,
                             std::vector<Described>& out) {
    std::string error;
    auto elements = parse_xml(xml_text, error);
    if (!elements)
        return "description: " + error;
    if (elements->empty() || (*elements)[0].tag != "TargetDatabase")
        return "description: no <TargetDatabase>";
    const auto& root = (*elements)[0];
    auto version = parse_int(root.find("version"));
    if (!version || *version != kDatabaseVersion)
        return "description: unsupported format version";
    auto dat_size = parse_int(root.find("datSize"));
    if (!dat_size || std::uint64_t(*dat_size) != dat.size())
        return "data file size does not match the description";
    const std::string* hash = root.find("datHash");
    char actual[17];
    std::snprintf(actual, sizeof actual, "%016llx",
                  static_cast<unsigned long long>(fnv1a(dat.data(), dat.size())));
    if (!hash || *hash != actual)
        return "data file does not match the description (hash)";
    for (std::size_t i = 1; i < elements->size(); ++i) {
        const auto& e = (*elements)[i];
        if (e.tag != "Target")
            return "description: unknown element <" + e.tag + ">";
        const std::string* name = e.find("name");
        auto width = parse_double(e.find("width"));
        auto w = parse_int(e.find("imageWidth"));
        auto h = parse_int(e.find("imageHeight"));
        if (!name || name->empty() || name->size() > kMaxNameBytes || !width || *width <= 0 || !w || !h ||
            *w < 1 || *h < 1 || *w > 1 << 16 || *h > 1 << 16)
            return "description: bad <Target> " + std::to_string(i);
        long long views = 0;
        if (const std::string* v = e.find("viewKeypoints")) {
            auto n = parse_int(v);
            if (!n || *n > (long long)kMaxKeypoints)
                return "description: bad <Target> " + std::to_string(i);
            views = *n;
        }
        out.push_back({*name, *width, *w, *h, views});
    }
    if (out.empty())
        return "description: no targets";
    return {};
}

// The data file's header: magic, version, a target count that matches the description, and a
// body of the stated size and hash. Leaves `r` at the first target.
std::string read_dat_header(Reader& r, std::size_t described) {
    const std::string& dat = r.in;
    if (!r.need(28) || std::memcmp(dat.data(), kDatMagic, 4) != 0)
        return "data file: bad header";
    r.pos = 4;
    if (r.u32() != kDatabaseVersion)
        return "data file: unsupported version";
    std::uint32_t count = r.u32();
    std::uint64_t body_size = r.u64();
    std::uint64_t body_hash = r.u64();
    if (count != described)
        return "data file holds a different number of targets";
    if (body_size != dat.size() - r.pos)
        return "data file: truncated or padded";
    if (body_hash != fnv1a(dat.data() + r.pos, dat.size() - r.pos))
        return "data file: corrupt";
    return {};
}

// Name, sizes and reference picture of one target; they must agree with its description.
const char* read_reference(Reader& r, const Described& d, Target& t) {
    const std::string& dat = r.in;
    if (!r.need(2))
        return "truncated";
    std::size_t name_len = r.u16();
    if (name_len == 0 || name_len > kMaxNameBytes || !r.need(name_len + 32))
        return "bad name";
    t.name = dat.substr(r.pos, name_len);
    r.pos += name_len;
    t.width_mm = r.f64();
    t.image_width = int(r.u32());
    t.image_height = int(r.u32());
    t.ref_scale = r.f64();
    std::uint32_t rw = r.u32(), rh = r.u32();
    if (!std::isfinite(t.width_mm) || !std::isfinite(t.ref_scale))
        return "width or scale is not a finite number";
    if (t.name != d.name || t.image_width != d.w || t.image_height != d.h ||
        std::abs(t.width_mm - d.width) > 1e-3 * std::max(1.0, d.width))
        return "differs from the description";
    if (rw < 16 || rh < 16 || rw > kReferenceMaxSide || rh > kReferenceMaxSide || !(t.ref_scale > 0) ||
        std::abs(t.ref_scale * rw - t.image_width) > t.ref_scale + 1)
        return "bad reference size";
    std::size_t pixels = std::size_t(rw) * rh;
    if (!r.need(pixels))
        return "truncated reference";
    t.reference = cv::Mat(int(rh), int(rw), CV_8UC1);
    std::memcpy(t.reference.data, dat.data() + r.pos, pixels);
    r.pos += pixels;
    return nullptr;
}

// Keypoints with their pyramid levels, angles and descriptors, all inside the reference.
const char* read_keypoints(Reader& r, Target& t) {
    if (!r.need(4))
        return "truncated";
    std::size_t nk = r.u32();
    if (nk > kMaxKeypoints || !r.need(nk * (10 + kDescriptorBytes)))
        return "bad keypoint count";
    const float rw = float(t.reference.cols), rh = float(t.reference.rows);
    t.keypoints.resize(nk);
    t.octaves.resize(nk);
    t.angles.resize(nk);
    for (std::size_t k = 0; k < nk; ++k) {
        float x = r.f32(), y = r.f32();
        t.octaves[k] = r.u8();
        t.angles[k] = r.u8();
        if (!(x >= 0 && y >= 0 && x <= rw && y <= rh))
            return "keypoint outside the reference";
        t.keypoints[k] = {x, y};
    }
    t.descriptors = cv::Mat(int(nk), kDescriptorBytes, CV_8UC1);
    if (nk)
        std::memcpy(t.descriptors.data, r.in.data() + r.pos, nk * kDescriptorBytes);
    r.pos += nk * kDescriptorBytes;
    return nullptr;
}

// The points that frame-to-frame tracking follows, all inside the reference.
const char* read_track_points(Reader& r, Target& t) {
    if (!r.need(4))
        return "truncated";
    std::size_t nt = r.u32();
    if (nt > kMaxTrackPoints || !r.need(nt * 8))
        return "bad tracking point count";
    const float rw = float(t.reference.cols), rh = float(t.reference.rows);
    t.track_points.resize(nt);
    for (auto& p : t.track_points) {
        p.x = r.f32();
        p.y = r.f32();
        if (!(p.x >= 0 && p.y >= 0 && p.x <= rw && p.y <= rh))
            return "tracking point outside";
    }
    return nullptr;
}

LoadResult refused(std::string why) {
    LoadResult result;
    result.error = std::move(why);
    return result;
}

}  // namespace

LoadResult decode_database(const std::string& xml_text, const std::string& dat) {
    auto fail = refused;
    std::vector<Described> described;
    if (std::string error = read_description(xml_text, dat, described); !error.empty())
        return fail(error);
    Reader r{dat};
    if (std::string error = read_dat_header(r, described.size()); !error.empty())
        return fail(error);
    Database db;
    for (std::size_t i = 0; i < described.size(); ++i) {
        auto t = std::make_shared<Target>();
        const char* why = read_reference(r, described[i], *t);
        if (!why)
            why = read_keypoints(r, *t);
        if (!why && std::size_t(described[i].views) > t->keypoints.size())
            why = "more view keypoints than keypoints";
        t->view_keypoints = std::size_t(described[i].views);
        if (!why)
            why = read_track_points(r, *t);
        for (auto& other : db.targets)
            if (!why && other->name == t->name)
                why = "name used twice";
        if (why)
            return fail("data file: target " + std::to_string(i) + ": " + why);
        t->derive();
        db.targets.push_back(std::move(t));
    }
    if (r.pos != dat.size())
        return fail("data file: trailing bytes");
    LoadResult result;
    result.database = std::move(db);
    return result;
}

LoadResult load_database(const fs::path& xml) {
    LoadResult result;
    if (xml.extension() != ".xml") {
        result.error = "not a .xml path";
        return result;
    }
    std::string error;
    std::string xml_text = read_bounded(xml, kMaxXmlBytes, error);
    if (!error.empty()) {
        result.error = error;
        return result;
    }
    std::string dat = read_bounded(dat_path_for(xml), kMaxDatBytes, error);
    if (!error.empty()) {
        result.error = error;
        return result;
    }
    return decode_database(xml_text, dat);
}

base::Result<void> check_database_shape(const fs::path& xml, const fs::path& dat) {
    std::string error;
    std::string xml_text = read_bounded(xml, kMaxXmlBytes, error);
    if (!error.empty())
        return base::Error(error);
    auto elements = parse_xml(xml_text, error);
    if (!elements)
        return base::Error("description: " + error);
    if (elements->empty() || (*elements)[0].tag != "TargetDatabase")
        return base::Error("description: no <TargetDatabase>");
    const auto& root = (*elements)[0];
    auto version = parse_int(root.find("version"));
    if (!version || *version != kDatabaseVersion)
        return base::Error("description: unsupported format version");
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dat, ec);
    if (ec)
        return base::Error("cannot read " + dat.filename().string());
    auto dat_size = parse_int(root.find("datSize"));
    if (!dat_size || std::uintmax_t(*dat_size) != size)
        return base::Error("data file size does not match the description");
    std::vector<std::string> names;
    for (std::size_t i = 1; i < elements->size(); ++i) {
        const auto& e = (*elements)[i];
        const std::string* name = e.find("name");
        if (e.tag != "Target" || !name || name->empty() || name->size() > kMaxNameBytes)
            return base::Error("description: bad <Target> " + std::to_string(i));
        names.push_back(*name);
    }
    if (names.empty() || names.size() > kMaxTargets)
        return base::Error("description: no targets or too many");

    std::ifstream in(dat, std::ios::binary);
    std::uintmax_t pos = 0;
    std::string chunk;
    // The next `n` bytes, or false when the file ends before them.
    auto take = [&](std::size_t n) {
        if (n > size - pos)
            return false;
        chunk.resize(n);
        in.seekg(std::streamoff(pos));
        if (!in.read(chunk.data(), std::streamsize(n)))
            return false;
        pos += n;
        return true;
    };
    auto skip = [&](std::uintmax_t n) {
        if (n > size - pos)
            return false;
        pos += n;
        return true;
    };
    if (!take(28) || std::memcmp(chunk.data(), kDatMagic, 4) != 0)
        return base::Error("data file: bad header");
    {
        Reader r{chunk, 4};
        if (r.u32() != kDatabaseVersion)
            return base::Error("data file: unsupported version");
        if (r.u32() != names.size())
            return base::Error("data file holds a different number of targets");
        if (r.u64() != size - 28)
            return base::Error("data file: truncated or padded");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto fail = [&](const char* why) {
            return base::Error("data file: target " + std::to_string(i) + ": " + why);
        };
        if (!take(2))
            return fail("truncated");
        std::size_t name_len = Reader{chunk}.u16();
        if (name_len == 0 || name_len > kMaxNameBytes || !take(name_len + 32))
            return fail("bad name");
        Reader r{chunk, name_len + 24};
        std::uint32_t rw = r.u32(), rh = r.u32();
        if (chunk.compare(0, name_len, names[i]) != 0)
            return fail("differs from the description");
        if (rw < 16 || rh < 16 || rw > kReferenceMaxSide || rh > kReferenceMaxSide)
            return fail("bad reference size");
        if (!skip(std::uintmax_t(rw) * rh) || !take(4))
            return fail("truncated reference");
        std::size_t nk = Reader{chunk}.u32();
        if (nk > kMaxKeypoints || !skip(std::uintmax_t(nk) * (10 + kDescriptorBytes)) || !take(4))
            return fail("bad keypoint count");
        std::size_t nt = Reader{chunk}.u32();
        if (nt > kMaxTrackPoints || !skip(std::uintmax_t(nt) * 8))
            return fail("bad tracking point count");
    }
    if (pos != size)
        return base::Error("data file: trailing bytes");
    return base::ok();
}

}  // namespace ar
