#pragma once
// Target databases: a ".xml" description (format version, targets with name, physical width and
// picture size) and a ".dat" binary beside it with the same base name (reference picture,
// keypoints, descriptors, tracking points). Built by `kavuni-targets build`, loaded by target
// sets. The loader trusts nothing: every count and length is bounded before anything is
// allocated, and a pair whose halves disagree is refused. Any thread may load, check, build or
// save (the tracker loads off the main thread too); a loaded Target is immutable and shared
// between threads.
//
// Rooms: database.cpp loads and checks, database_files.cpp writes, database_format.cpp and
// database_xml.cpp hold the two byte forms (database_format.h, internal), target_build.cpp
// builds targets from pictures.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace ar {

inline constexpr std::uint32_t kDatabaseVersion = 1;
// The smallest picture a target is built from, on either side.
inline constexpr int kMinTargetSide = 32;
// Longest side of the reference picture that features are taken from.
inline constexpr int kReferenceMaxSide = 480;

struct Target {
    std::string name;
    double width_mm = 0;                    // physical width of the printed picture
    int image_width = 0, image_height = 0;  // the source picture, px
    double ref_scale = 1;                   // source px per reference px
    cv::Mat reference;                      // CV_8UC1, reference px
    std::vector<cv::Point2f> keypoints;     // reference px
    std::vector<std::uint8_t> octaves;      // pyramid level each keypoint came from
    std::vector<std::uint8_t> angles;       // keypoint orientation, 256 steps per turn
    cv::Mat descriptors;                    // keypoints.size() x 32, CV_8UC1
    // The last this many keypoints come from views of the picture under strong tilt or at its
    // coarsest levels, not from the picture as it is; databases built before there were views
    // have none.
    std::size_t view_keypoints = 0;
    std::vector<cv::Point2f> track_points;  // corners that frame-to-frame tracking follows
    // Derived at load, not stored: reference, then halved until small.
    std::vector<cv::Mat> reference_pyramid;

    void derive();  // fills reference_pyramid
};

using TargetPtr = std::shared_ptr<const Target>;

struct Database {
    std::vector<TargetPtr> targets;
};

// The ".dat" file that belongs to a ".xml" path.
std::filesystem::path dat_path_for(const std::filesystem::path& xml);

// Both files of the pair are regular files.
bool database_exists(const std::filesystem::path& xml);

// The pair whose description is at `xml`, or why it was refused.
base::Result<Database> load_database(const std::filesystem::path& xml);

// Whether a pair looks whole without loading it: the description's header and targets, and the
// data file's header and each target's sections, their lengths summed against the file's size.
// Reads a few bytes per section and allocates nothing sized by the file, so it is cheap enough
// to run on every downloaded pair; it does not hash the data or read the pictures, which only
// `load_database` does. The halves may lie under any names (a download's temporaries).
base::Result<void> check_database_shape(const std::filesystem::path& xml, const std::filesystem::path& dat);

// A BGRA picture as it prints: transparent parts are white paper. Other pictures unchanged.
cv::Mat on_white_paper(const cv::Mat& picture);

// Whether a target also gets keypoints of its own at the coarsest pyramid levels, where ORB's
// share of the budget leaves a few dozen: more small and blurred views are found, but a page
// sliding in is found frames later (chance matches at those levels crowd the candidates, and
// a pose from coarse matches aligns worse), so it is off by default. They count among the view
// keypoints, so databases with and without them read the same.
enum class CoarseLevels { Skip, Add };

// Takes the features of one picture (BGR, BGRA or gray). Deterministic: the same picture gives
// the same target, byte for byte. Throws std::invalid_argument for an empty or tiny picture.
Target build_target(const cv::Mat& picture, std::string name, double width_mm,
                    CoarseLevels coarse = CoarseLevels::Skip);

// Writes BASE.xml and BASE.dat: both to temporary files first, then renamed into place, so a
// failure at any step leaves the old pair as it was and no temporary file. Names must be
// unique.
base::Result<void> save_database(const std::filesystem::path& base, const std::vector<Target>& targets);

// The byte forms, exposed so that tests can damage them.
std::string encode_xml(const std::vector<Target>& targets, const std::string& dat_name,
                       const std::string& dat_bytes);
std::string encode_dat(const std::vector<Target>& targets);
base::Result<Database> decode_database(const std::string& xml_text, const std::string& dat_bytes);

}  // namespace ar
