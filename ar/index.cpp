#include "ar/index.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

namespace ar {
namespace {

// A keypoint may belong to several targets (a word picture printed on a page), so each target
// near the best one gets its own ratio test; targets this far behind the best are noise.
constexpr int kMargin = 8;
// A crowded bucket holds the bland patterns every picture has; it says little and costs much.
constexpr std::uint32_t kMaxBucket = 24;
// The second nearest keypoint of a target must lie this far (reference px, squared) from the
// nearest: the same corner found at the next pyramid level is no ambiguity.
constexpr float kSameCorner = 64;

inline int hamming(const std::uint64_t* a, const std::uint64_t* b) {
    return __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]) +
           __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]);
}

}  // namespace

TargetIndex::TargetIndex(std::vector<TargetPtr> targets) : m_targets(std::move(targets)) {
    copy_rows();
    choose_key_bits();
    fill_tables();
    link_printed();
}

void TargetIndex::copy_rows() {
    for (const auto& target : m_targets) {
        m_first_row.push_back(std::uint32_t(m_rows.size()));
        const cv::Mat& d = target->descriptors;
        for (int k = 0; k < d.rows; ++k) {
            Row row;
            std::memcpy(row.w, d.ptr(k), 32);
            m_rows.push_back(row);
        }
    }
    m_first_row.push_back(std::uint32_t(m_rows.size()));
}

void TargetIndex::choose_key_bits() {
    const std::size_t rows = m_rows.size();
    // About four entries per bucket whatever the number of targets: the cost of a lookup stays
    // flat as the index grows.
    while (m_key_bits < 16 && (std::size_t(1) << m_key_bits) * 4 < rows)
        ++m_key_bits;
    // Key bits are the descriptor bits closest to an even split over these targets (the most
    // informative ones), dealt to the tables in a fixed shuffled order: the same targets give
    // the same index on every run.
    std::vector<int> ones(256, 0);
    for (std::size_t i = 0; i < rows; ++i)
        for (int b = 0; b < 256; ++b)
            ones[std::size_t(b)] += int((m_rows[i].w[b / 64] >> (b % 64)) & 1);
    std::vector<int> order(256);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::abs(2 * ones[std::size_t(a)] - int(rows)) <
               std::abs(2 * ones[std::size_t(b)] - int(rows));
    });
    order.resize(std::size_t(kTables * m_key_bits));
    std::mt19937 rng(20240611u);
    for (std::size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[std::uniform_int_distribution<std::size_t>(0, i)(rng)]);
    m_bits.assign(order.begin(), order.end());
}

void TargetIndex::fill_tables() {
    const std::size_t n = m_rows.size();
    m_start.assign(kTables, std::vector<std::uint32_t>((1u << m_key_bits) + 1, 0));
    m_entries.assign(kTables, std::vector<std::uint32_t>(n));
    std::vector<std::uint32_t> keys(n);
    for (int table = 0; table < kTables; ++table) {
        auto& start = m_start[std::size_t(table)];
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = key(reinterpret_cast<const std::uint8_t*>(m_rows[i].w), table);
            ++start[keys[i] + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            m_entries[std::size_t(table)][fill[keys[i]]++] = std::uint32_t(i);
    }
}

std::uint32_t TargetIndex::key(const std::uint8_t* d, int table) const {
    std::uint32_t k = 0;
    const std::uint16_t* bits = &m_bits[std::size_t(table) * std::size_t(m_key_bits)];
    for (int i = 0; i < m_key_bits; ++i)
        k |= std::uint32_t((d[bits[i] >> 3] >> (bits[i] & 7)) & 1) << i;
    return k;
}

// Every step of a lookup waits on memory (bucket bounds, bucket, rows, each a likely cache
// miss), so query rows go through the steps in batches: the fetches of a whole batch are under
// way together instead of one after another.
struct TargetIndex::Batch {
    std::uint32_t keys[kBatch][kTables];
    std::uint32_t from[kBatch][kTables], to[kBatch][kTables];
    std::uint32_t begin[kBatch + 1];  // each row's candidates, then their end
};

void TargetIndex::match(const cv::Mat& query, int max_distance, float ratio, std::vector<Match>& out) const {
    out.clear();
    if (m_rows.empty())
        return;
    thread_local std::vector<std::uint32_t> candidates;
    Batch batch;
    for (int r0 = 0; r0 < query.rows; r0 += kBatch) {
        const int n = std::min(kBatch, query.rows - r0);
        find_buckets(query, r0, n, batch);
        gather_candidates(n, batch, candidates);
        for (int b = 0; b < n; ++b) {
            auto first = candidates.begin() + batch.begin[b], last = candidates.begin() + batch.begin[b + 1];
            if (first == last)
                continue;
            std::sort(first, last);
            last = std::unique(first, last);
            match_row(query.ptr(r0 + b), r0 + b, &*first, std::size_t(last - first), max_distance, ratio,
                      out);
        }
    }
}

// The bucket of each row of the batch in each table, their bounds fetched together.
void TargetIndex::find_buckets(const cv::Mat& query, int first, int n, Batch& batch) const {
    for (int b = 0; b < n; ++b)
        for (int table = 0; table < kTables; ++table) {
            batch.keys[b][table] = key(query.ptr(first + b), table);
            __builtin_prefetch(&m_start[std::size_t(table)][batch.keys[b][table]]);
        }
    for (int b = 0; b < n; ++b)
        for (int table = 0; table < kTables; ++table) {
            const auto& start = m_start[std::size_t(table)];
            const std::uint32_t k = batch.keys[b][table];
            std::uint32_t& from = batch.from[b][table];
            std::uint32_t& to = batch.to[b][table];
            from = start[k];
            to = start[k + 1];
            if (to - from > kMaxBucket)
                to = from;
            else if (to > from)
                __builtin_prefetch(&m_entries[std::size_t(table)][from]);
        }
}

// The rows in the buckets of each row of the batch, their descriptors fetched together.
void TargetIndex::gather_candidates(int n, Batch& batch, std::vector<std::uint32_t>& candidates) const {
    candidates.clear();
    for (int b = 0; b < n; ++b) {
        batch.begin[b] = std::uint32_t(candidates.size());
        for (int table = 0; table < kTables; ++table) {
            const std::uint32_t* e = m_entries[std::size_t(table)].data();
            for (std::uint32_t i = batch.from[b][table]; i < batch.to[b][table]; ++i) {
                __builtin_prefetch(&m_rows[e[i]]);
                candidates.push_back(e[i]);
            }
        }
    }
    batch.begin[n] = std::uint32_t(candidates.size());
}

// The matches of one query row among its candidate rows (sorted, distinct): per target near the
// best, its nearest keypoint when the ratio test passes.
void TargetIndex::match_row(const std::uint8_t* descriptor, int row, std::uint32_t* cand, std::size_t count,
                            int max_distance, float ratio, std::vector<Match>& out) const {
    thread_local std::vector<int> distance;
    std::uint64_t w[4];
    std::memcpy(w, descriptor, 32);
    distance.resize(count);
    int best = 257;
    for (std::size_t i = 0; i < count; ++i) {
        distance[i] = hamming(w, m_rows[cand[i]].w);
        best = std::min(best, distance[i]);
    }
    if (best > max_distance)
        return;
    // Rows are ordered by target, so each target's candidates are contiguous.
    int t = 0;
    for (std::size_t i = 0; i < count;) {
        while (m_first_row[std::size_t(t) + 1] <= cand[i])
            ++t;
        const std::uint32_t first_row = m_first_row[std::size_t(t)],
                            end_row = m_first_row[std::size_t(t) + 1];
        std::size_t end = i;
        std::size_t at = i;
        for (; end < count && cand[end] < end_row; ++end)
            if (distance[end] < distance[at])
                at = end;
        const int d1 = distance[at];
        const std::size_t i0 = i;
        i = end;
        if (d1 > max_distance || d1 > best + kMargin)
            continue;
        int d2 = 257;
        const auto& kps = m_targets[std::size_t(t)]->keypoints;
        const cv::Point2f p1 = kps[cand[at] - first_row];
        for (std::size_t j = i0; j < end; ++j) {
            if (j == at || distance[j] >= d2)
                continue;
            cv::Point2f d = kps[cand[j] - first_row] - p1;
            if (d.x * d.x + d.y * d.y > kSameCorner)
                d2 = distance[j];
        }
        if (float(d1) < ratio * float(d2))
            out.push_back({row, t, int(cand[at] - first_row), d1});
    }
}

}  // namespace ar
