#pragma once
// Pictures and folders shared by the AR tests. Generated, so the tests need no installed images.
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ar/database.h"
#include "ar/synth.h"
#include "testing/temp_dir.h"

namespace ar::test {

// A fresh folder, removed when the test program ends.
inline std::filesystem::path temp_dir(const std::string& name) {
    static std::vector<std::unique_ptr<testkit::TempDir>> dirs;
    dirs.push_back(std::make_unique<testkit::TempDir>("ar-" + name));
    return dirs.back()->path();
}

// A page-like picture; different seeds give pictures that share no features.
inline cv::Mat picture(int seed, cv::Size size = {400, 300}) {
    return synth::textured_picture(size, std::uint64_t(seed));
}

// Builds DIR/NAME.xml from generated pictures named `prefix` + index.
inline std::filesystem::path make_database(const std::filesystem::path& dir, const std::string& name,
                                           const std::vector<std::pair<std::string, cv::Mat>>& pictures) {
    std::vector<Target> targets;
    for (auto& [n, img] : pictures)
        targets.push_back(build_target(img, n, 150));
    auto base = dir / name;
    if (!save_database(base, targets).empty())
        return {};
    return base.string() + ".xml";
}

}  // namespace ar::test
