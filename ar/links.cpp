#include "ar/links.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <unordered_map>

#include "ar/features.h"

namespace ar {
namespace {

// A page is searched with a large feature budget: the words printed on it are a small part of it.
constexpr int kPageFeatures = 4000;
// Search features are about 40 bytes a keypoint, 160 KB a page: a few books' pages.
constexpr std::size_t kMaxPages = 48;
// Outcomes are a few dozen bytes each: far more pairs than a book has pages times words.
constexpr std::size_t kMaxPairs = std::size_t(1) << 15;

class Hash {
public:
    void add(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            mix(w);
        }
        std::uint64_t tail = size;
        for (; i < size; ++i)
            tail = (tail << 8) | p[i];
        mix(tail);
    }
    template <class T>
    void add_value(const T& v) {
        add(&v, sizeof v);
    }
    std::uint64_t value() const { return m_h; }

private:
    // Multiply-xorshift over 64-bit words: fast, and every input bit reaches every output bit.
    void mix(std::uint64_t w) {
        m_h ^= w + 0x9e3779b97f4a7c15ull + (m_h << 6) + (m_h >> 2);
        m_h *= 0xbf58476d1ce4e5b9ull;
        m_h ^= m_h >> 31;
    }
    std::uint64_t m_h = 0xcbf29ce484222325ull;
};

struct PairKey {
    LinkKind kind;
    std::uint64_t page, word;
    auto operator<=>(const PairKey&) const = default;
};

struct Store {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<const PageFeatures>> pages;
    std::deque<std::uint64_t> page_order;  // oldest first
    std::map<PairKey, LinkOutcome> pairs;
    std::deque<PairKey> pair_order;
};

// Never destroyed: the program's end waits for index builds that nobody else waits for
// (ar/background.h) only during static destruction, which could take this store away first.
Store& store_of() {
    static Store* s = new Store;
    return *s;
}

std::shared_ptr<const PageFeatures> compute_page_features(const Target& page) {
    auto out = std::make_shared<PageFeatures>();
    if (page.reference.empty())
        return out;
    cv::Mat twice;
    cv::resize(page.reference, twice, cv::Size(), 2, 2, cv::INTER_LINEAR);
    std::vector<cv::KeyPoint> kps;
    detail::frame_orb(kPageFeatures)->detectAndCompute(twice, cv::noArray(), kps, out->descriptors);
    out->points.reserve(kps.size());
    // Back to page reference px: pixel centres of the doubled picture lie half a pixel in.
    for (const auto& k : kps)
        out->points.push_back((k.pt - cv::Point2f(0.5f, 0.5f)) * 0.5f);
    return out;
}

std::shared_ptr<const PageFeatures> held_page(Store& s, std::uint64_t key) {
    std::lock_guard lock(s.mutex);
    auto it = s.pages.find(key);
    return it == s.pages.end() ? nullptr : it->second;
}

void hold_page(Store& s, std::uint64_t key, std::shared_ptr<const PageFeatures> features) {
    std::lock_guard lock(s.mutex);
    // Two builds may have searched the same page at once: the first one kept stays.
    if (!s.pages.emplace(key, std::move(features)).second)
        return;
    s.page_order.push_back(key);
    while (s.page_order.size() > kMaxPages) {
        s.pages.erase(s.page_order.front());
        s.page_order.pop_front();
    }
}

}  // namespace

std::uint64_t content_key(const Target& t) {
    Hash h;
    h.add(t.name.data(), t.name.size());
    h.add_value(t.width_mm);
    h.add_value(t.image_width);
    h.add_value(t.image_height);
    h.add_value(t.reference.cols);
    h.add_value(t.reference.rows);
    h.add(t.keypoints.data(), t.keypoints.size() * sizeof(cv::Point2f));
    if (!t.descriptors.empty() && t.descriptors.isContinuous())
        h.add(t.descriptors.data, t.descriptors.total() * t.descriptors.elemSize());
    else
        for (int r = 0; r < t.descriptors.rows; ++r)
            h.add(t.descriptors.ptr(r), std::size_t(t.descriptors.cols) * t.descriptors.elemSize());
    return h.value();
}

namespace links {

std::shared_ptr<const PageFeatures> page_features(const Target& page, std::uint64_t page_key) {
    Store& s = store_of();
    if (auto held = held_page(s, page_key))
        return held;
    // Searched outside the lock: other builds go on meanwhile.
    auto features = compute_page_features(page);
    hold_page(s, page_key, features);
    return features;
}

void prepare_pages(const std::vector<TargetPtr>& targets) {
    double widest = 0;
    for (const auto& t : targets)
        widest = std::max(widest, t->width_mm);
    std::size_t prepared = 0;
    for (const auto& t : targets) {
        // Narrower targets are words; more pages than are held would only push each other out.
        if (t->width_mm < widest || prepared == kMaxPages)
            continue;
        page_features(*t, content_key(*t));
        ++prepared;
    }
}

std::optional<LinkOutcome> find(LinkKind kind, std::uint64_t page_key, std::uint64_t word_key) {
    Store& s = store_of();
    std::lock_guard lock(s.mutex);
    auto it = s.pairs.find({kind, page_key, word_key});
    if (it == s.pairs.end())
        return std::nullopt;
    return it->second;
}

void store(LinkKind kind, std::uint64_t page_key, std::uint64_t word_key, const LinkOutcome& outcome) {
    Store& s = store_of();
    std::lock_guard lock(s.mutex);
    const PairKey key{kind, page_key, word_key};
    if (!s.pairs.emplace(key, outcome).second)
        return;
    s.pair_order.push_back(key);
    while (s.pair_order.size() > kMaxPairs) {
        s.pairs.erase(s.pair_order.front());
        s.pair_order.pop_front();
    }
}

void forget() {
    Store& s = store_of();
    std::lock_guard lock(s.mutex);
    s.pages.clear();
    s.page_order.clear();
    s.pairs.clear();
    s.pair_order.clear();
}

std::size_t pages_held() {
    Store& s = store_of();
    std::lock_guard lock(s.mutex);
    return s.pages.size();
}

std::size_t pairs_held() {
    Store& s = store_of();
    std::lock_guard lock(s.mutex);
    return s.pairs.size();
}

}  // namespace links
}  // namespace ar
