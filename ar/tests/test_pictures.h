#pragma once
// Pictures and folders shared by the AR tests. Generated, so the tests need no installed images.
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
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

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A page-like picture; different seeds give pictures that share no features.
inline cv::Mat picture(int seed, cv::Size size = {400, 300}) {
    return synth::textured_picture(size, std::uint64_t(seed));
}

// A photograph or pattern of Debian's mate-backgrounds or gnome-backgrounds (installed by
// scripts/setup), e.g. "mate/nature/LadyBird.jpg", or another packaged picture by its absolute
// path: its middle 4:3 part at `size`. Empty when the file is missing.
inline cv::Mat backdrop(const std::string& file, cv::Size size = {480, 360}) {
    cv::Mat m = cv::imread(file.front() == '/' ? file : "/usr/share/backgrounds/" + file, cv::IMREAD_COLOR);
    if (m.empty())
        return m;
    cv::Rect crop(0, 0, m.cols, m.rows);
    if (m.cols * size.height > m.rows * size.width)
        crop = cv::Rect((m.cols - m.rows * size.width / size.height) / 2, 0,
                        m.rows * size.width / size.height, m.rows);
    else
        crop = cv::Rect(0, (m.rows - m.cols * size.height / size.width) / 2, m.cols,
                        m.cols * size.height / size.width);
    cv::Mat out;
    cv::resize(m(crop), out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// Builds DIR/NAME.xml from generated pictures named `prefix` + index.
inline std::filesystem::path make_database(const std::filesystem::path& dir, const std::string& name,
                                           const std::vector<std::pair<std::string, cv::Mat>>& pictures) {
    std::vector<Target> targets;
    for (auto& [n, img] : pictures)
        targets.push_back(build_target(img, n, 150));
    auto base = dir / name;
    if (!save_database(base, targets))
        return {};
    return base.string() + ".xml";
}

}  // namespace ar::test
