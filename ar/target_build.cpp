// Building a target from its picture: the reference picture, its keypoints (with those of
// tilted views and, on request, of the coarsest levels) and its tracking points.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ar/database_format.h"
#include "ar/features.h"

namespace ar {
namespace {

using detail::kDescriptorBytes;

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
    if (name.empty() || name.size() > detail::kMaxNameBytes)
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

}  // namespace ar
