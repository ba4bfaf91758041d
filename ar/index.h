#pragma once
// The descriptors of every active target in hash tables over descriptor bits, so that a frame's
// descriptors meet only near candidates of all targets together instead of being compared with
// each target in turn; and the targets printed inside others (word pictures on their pages),
// found when the index is built. Built on whichever thread constructs it (the tracker builds
// off the main thread); immutable afterwards, so threads may share it. match() keeps scratch
// space per thread.
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "ar/database.h"

namespace ar {

class TargetIndex {
public:
    explicit TargetIndex(std::vector<TargetPtr> targets);

    const std::vector<TargetPtr>& targets() const { return m_targets; }
    std::size_t descriptor_count() const { return m_rows.size(); }

    struct Match {
        int query = -1;     // row of the query
        int target = -1;    // index into targets()
        int keypoint = -1;  // index into that target's keypoints
        int distance = 0;
    };
    // For each query row and each target it comes near: the nearest keypoint of that target,
    // if it is within `max_distance` and clearly nearer than the target's second nearest
    // (`ratio`). The ratio is taken within a target, so a word picture that is also printed on
    // a page matches both.
    void match(const cv::Mat& query, int max_distance, float ratio, std::vector<Match>& out) const;

    // A target printed inside another one (a word picture on its page), found when the index
    // is built from the pictures themselves: `H` maps the printed target's reference px to the
    // enclosing target's reference px.
    struct Printed {
        int target = -1;
        cv::Matx33d H;
    };
    const std::vector<Printed>& printed_in(int target) const { return m_printed[std::size_t(target)]; }

private:
    static constexpr int kTables = 10;
    // Query rows looked up together (index.cpp says why).
    static constexpr int kBatch = 16;
    struct Batch;

    void copy_rows();
    void choose_key_bits();
    void fill_tables();
    std::uint32_t key(const std::uint8_t* d, int table) const;
    void find_buckets(const cv::Mat& query, int first, int n, Batch& batch) const;
    void gather_candidates(int n, Batch& batch, std::vector<std::uint32_t>& candidates) const;
    void match_row(const std::uint8_t* descriptor, int row, std::uint32_t* cand, std::size_t count,
                   int max_distance, float ratio, std::vector<Match>& out) const;

    void link_printed();
    std::vector<std::vector<Printed>> m_printed;  // per enclosing target

    int m_key_bits = 12;  // grows with the index, so that buckets stay small

    // One descriptor per cache line half: a row never straddles two lines, so a candidate
    // costs at most one miss.
    struct alignas(32) Row {
        std::uint64_t w[4];
    };
    std::vector<TargetPtr> m_targets;
    std::vector<Row> m_rows;                          // every target's descriptors, target by target
    std::vector<std::uint32_t> m_first_row;           // per target, then the row count
    std::vector<std::uint16_t> m_bits;                // kTables * kKeyBits bit positions
    std::vector<std::vector<std::uint32_t>> m_start;  // per table: bucket offsets
    std::vector<std::vector<std::uint32_t>> m_entries;
};

}  // namespace ar
