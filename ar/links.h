#pragma once
// What is known about where word pictures are printed on pages, kept across index builds.
//
// Finding a word on a page searches the page like a frame with a large feature budget and then
// checks every candidate place against both clean pictures: tens of milliseconds a page. A unit
// switch builds a new index from the same pages and another unit's words, and switching back
// loads that unit's words from the same file again, so the work is kept, process-wide, under
// keys made from the pictures' content (not their addresses): a page's search features, and the
// outcome of each (page, word) pair, found or not. A database loaded twice gives the same keys.
//
// Thread-safe: index builds run on workers, several at once. Entries are bounded; the oldest go
// first. Internal to ar/: the index's links (recognizer.cpp) and the page layout (layout.cpp)
// use it, the tracker fills it ahead of need.
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "ar/database.h"

namespace ar {

// The same for two targets built from the same picture with the same name and width, whether
// built now or loaded from a database; different for any other target in practice.
std::uint64_t content_key(const Target& target);

// A page searched like a frame: keypoints in page reference px and their descriptors.
struct PageFeatures {
    std::vector<cv::Point2f> points;
    cv::Mat descriptors;
};

// How a word was looked for on a page: from matched features (any turn and scale), or upright at
// its printed size (feature-poor words). Each kind keeps its own outcomes.
enum class LinkKind { Features, Upright };

// A word's place on a page: word reference px -> page reference px; empty when it is not there.
using LinkOutcome = std::optional<cv::Matx33d>;

namespace links {

// The page's search features, computed once per page content. The page is enlarged twice before
// the search, so that words printed small still get features.
std::shared_ptr<const PageFeatures> page_features(const Target& page, std::uint64_t page_key);

// Computes the search features of the widest targets (the pages of a book's page sets) that are
// not known yet, so that the first index with their words need not. The tracker calls it off
// the main thread.
void prepare_pages(const std::vector<TargetPtr>& targets);

std::optional<LinkOutcome> find(LinkKind kind, std::uint64_t page_key, std::uint64_t word_key);
void store(LinkKind kind, std::uint64_t page_key, std::uint64_t word_key, const LinkOutcome& outcome);

// Drops everything known: the next index builds find every link anew (benchmarks measure that).
void forget();

// Entries held now, pages and pairs (tests check the bound).
std::size_t pages_held();
std::size_t pairs_held();

}  // namespace links
}  // namespace ar
