#include "ar/processor.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace ar {

namespace {

// While a view moves less than this (frame px, at every corner) from the pose last reported,
// the change is mostly sensor noise: the reported pose follows it only part of the way. A
// larger step is motion and is reported at once, so the steadied pose is never further than
// this from the measured one.
constexpr double kStillPx = 1.0;
// The part of a still view's change that the reported pose follows each frame: noise on the
// corners drops to about sqrt(k / (2 - k)) of its size.
constexpr double kStillFollow = 0.25;

// A prediction this far off (frame px, at the worst corner) gets a second, finer alignment.
constexpr double kRefineAfterPx = 1.5;
// A view that moved this far since the last frame is reported as in fast motion (blur and
// lag make its corners less certain).
constexpr double kFastMotionPx = 20;
// Below this share of the target inside the frame, a track is only extended.
constexpr double kMinVisible = 0.5;
// A track with fewer agreeing points than this (or than half those tried) is limited.
constexpr int kMinSteadyPoints = 12;

// A word placed by its page is reported unless its middle part is blank in the frame (a hand
// or a sheet over it): a printed picture keeps a good share of its contrast under dim or uneven
// light, and blank paper shows only sensor noise.
constexpr double kWordKeepsContrast = 0.2;
constexpr double kBlankSpread = 4;
// Share of the word's quad, around its centre, whose contrast is looked at (its middle, so
// that neighbouring print around a turned picture does not count).
constexpr float kMiddleShare = 0.7f;

bool blank_in_frame(const cv::Mat& gray, const Target& word, const Corners& c, cv::Point2f centre) {
    std::vector<cv::Point> poly;
    for (const auto& k : c)
        poly.emplace_back(cvRound(centre.x + kMiddleShare * (k.x - centre.x)),
                          cvRound(centre.y + kMiddleShare * (k.y - centre.y)));
    const cv::Rect box = cv::boundingRect(poly) & cv::Rect(0, 0, gray.cols, gray.rows);
    if (box.width < 2 || box.height < 2)
        return false;
    cv::Mat mask(box.size(), CV_8UC1, cv::Scalar(0));
    for (auto& p : poly)
        p -= box.tl();
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    cv::Scalar mean, seen, ref_mean, printed;
    cv::meanStdDev(gray(box), mean, seen, mask);
    cv::meanStdDev(word.reference, ref_mean, printed);
    return seen[0] < std::max(kBlankSpread, kWordKeepsContrast * printed[0]);
}

// The measured view, steadied against the one reported last frame.
cv::Matx33d steadied(const Target& t, const cv::Matx33d& shown, const cv::Matx33d& measured) {
    const float w = float(t.reference.cols), h = float(t.reference.rows);
    const std::vector<cv::Point2f> ref{{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> before, now;
    cv::perspectiveTransform(ref, before, cv::Mat(shown));
    cv::perspectiveTransform(ref, now, cv::Mat(measured));
    for (std::size_t k = 0; k < 4; ++k)
        if (cv::norm(now[k] - before[k]) >= kStillPx)
            return measured;
    std::vector<cv::Point2f> blended(4);
    for (std::size_t k = 0; k < 4; ++k)
        blended[k] = before[k] + float(kStillFollow) * (now[k] - before[k]);
    return cv::Matx33d(cv::getPerspectiveTransform(ref, blended));
}

cv::Mat gray_of(const cv::Mat& frame) {
    cv::Mat gray;
    if (frame.channels() == 3)
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, gray, cv::COLOR_BGRA2GRAY);
    else
        gray = frame;
    return gray;
}

TargetResult result_of(const TargetPtr& target, const cv::Matx33d& H, Status status, StatusDetail detail,
                       int inliers, const Intrinsics& camera) {
    TargetResult r;
    r.target = target;
    r.H = H;
    r.status = status;
    r.detail = detail;
    r.corners = corners_of(*target, H);
    r.pose = pose_of(*target, r.corners, camera);
    r.inliers = inliers;
    return r;
}

}  // namespace

FrameProcessor::FrameProcessor(ProcessorParams params) : m_params(std::move(params)) {}

void FrameProcessor::set_index(std::shared_ptr<const TargetIndex> index) {
    PageLayout layout = index ? printed_layout(*index) : PageLayout{};
    set_index(std::move(index), std::move(layout));
}

void FrameProcessor::set_index(std::shared_ptr<const TargetIndex> index, PageLayout layout) {
    m_index = std::move(index);
    m_layout = std::move(layout);
    if (m_index)
        m_layout.resize(m_index->targets().size());
    m_positions.clear();
    if (m_index)
        for (int i = 0; i < int(m_index->targets().size()); ++i)
            m_positions[m_index->targets()[std::size_t(i)].get()] = i;
    std::erase_if(m_tracks, [&](const Track& t) {
        if (!m_index)
            return true;
        const auto& all = m_index->targets();
        return std::find(all.begin(), all.end(), t.target) == all.end();
    });
}

void FrameProcessor::reset() {
    m_tracks.clear();
    m_last_detection = -1000;
}

std::vector<TargetResult> FrameProcessor::process(const cv::Mat& frame) {
    ++m_frame;
    std::vector<TargetResult> results;
    if (frame.empty() || frame.cols < kMinFrameSide || frame.rows < kMinFrameSide)
        return results;
    const cv::Mat gray = gray_of(frame);
    const Intrinsics camera = m_params.camera.value_or(Intrinsics::for_frame(gray.size()));
    const FrameImages images(gray);
    follow_tracks(images, camera, results);
    const bool due = m_tracks.empty() || m_frame - m_last_detection >= m_params.detect_interval;
    if (m_index && due) {
        m_last_detection = m_frame;
        detect_new(images, camera, results);
    }
    place_printed_words(results, gray, camera);
    return results;
}

// Follow the tracked targets: predict with the last motion, then align the reference.
void FrameProcessor::follow_tracks(const FrameImages& images, const Intrinsics& camera,
                                   std::vector<TargetResult>& results) {
    for (auto it = m_tracks.begin(); it != m_tracks.end();) {
        cv::Matx33d predicted = it->velocity * it->H;
        Alignment a = align_to_reference(images, *it->target, predicted, 2, Agreement::Skip);
        if (!a.ok)
            a = align_to_reference(images, *it->target, it->H, 3, Agreement::Skip);
        if (!a.ok) {
            it = m_tracks.erase(it);
            continue;
        }
        // After a large step a second, finer pass from the new pose removes what remains.
        if (largest_step(*it->target, predicted, a.H) > kRefineAfterPx) {
            Alignment fine = align_to_reference(images, *it->target, a.H, 1, Agreement::Skip);
            if (fine.ok)
                a.H = fine.H, a.points = fine.points;
        }
        const bool fast = largest_step(*it->target, it->H, a.H) > kFastMotionPx;
        cv::Matx33d v = a.H * it->H.inv();
        it->velocity = v * (1.0 / v(2, 2));
        it->H = a.H;
        it->shown = steadied(*it->target, it->shown, a.H);
        ++it->frames;
        Status status = Status::Tracked;
        StatusDetail detail = StatusDetail::Steady;
        if (a.visible < kMinVisible) {
            status = Status::ExtendedTracked;
            detail = StatusDetail::PartlyVisible;
        } else if (a.points < std::max(kMinSteadyPoints, a.tried / 2)) {
            status = Status::Limited;
            detail = StatusDetail::FewFeatures;
        } else if (fast) {
            detail = StatusDetail::FastMotion;
        }
        results.push_back(result_of(it->target, it->shown, status, detail, a.points, camera));
        ++it;
    }
}

// Recognition of the targets that are neither tracked nor placed by a followed page, and of
// those printed inside the tracked ones; each found starts a track.
void FrameProcessor::detect_new(const FrameImages& images, const Intrinsics& camera,
                                std::vector<TargetResult>& results) {
    const auto& all = m_index->targets();
    std::vector<bool> skip(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i)
        for (auto& t : m_tracks)
            if (t.target == all[i])
                skip[i] = true;
    // The words of a followed page are placed by it below; recognition need not find them.
    for (const TargetResult& r : results)
        if (r.status != Status::Limited)
            if (int p = position(r.target); p >= 0)
                for (const PrintedPlace& place : m_layout[std::size_t(p)])
                    skip[std::size_t(place.target)] = true;
    // Targets printed inside the tracked ones that the layout does not know are aligned
    // from the track's view; recognition skips tracked targets, so it cannot place them.
    std::vector<std::pair<int, cv::Matx33d>> views;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (auto& t : m_tracks)
            if (t.target == all[i])
                views.emplace_back(int(i), t.H);
    std::vector<Detection> found = recognize(images, *m_index, skip, m_params.recognizer);
    for (const Detection& d : found)
        skip[std::size_t(d.target)] = true;
    if (!views.empty())
        for (Detection& d : find_printed(images, *m_index, views, skip, m_params.recognizer))
            found.push_back(d);
    for (const Detection& d : found) {
        const TargetPtr& target = all[std::size_t(d.target)];
        m_tracks.push_back({target, d.H, cv::Matx33d::eye(), d.H, 0});
        results.push_back(result_of(target, d.H, Status::Detected, StatusDetail::None, d.inliers, camera));
    }
}

}  // namespace ar

namespace ar {

int FrameProcessor::position(const TargetPtr& target) const {
    auto it = m_positions.find(target.get());
    return it == m_positions.end() ? -1 : it->second;
}

void FrameProcessor::place_printed_words(std::vector<TargetResult>& results, const cv::Mat& gray,
                                         const Intrinsics& camera) {
    if (!m_index)
        return;
    const cv::Size frame = gray.size();
    const auto& all = m_index->targets();
    const cv::Rect2f inside(0, 0, float(frame.width), float(frame.height));
    std::vector<bool> placed(all.size(), false);
    std::vector<TargetResult> words;
    for (const TargetResult& page : results) {
        // A page seen with few agreeing points places nothing: its words keep their own tracks.
        const int p = position(page.target);
        if (p < 0 || page.status == Status::Limited)
            continue;
        for (const PrintedPlace& place : m_layout[std::size_t(p)]) {
            if (placed[std::size_t(place.target)])
                continue;  // printed on two pages in view: the first places it
            const TargetPtr& word = all[std::size_t(place.target)];
            cv::Matx33d H = page.H * place.H;
            H *= 1.0 / H(2, 2);
            const Corners c = corners_of(*word, H);
            int corners_in = 0;
            cv::Point2f centre(0, 0);
            for (const auto& k : c) {
                corners_in += inside.contains(k);
                centre += k * 0.25f;
            }
            if (!inside.contains(centre))
                continue;  // a word whose middle is outside the frame is not seen
            if (blank_in_frame(gray, *word, c, centre))
                continue;  // covered, or not printed on this copy of the page
            placed[std::size_t(place.target)] = true;
            TargetResult r;
            r.target = word;
            r.H = H;
            r.corners = c;
            r.pose = pose_of(*word, c, camera);
            if (page.status == Status::Detected) {
                r.status = Status::Detected;
            } else if (corners_in == 4) {
                r.status = Status::Tracked;
                r.detail = page.detail == StatusDetail::PartlyVisible ? StatusDetail::Steady : page.detail;
            } else {
                r.status = Status::ExtendedTracked;
                r.detail = StatusDetail::PartlyVisible;
            }
            words.push_back(std::move(r));
        }
    }
    // A placed word is no longer followed alone: its page places it more steadily, and a word
    // found both ways would be reported twice.
    auto is_placed = [&](const TargetPtr& t) {
        const int i = position(t);
        return i >= 0 && placed[std::size_t(i)];
    };
    std::erase_if(m_tracks, [&](const Track& t) { return is_placed(t.target); });
    std::erase_if(results, [&](const TargetResult& r) { return is_placed(r.target); });
    for (auto& w : words)
        results.push_back(std::move(w));
}

}  // namespace ar
