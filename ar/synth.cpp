/*
 * Turns a pose into a picture-to-frame homography, composites flat pictures onto generated
 * backgrounds with it, and degrades the finished frame as a camera would. One matrix serves both
 * draw_picture and corners, so the drawn view and the quad given for it describe the same
 * placement. draw_picture and apply change the frame in place; apply belongs after the last
 * picture, since one drawn later would miss its blur, light and noise. Random choices come from
 * generators local to each call and started from the seed; only per-thread scratch outlives a
 * call.
 */
#include "ar/synth.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace ar::synth {

cv::Matx33d homography(cv::Size picture, double width_mm, const PlanePose& pose, const Intrinsics& camera,
                       cv::Point2d offset_mm) {
    auto rad = [](double d) { return d * CV_PI / 180; };
    const double a = rad(pose.rx), b = rad(pose.ry), c = rad(pose.rz);
    cv::Matx33d Rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    cv::Matx33d Ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
    cv::Matx33d Rz(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
    // The rightmost factor acts first: the picture is spun in its own plane, then turned about y,
    // then tilted about x. With more than one angle set, another order gives another view.
    cv::Matx33d R = Rx * Ry * Rz;
    // One scale serves both axes, so the height in mm follows from the picture's aspect. A 400 px
    // picture 200 mm wide gives 0.5, and S then sends x = 0 to -100 mm and x = 400 to +100 mm,
    // before the offset.
    const double mm_per_px = width_mm / picture.width;
    // picture px -> plane mm (centred), then plane -> camera, then project.
    cv::Matx33d S(mm_per_px, 0, -picture.width * mm_per_px / 2 + offset_mm.x, 0, mm_per_px,
                  -picture.height * mm_per_px / 2 + offset_mm.y, 0, 0, 1);
    // Points of the picture have z = 0 in its plane, so the third column of R drops out and the
    // position takes its place.
    cv::Matx33d P(R(0, 0), R(0, 1), pose.position[0], R(1, 0), R(1, 1), pose.position[1], R(2, 0), R(2, 1),
                  pose.position[2]);
    cv::Matx33d H = camera.matrix() * P * S;
    // A homography holds up to a factor, so dividing changes no projected point; it needs H(2, 2)
    // to be non-zero.
    return H * (1.0 / H(2, 2));
}

Corners corners(cv::Size picture, const cv::Matx33d& H) {
    // Top left, top right, bottom right, bottom left. The far edges lie at width and height, not
    // at the last pixel's index.
    std::vector<cv::Point2f> src{{0, 0},
                                 {float(picture.width), 0},
                                 {float(picture.width), float(picture.height)},
                                 {0, float(picture.height)}},
        dst;
    cv::perspectiveTransform(src, dst, cv::Mat(H));
    return {dst[0], dst[1], dst[2], dst[3]};
}

cv::Mat background(cv::Size size, std::uint64_t seed) {
    // The constants differ from those in textured_picture and apply, so one seed passed to all
    // three starts three different sequences. Each draw advances the generator: adding or moving
    // one changes what is drawn after it.
    cv::RNG rng(seed * 7919 + 13);
    cv::Mat img(size, CV_8UC3);
    cv::Scalar base(rng.uniform(60, 200), rng.uniform(60, 200), rng.uniform(60, 200));
    img.setTo(base);
    // Soft blobs and a few hard edges, like a desk with things on it; little fine texture, so
    // that it does not look like a printed page.
    for (int i = 0; i < 14; ++i) {
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Size axes(rng.uniform(10, size.width / 3), rng.uniform(10, size.height / 3));
        cv::ellipse(img, c, axes, rng.uniform(0, 180), 0, 360,
                    cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED,
                    cv::LINE_AA);
    }
    for (int i = 0; i < 6; ++i) {
        cv::Point a(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Point b(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::line(img, a, b, cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
                 rng.uniform(1, 6), cv::LINE_AA);
    }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 2.5);
    // Added after the blur, which would otherwise smooth it away. The upper bound is exclusive, so
    // a channel gains 0 to 11, saturating at 255.
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
    cv::Mat out;
    cv::add(img, noise, out, cv::noArray(), CV_8UC3);
    return out;
}

cv::Mat textured_picture(cv::Size size, std::uint64_t seed) {
    cv::RNG rng(seed * 104729 + 1);
    cv::Mat img(size, CV_8UC3,
                cv::Scalar(rng.uniform(200, 256), rng.uniform(200, 256), rng.uniform(200, 256)));
    const int scale = std::max(size.width, size.height);
    for (int i = 0; i < 40; ++i) {
        cv::Scalar colour(rng.uniform(0, 230), rng.uniform(0, 230), rng.uniform(0, 230));
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        // Sizes follow the longer side: at 600 px the radius runs from 10 to 74.
        int r = rng.uniform(scale / 60, scale / 8);
        switch (rng.uniform(0, 4)) {
            case 0:
                cv::circle(img, c, r, colour, rng.uniform(0, 2) ? cv::FILLED : 3, cv::LINE_AA);
                break;
            case 1:
                cv::rectangle(img, c, c + cv::Point(r, r * 2 / 3), colour, cv::FILLED);
                break;
            case 2: {
                std::vector<cv::Point> poly;
                for (int k = 0; k < 5; ++k)
                    poly.push_back(c + cv::Point(rng.uniform(-r, r), rng.uniform(-r, r)));
                cv::fillPoly(img, std::vector<std::vector<cv::Point>>{poly}, colour, cv::LINE_AA);
                break;
            }
            default:
                cv::line(img, c, c + cv::Point(rng.uniform(-2 * r, 2 * r), rng.uniform(-2 * r, 2 * r)),
                         colour, rng.uniform(2, 6), cv::LINE_AA);
        }
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzKAVUNI0123456789";
    for (int i = 0; i < 12; ++i) {
        std::string word;
        // Words have 3 to 7 characters. The array's size counts its closing zero byte; less one,
        // it is the exclusive bound that keeps that byte from being picked.
        for (int k = rng.uniform(3, 8); k > 0; --k)
            word += letters[rng.uniform(0, int(sizeof letters) - 1)];
        cv::putText(img, word,
                    cv::Point(rng.uniform(0, size.width * 3 / 4), rng.uniform(scale / 20, size.height)),
                    rng.uniform(0, 8), scale / 500.0 * rng.uniform(0.6, 1.6),
                    cv::Scalar(rng.uniform(0, 120), rng.uniform(0, 120), rng.uniform(0, 120)),
                    std::max(1, scale / 300), cv::LINE_AA);
    }
    return img;
}

cv::Mat as_drawn(const cv::Mat& picture) {
    if (picture.channels() == 1) {
        cv::Mat bgr;
        cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }
    // This returns a header on the caller's own pixels, not a copy: writing to the result would
    // change the picture.
    if (picture.channels() != 4)
        return picture;
    std::vector<cv::Mat> ch;
    cv::split(picture, ch);
    cv::Mat bgr, a3, af, b32, w32;
    cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, bgr);
    cv::merge(std::vector<cv::Mat>{ch[3], ch[3], ch[3]}, a3);
    a3.convertTo(af, CV_32FC3, 1 / 255.0);
    bgr.convertTo(b32, CV_32FC3);
    cv::Mat(picture.size(), CV_8UC3, cv::Scalar::all(255)).convertTo(w32, CV_32FC3);
    const cv::Mat one(af.size(), CV_32FC3, cv::Scalar::all(1));
    // Per channel, colour * alpha + 255 * (1 - alpha): black at alpha 128 becomes 127.
    const cv::Mat mix = b32.mul(af) + w32.mul(one - af);
    mix.convertTo(bgr, CV_8UC3);
    return bgr;
}

void draw_picture(cv::Mat& frame, const cv::Mat& picture, const cv::Matx33d& H) {
    const cv::Mat bgr = as_drawn(picture);
    // Only the picture's part of the frame changes: the work stays in its bounding box, which
    // makes large frames with small pictures cheap.
    const Corners c = corners(picture.size(), H);
    cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(c.begin(), c.end()));
    // The margin leaves room for soft edges, and the intersection keeps the region taken from the
    // frame inside it; a picture wholly outside leaves an empty box.
    box = cv::Rect(box.x - 2, box.y - 2, box.width + 4, box.height + 4) &
          cv::Rect(0, 0, frame.cols, frame.rows);
    if (box.empty())
        return;
    // Render at 2x and shrink, so that edges are antialiased like a real lens would do.
    const cv::Matx33d up(2, 0, 0.5, 0, 2, 0.5, 0, 0, 1);
    const cv::Matx33d shift(1, 0, -box.x, 0, 1, -box.y, 0, 0, 1);
    // Scratch kept per thread, as in apply(): a page filling the frame needs tens of MB. Every
    // pixel of each is written before it is read.
    thread_local cv::Mat big, mask, white, small, small_mask;
    thread_local cv::Mat f32, s32, m3, m32, one, rest, drawn, kept;
    white.create(bgr.size(), CV_8UC1);
    white.setTo(cv::Scalar(255));
    // Read from the right: H gives frame px, shift makes them box px, up doubles them. Box pixel
    // 10 becomes big pixels 20 and 21, whose middle is 20.5, hence the 0.5 in up.
    cv::warpPerspective(bgr, big, up * shift * H, box.size() * 2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpPerspective(white, mask, up * shift * H, box.size() * 2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::resize(big, small, box.size(), 0, 0, cv::INTER_AREA);
    cv::resize(mask, small_mask, box.size(), 0, 0, cv::INTER_AREA);
    // A view into the frame, not a copy. The last conversion writes through it only because size
    // and type already match, so the frame must be CV_8UC3.
    cv::Mat region = frame(box);
    region.convertTo(f32, CV_32FC3);
    small.convertTo(s32, CV_32FC3);
    cv::merge(std::vector<cv::Mat>{small_mask, small_mask, small_mask}, m3);
    m3.convertTo(m32, CV_32FC3, 1 / 255.0);
    one.create(m32.size(), CV_32FC3);
    one.setTo(cv::Scalar::all(1));
    cv::subtract(one, m32, rest);
    cv::multiply(s32, m32, drawn);
    cv::multiply(f32, rest, kept);
    cv::add(drawn, kept, drawn);
    drawn.convertTo(region, CV_8UC3);
}

void apply(cv::Mat& frame, const Effects& e, std::uint64_t seed) {
    if (e.blur_px >= 1.0) {
        // Setting the lowest bit makes the side odd, so the kernel has a middle cell: 4.2 gives 5,
        // and 6 gives 7.
        int len = int(std::ceil(e.blur_px)) | 1;
        cv::Mat kernel(len, len, CV_32F, cv::Scalar(0));
        double a = e.blur_angle * CV_PI / 180;
        cv::Point2d c(len / 2.0, len / 2.0), d(std::cos(a) * e.blur_px / 2, std::sin(a) * e.blur_px / 2);
        cv::line(kernel, c - d, c + d, cv::Scalar(1), 1, cv::LINE_AA);
        double sum = cv::sum(kernel)[0];
        if (sum > 0) {
            // Weights that sum to 1 keep the frame's brightness.
            kernel /= sum;
            cv::filter2D(frame, frame, -1, kernel);
        }
    }
    if (e.defocus > 0.1)
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), e.defocus);
    // Scratch kept per thread: a frame's float copies are several MB, and made anew for every
    // frame the kernel mapped and cleared them each time, which cost more than the effects.
    thread_local cv::Mat f, ramp, r3, noise;
    // Float values may pass 255 until the final conversion. With gain 1.5, a pixel of 200 becomes
    // 300, and a falloff of 0.75 brings it to 225; clipped early it would end at 191.
    frame.convertTo(f, CV_32FC3, e.gain, e.offset);
    if (e.gradient > 0) {
        // The same in every row.
        ramp.create(frame.size(), CV_32FC1);
        // The factor falls from 1 at the left edge towards 1 - gradient at the right: with 0.4,
        // the middle column gets 0.8.
        auto* first = ramp.ptr<float>(0);
        for (int x = 0; x < ramp.cols; ++x)
            first[x] = float(1 - e.gradient * x / ramp.cols);
        for (int y = 1; y < ramp.rows; ++y)
            std::copy(first, first + ramp.cols, ramp.ptr<float>(y));
        cv::merge(std::vector<cv::Mat>{ramp, ramp, ramp}, r3);
        cv::multiply(f, r3, f);
    }
    if (e.noise_sigma > 0) {
        noise.create(frame.size(), CV_32FC3);
        // The same seed and frame size repeat the same noise, so a sequence needs a new seed for
        // each frame.
        cv::RNG rng(seed * 31 + 7);
        rng.fill(noise, cv::RNG::NORMAL, 0, e.noise_sigma);
        cv::add(f, noise, f);
    }
    // The one place where values are rounded and clipped to 0..255, after noise has been added in
    // both directions.
    f.convertTo(frame, CV_8UC3);
}

}  // namespace ar::synth
