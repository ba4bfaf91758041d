/*
 * Checks the header reader and the size limits on pictures built byte by byte, with just enough
 * content for the header to be read. Tables of cases cover what is accepted, what is refused and
 * where the limits fall. The last test goes through real files in a temporary directory, where the
 * error text must name the file.
 */
#include "base/picture_header.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// 13 is the length of the IHDR data: width, height and five more bytes, zero here. The checksum
// and the pixels are left out, as the reader looks at the first 24 bytes only.
std::string png(std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string(5, '\0');
}
base::Result<base::PictureHeader> parse(const std::string& bytes) {
    return base::parse_picture_header(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// The JPEG and the BMP end on the last byte their readers need, 18 and 26 bytes long. The JPEG
// walk steps from offset 2 over the fill byte to 3, then by 2 + 4 to the frame header at 9, where
// 01 E0 is 480 and 02 80 is 640.
TEST(PictureHeader, ReadsTheDeclaredFormatAndSize) {
    using F = base::PictureFormat;
    // A JPEG: fill bytes and an application segment before the frame header (height, then width).
    const std::string jpeg =
        std::string("\xFF\xD8\xFF\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 18);
    // A BMP whose negative height says its rows run top-down.
    const std::string bmp = std::string("BM") + std::string(16, '\0') + std::string("\x80\x02\x00\x00", 4) +
                            std::string("\x20\xFE\xFF\xFF", 4);
    struct Case {
        const char* name;
        std::string bytes;
        F format;
        int width, height;
    };
    const Case cases[] = {
        {"png", png(640, 480), F::Png, 640, 480},
        {"jpeg", jpeg, F::Jpeg, 640, 480},
        {"bmp", bmp, F::Bmp, 640, 480},
        {"netpbm", "P6\n# made by hand\n640 480\n255\n", F::Netpbm, 640, 480},
        {"huge png", png(40000, 40000), F::Png, 40000, 40000},  // still declared; the limits refuse it
    };
    for (const Case& c : cases) {
        auto header = parse(c.bytes);
        ASSERT_TRUE(header) << c.name << ": " << header.error();
        EXPECT_EQ(header->format, c.format) << c.name;
        EXPECT_EQ(header->width, c.width) << c.name;
        EXPECT_EQ(header->height, c.height) << c.name;
    }
}

// The cut-off PNG has its width but ends before the height; 1u << 31 is twice the largest side
// that may be declared.
TEST(PictureHeader, RefusesWhatDeclaresNoUsableSize) {
    const std::pair<const char*, std::string> cases[] = {
        {"text", "not a picture"},
        {"empty", ""},
        {"cut-off png", png(640, 480).substr(0, 20)},
        {"zero width", png(0, 480)},
        {"beyond any size", png(1u << 31, 480)},
        {"scan before frame", std::string("\xFF\xD8\xFF\xDA\x00\x04xx", 8)},
        {"netpbm without height", "P5 640"},
    };
    for (const auto& [name, bytes] : cases) {
        auto header = parse(bytes);
        EXPECT_FALSE(header) << name;
        EXPECT_EQ(header.error(), "not a PNG, JPEG, BMP or Netpbm file") << name;
    }
}

TEST(PictureHeader, OneSetOfLimitsForEveryDecoder) {
    struct Case {
        int width, height;
        const char* refusal;  // empty: within the limits
    };
    // 7000 x 7000 is 49000000 pixels and 7072 x 7072 is 50013184, on either side of the limit;
    // 16385 x 100 breaks only the side limit.
    const Case cases[] = {
        {7000, 7000, ""},
        {base::kMaxPictureSide, 3000, ""},
        {base::kMaxPictureSide + 1, 100, "more than 16384 pixels a side"},
        {100, base::kMaxPictureSide + 1, "more than 16384 pixels a side"},
        {7072, 7072, "more than 50 megapixels"},
        {40000, 40000, "more than 50 megapixels"},
    };
    for (const Case& c : cases) {
        auto fits = base::check_picture_size({base::PictureFormat::Png, c.width, c.height}, "p.png");
        std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(fits.ok(), std::string(c.refusal).empty()) << label;
        // An empty refusal is found in any text, so for accepted sizes the check above is the one
        // that counts.
        EXPECT_NE(fits.error().find(c.refusal), std::string::npos) << label << ": " << fits.error();
        if (!fits) {
            EXPECT_EQ(fits.error().find("picture p.png is " + label), 0u) << fits.error();
        }
    }
}

TEST(PictureHeader, ReadsFromFilesAndNamesTheFileWhenItCannot) {
    const fs::path dir = fs::temp_directory_path() / ("kavuni-picture-header-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The temporary streams close at the end of each statement, so the bytes are written out
    // before the files are read back.
    std::ofstream(dir / "cover.png", std::ios::binary) << png(300, 200);
    std::ofstream(dir / "cover.txt", std::ios::binary) << "words";

    auto good = base::read_picture_header(dir / "cover.png");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->width, 300);
    auto text = base::read_picture_header(dir / "cover.txt");
    EXPECT_EQ(text.error(), "cannot read picture " + (dir / "cover.txt").string() +
                                " (not a PNG, JPEG, BMP or Netpbm file)");
    auto missing = base::read_picture_header(dir / "missing.png");
    // No reason in brackets here: the file did not open, so nothing was parsed.
    EXPECT_EQ(missing.error(), "cannot read picture " + (dir / "missing.png").string());
    fs::remove_all(dir);
}

}  // namespace
