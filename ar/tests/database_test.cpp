/*
 * Checks that a target database survives the trip through its two files, the XML description and
 * the binary data, and that damaged or inconsistent pairs are refused with a telling error. Most
 * tests build targets from generated pictures, encode or save them, then decode and compare. One
 * undamaged pair is built once and shared; tests that need a broken one alter copies of its text
 * and bytes. The last test covers picture files, whose declared size is read from hand-written
 * headers.
 */
#include "ar/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "ar/picture_file.h"
#include "ar/tests/test_pictures.h"

namespace fs = std::filesystem;
using namespace ar;

namespace {

struct Built {
    fs::path dir, xml;
    std::string xml_text, dat;
};

// The static local is filled on the first call and reused by later ones in the same process, so
// the costly target building runs once. It is handed out as const because a change would leak into
// other tests; copy the strings before altering them.
const Built& built() {
    static Built b = [] {
        Built r;
        r.dir = test::temp_dir("db");
        // The second name holds an ampersand and quotes, so each use of this pair also goes
        // through the escaping of the description.
        r.xml = test::make_database(r.dir, "pages",
                                    {{"Book_p_u7", test::picture(1)}, {"cat & \"dog\"", test::picture(2)}});
        r.xml_text = test::read_bytes(r.xml);
        r.dat = test::read_bytes(dat_path_for(r.xml));
        return r;
    }();
    return b;
}

}  // namespace

TEST(Database, RoundTripKeepsEveryTarget) {
    const Built& b = built();
    ASSERT_TRUE(database_exists(b.xml));
    auto r = load_database(b.xml);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->targets.size(), 2u);
    // Index 1 is the second picture given to the builder, so this also relies on targets keeping
    // their order.
    const Target& t = *r->targets[1];
    EXPECT_EQ(t.name, "cat & \"dog\"");
    EXPECT_DOUBLE_EQ(t.width_mm, 150);
    EXPECT_EQ(t.image_width, 400);
    EXPECT_EQ(t.image_height, 300);
    EXPECT_GT(t.keypoints.size(), 300u);
    EXPECT_EQ(t.descriptors.rows, int(t.keypoints.size()));
    EXPECT_GT(t.track_points.size(), 50u);
    EXPECT_NE(b.xml_text.find("version=\"1\""), std::string::npos);
    // The same picture under another name must give the same counts, which provides an expected
    // view count without fixing a number here.
    const Target rebuilt = build_target(test::picture(2), "again", 150);
    EXPECT_GT(rebuilt.view_keypoints, 100u);
    EXPECT_EQ(t.view_keypoints, rebuilt.view_keypoints);
    EXPECT_EQ(t.keypoints.size(), rebuilt.keypoints.size());
}

// Databases that users downloaded before targets had tilted views hold only the pictures' own
// keypoints and no view count: they load as they are, and so do new ones whose view count an
// older reader would not know.
TEST(Database, DatabasesWithoutTiltedViewsStillLoad) {
    Target t = build_target(test::picture(1), "page", 150);
    ASSERT_GT(t.view_keypoints, 0u);
    // The picture's own keypoints come first and the views form the tail, so cutting to this
    // length drops just the views. With 500 keypoints of which 180 are views, the first 320 stay.
    // Octaves, angles and descriptor rows run parallel to the keypoints and must be cut to the
    // same length.
    const std::size_t own = t.keypoints.size() - t.view_keypoints;
    t.keypoints.resize(own);
    t.octaves.resize(own);
    t.angles.resize(own);
    // rowRange only gives a view into the old matrix; clone gives the shortened descriptors
    // storage of their own.
    t.descriptors = t.descriptors.rowRange(0, int(own)).clone();
    t.view_keypoints = 0;
    const std::string dat = encode_dat({t});
    const std::string xml = encode_xml({t}, "page.dat", dat);
    // A zero view count is left out of the description altogether, which gives it the form of the
    // older files.
    EXPECT_EQ(xml.find("viewKeypoints"), std::string::npos);
    auto r = decode_database(xml, dat);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->targets[0]->view_keypoints, 0u);
    EXPECT_EQ(r->targets[0]->keypoints.size(), own);
}

// Keypoints of the coarse levels go behind the picture's own and its tilted views, counted
// with the views: the same description and data format carry them, and a reader that takes
// only the picture's own keypoints gets the same ones either way.
TEST(Database, CoarseLevelKeypointsTravelAsViewKeypoints) {
    const cv::Mat picture = test::picture(3);
    const Target plain = build_target(picture, "page", 150);
    const Target coarse = build_target(picture, "page", 150, CoarseLevels::Add);
    ASSERT_GT(coarse.keypoints.size(), plain.keypoints.size());
    // Total minus views is the number of own keypoints. It must not move when coarse levels are
    // added, or a reader taking only the own ones would get a different set.
    EXPECT_EQ(coarse.keypoints.size() - coarse.view_keypoints, plain.keypoints.size() - plain.view_keypoints);
    for (std::size_t k = 0; k < plain.keypoints.size(); ++k)
        ASSERT_EQ(coarse.keypoints[k], plain.keypoints[k]) << k;
    // ORB leaves the coarsest levels a few dozen keypoints each; they get a budget of their own.
    auto at_coarse_levels = [](const Target& t) {
        return std::count_if(t.octaves.begin(), t.octaves.end(), [](std::uint8_t o) { return o >= 5; });
    };
    // Integer arithmetic: with 40 coarse keypoints in the plain target the bound is 50, so at
    // least 51 are needed.
    EXPECT_GT(at_coarse_levels(coarse), at_coarse_levels(plain) * 5 / 4);
    const std::string dat = encode_dat({coarse});
    auto r = decode_database(encode_xml({coarse}, "page.dat", dat), dat);
    ASSERT_TRUE(r) << r.error();
    const Target& loaded = *r->targets[0];
    EXPECT_EQ(loaded.view_keypoints, coarse.view_keypoints);
    EXPECT_EQ(loaded.keypoints, coarse.keypoints);
    EXPECT_EQ(loaded.octaves, coarse.octaves);
    // A Hamming distance of zero means that no descriptor bit changed on the way.
    EXPECT_EQ(cv::norm(loaded.descriptors, coarse.descriptors, cv::NORM_HAMMING), 0);
}

TEST(Database, BuildingTwiceGivesTheSameBytes) {
    const Built& b = built();
    // Names, pictures and their order must stay the same as in built(), or the comparison of bytes
    // means nothing.
    fs::path again = test::make_database(
        b.dir, "again", {{"Book_p_u7", test::picture(1)}, {"cat & \"dog\"", test::picture(2)}});
    EXPECT_EQ(test::read_bytes(dat_path_for(again)), b.dat);
    std::string xml = test::read_bytes(again);
    // Only the data file's name differs.
    EXPECT_EQ(xml.replace(xml.find("again.dat"), 9, "pages.dat"), b.xml_text);
}

TEST(Database, MissingHalfIsNotADatabase) {
    fs::path dir = test::temp_dir("db-missing");
    test::write_bytes(dir / "only.xml", built().xml_text);
    EXPECT_FALSE(database_exists(dir / "only.xml"));
    EXPECT_FALSE(database_exists(dir / "none.xml"));
    EXPECT_FALSE(load_database(dir / "only.xml"));
    // The pair is complete here, but the path names its data half; only the description's path
    // identifies a database.
    EXPECT_FALSE(database_exists(built().dir / "pages.dat"));
}

TEST(Database, DamagedPairsAreRefusedWithAReason) {
    const Built& b = built();
    // Changes the first match only and returns the text as it was if there is none. A pattern that
    // no longer occurs therefore leaves a valid pair, and its case fails instead of passing
    // unnoticed.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    std::string flipped = b.dat;
    // One bit changes and the length does not, so the size check passes and the hash has to catch
    // it.
    flipped[flipped.size() / 2] ^= 0x40;
    struct Case {
        const char* what;
        std::string xml, dat;
        const char* reason;
    };
    // The expected reason pins down which check refuses the pair. Cases that edit only the
    // description leave size and hash matching the data, so a changed name or width is found by
    // comparing the two halves. In the case with 19999 views, the true count ends up as the value
    // of a made-up attribute, which keeps the tag well formed.
    const Case cases[] = {
        {"truncated data", b.xml_text, b.dat.substr(0, b.dat.size() - 100), "size"},
        {"flipped byte", b.xml_text, flipped, "hash"},
        {"empty data", b.xml_text, "", "size"},
        {"other version", replace(b.xml_text, "version=\"1\"", "version=\"9\""), b.dat, "version"},
        {"renamed target", replace(b.xml_text, "Book_p_u7", "Book_p_u8"), b.dat, "differs"},
        {"other width", replace(b.xml_text, "150.000", "151.000"), b.dat, "differs"},
        {"bad entity", replace(b.xml_text, "&amp;", "&bogus;"), b.dat, "entity"},
        {"no root", "<Target name=\"x\"/>", b.dat, "TargetDatabase"},
        {"missing target", replace(b.xml_text, "<Target name=\"Book_p_u7\"", "<Tar name=\"Book_p_u7\""),
         b.dat, "unknown element"},
        {"garbage", "hello", b.dat, "outside"},
        {"more views than keypoints",
         replace(b.xml_text, "viewKeypoints=\"", "viewKeypoints=\"19999\" was=\""), b.dat, "view keypoints"},
        {"bad view count", replace(b.xml_text, "viewKeypoints=\"", "viewKeypoints=\"-"), b.dat,
         "bad <Target>"},
        {"a comment", "<!-- made by hand -->" + b.xml_text, b.dat, "bad tag"},
        {"an unknown entity kind", replace(b.xml_text, "&amp;", "&#38;"), b.dat, "entity"},
        {"no end tag", replace(b.xml_text, "</TargetDatabase>", ""), b.dat, "description"},
        {"text inside", replace(b.xml_text, "</TargetDatabase>", "x</TargetDatabase>"), b.dat, "outside"},
    };
    for (const Case& c : cases) {
        auto r = decode_database(c.xml, c.dat);
        EXPECT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
    }
}

// A data file whose own numbers are not finite, beside a description that matches it (size
// and hash), must be refused: nothing downstream may see a NaN width or scale.
TEST(Database, NonFiniteNumbersInTheDataFileAreRefused) {
    const Target good = build_target(test::picture(1), "page", 150);
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        for (bool width : {true, false}) {
            // Both branches are lvalues, so the conditional picks which field is overwritten; the
            // other stays finite and each field is tested alone.
            Target t = good;
            (width ? t.width_mm : t.ref_scale) = bad;
            std::string dat = encode_dat({t});
            std::string xml = encode_xml({good}, "page.dat", dat);  // the description stays finite
            auto r = decode_database(xml, dat);
            EXPECT_FALSE(r) << bad << (width ? " width" : " scale");
            EXPECT_NE(r.error().find("finite"), std::string::npos) << r.error();
        }
    }
}

// A hostile data file with a matching description (size and hash recomputed) must still be
// refused by the bounds checks, never read out of range or allocate without limit.
TEST(Database, FuzzedDataFilesNeverCrash) {
    const Built& b = built();
    // The fixed seed repeats the same damage on every run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 rng(7);
    auto rehash = [&](const std::string& dat) {
        std::string xml = b.xml_text;
        // Rebuild the description from scratch, as an attacker could.
        auto size_at = xml.find("datSize=\"") + 9;
        xml.replace(size_at, xml.find('"', size_at) - size_at, std::to_string(dat.size()));
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : dat)
            h = (h ^ c) * 1099511628211ull;
        // Sixteen zero-padded digits and the terminator. The fixed width matters because exactly
        // 16 characters are replaced below.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        auto hash_at = xml.find("datHash=\"") + 9;
        xml.replace(hash_at, 16, hex);
        return xml;
    };
    int refused = 0;
    for (int round = 0; round < 150; ++round) {
        std::string dat = b.dat;
        // The kinds take turns, 50 rounds each: 0 shortens the data, 1 damages the first 120
        // bytes, 2 damages bytes anywhere.
        int kind = round % 3;
        if (kind == 0) {
            // The new length is at most one less than the old, so this always cuts something and
            // may leave nothing.
            dat.resize(std::uniform_int_distribution<std::size_t>(0, dat.size() - 1)(rng));
        } else {
            // Hit the headers, where counts and sizes live, more often than the pixels.
            std::size_t limit = kind == 1 ? std::min<std::size_t>(dat.size(), 120) : dat.size();
            for (int k = 0; k < 4; ++k)
                dat[std::uniform_int_distribution<std::size_t>(0, limit - 1)(rng)] = char(rng());
        }
        std::string body_fixed = dat;
        // Shorter data has no complete 28-byte header to repair and goes on as it is. Otherwise
        // the body length goes to bytes 12 to 19 and the body hash to bytes 20 to 27, lowest byte
        // first: a length of 258 is stored as 2, 1 and six zeros. Damage to those 16 bytes is
        // overwritten.
        if (body_fixed.size() >= 28) {  // also keep the inner header consistent
            std::uint64_t n = body_fixed.size() - 28, h = 1469598103934665603ull;
            for (std::size_t i = 28; i < body_fixed.size(); ++i)
                h = (h ^ (unsigned char)body_fixed[i]) * 1099511628211ull;
            for (int i = 0; i < 8; ++i)
                body_fixed[12 + std::size_t(i)] = char(n >> (8 * i));
            for (int i = 0; i < 8; ++i)
                body_fixed[20 + std::size_t(i)] = char(h >> (8 * i));
        }
        // The description's hash covers the inner header too, so it has to be computed after that
        // header is repaired.
        auto r = decode_database(rehash(body_fixed), body_fixed);
        if (!r) {
            ++refused;
            EXPECT_FALSE(r.error().empty());
        }
    }
    // Not every round must be refused: a changed pixel, for example, can still make a valid
    // target. More than half of the 150 is enough.
    EXPECT_GT(refused, 75);
}

TEST(Database, BuildRefusesUnusablePictures) {
    EXPECT_THROW(build_target(cv::Mat(), "x", 100), std::invalid_argument);
    EXPECT_THROW(build_target(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), "x", 100), std::invalid_argument);
    EXPECT_THROW(build_target(test::picture(3), "", 100), std::invalid_argument);
    // The pictures differ, so the shared name is the only conflict. Each target builds without
    // complaint; the clash shows when they are saved together, as an error result and not an
    // exception.
    std::vector<Target> twice{build_target(test::picture(3), "same", 100),
                              build_target(test::picture(4), "same", 100)};
    auto twice_saved = save_database(test::temp_dir("db-twice") / "x", twice);
    EXPECT_FALSE(twice_saved);
    EXPECT_NE(twice_saved.error(), "");
}

TEST(Pictures, TheSizeIsDecidedFromTheHeaderBeforeDecoding) {
    const fs::path dir = test::temp_dir("pictures");
    // PNG stores its numbers highest byte first, so 40000 becomes 00 00 9C 40.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Headers alone: a decoder would allocate what they declare, the check must not need more.
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(40000) + be32(40000);
    // The explicit lengths keep the zero bytes, at which a plain literal would end. A small
    // segment stands before the frame header, so the reader has to skip it to reach the size.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08", 13) +
                             std::string("\x9C\x40\x9C\x40", 4);  // 40000 x 40000
    // The width sits at byte 18, after the two letters and 16 filler bytes, lowest byte first. The
    // negative height must be reported as 40000.
    const std::string bmp = std::string("BM") + std::string(16, '\0') + std::string("\x40\x9C\x00\x00", 4) +
                            std::string("\xC0\x63\xFF\xFF", 4);  // 40000 x -40000 (top-down)
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"huge.png", png}, Case{"huge.jpg", jpeg}, Case{"huge.bmp", bmp},
                          Case{"huge.pgm", "P5\n# a comment\n40000 40000\n255\n"}}) {
        test::write_bytes(dir / c.name, c.bytes);
        // The size itself is readable and correct; it is read_picture that refuses it, as 40000 x
        // 40000 is 1600 megapixels.
        auto size = declared_size(dir / c.name);
        ASSERT_TRUE(size) << c.name;
        EXPECT_EQ(*size, cv::Size(40000, 40000)) << c.name;
        auto p = read_picture(dir / c.name, cv::IMREAD_COLOR);
        EXPECT_FALSE(p) << c.name;
        EXPECT_NE(p.error().find("megapixels"), std::string::npos) << c.name << ": " << p.error();
    }
    cv::imwrite((dir / "fine.png").string(), test::picture(1));
    auto fine = read_picture(dir / "fine.png", cv::IMREAD_COLOR);
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(fine->size(), test::picture(1).size());
    // The ending says PNG but the content does not, so the name alone must not be enough. A
    // directory, tried last, must also give an error result.
    test::write_bytes(dir / "text.png", "not a picture");
    EXPECT_FALSE(declared_size(dir / "text.png"));
    EXPECT_FALSE(read_picture(dir / "text.png", cv::IMREAD_COLOR));
    EXPECT_FALSE(read_picture(dir, cv::IMREAD_COLOR));
}
