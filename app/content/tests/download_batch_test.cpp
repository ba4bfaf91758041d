// The judge of a batch's target database pairs, on its own: which halves are placed, which
// are refused and why, and which halves on disk go with a pair that does not agree.
#include "app/content/download_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kXml = "/root/b1_pages_1.xml", kDat = "/root/b1_pages_1.dat";
const fs::path kXmlPart = "/root/b1_pages_1.xml.part", kDatPart = "/root/b1_pages_1.dat.part";
const std::string kMissing = "the other half of its target database did not arrive";
const std::string kDisagree = "target database: sections longer than the data";

TEST(DownloadBatch, TheJudgeOfTargetPairsPlacesOnlyPairsThatAgree) {
    struct Case {
        const char* name;
        bool xml_staged, dat_staged;
        bool xml_on_disk;    // the destination ".xml" is on disk before the batch
        bool dat_requested;  // the batch asked for the ".dat" (and did not get it when not staged)
        bool agrees;         // what the pair check says
        std::string xml_error, dat_error;
        std::vector<fs::path> gone;
        std::vector<std::string> asked;  // the pair check's arguments, "xml|dat", when asked
    } cases[] = {
        {"both halves that agree",
         true,
         true,
         false,
         true,
         true,
         "",
         "",
         {},
         {"/root/b1_pages_1.xml.part|/root/b1_pages_1.dat.part"}},
        {"both halves that disagree",
         true,
         true,
         false,
         true,
         false,
         kDisagree,
         kDisagree,
         {},
         {"/root/b1_pages_1.xml.part|/root/b1_pages_1.dat.part"}},
        {"a new description that agrees with the data on disk",
         true,
         false,
         false,
         false,
         true,
         "",
         "",
         {},
         {"/root/b1_pages_1.xml.part|/root/b1_pages_1.dat"}},
        {"a new description that disagrees with the data on disk",
         true,
         false,
         false,
         false,
         false,
         kDisagree,
         "",
         {kDat},
         {"/root/b1_pages_1.xml.part|/root/b1_pages_1.dat"}},
        {"new data that disagrees with the description on disk",
         false,
         true,
         true,
         true,
         false,
         "",
         kDisagree,
         {kXml},
         {"/root/b1_pages_1.xml|/root/b1_pages_1.dat.part", "/root/b1_pages_1.xml|/root/b1_pages_1.dat"}},
        {"new data alone, no description yet", false, true, false, true, false, "", "", {}, {}},
        {"a description whose data was asked for and did not come",
         true,
         false,
         true,
         true,
         true,
         kMissing,
         "",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StagedHalf> files{
            {"/root/Vellix_1/bear.png.part", "/root/Vellix_1/bear.png", ARFileType::image}};
        std::set<fs::path> requested{"/root/Vellix_1/bear.png"};
        if (c.xml_staged) {
            files.push_back({kXmlPart, kXml, ARFileType::xml});
            requested.insert(kXml);
        }
        if (c.dat_staged || c.dat_requested) {
            requested.insert(kDat);
        }
        if (c.dat_staged) {
            files.push_back({kDatPart, kDat, ARFileType::dat});
        }
        std::vector<std::string> asked;
        auto verdict = judge_target_pairs(
            files, std::vector<std::string>(files.size()), requested,
            [&](const fs::path& p) { return p == kXml ? c.xml_on_disk : p == kDat; },
            [&](const std::string& xml, const std::string& dat) -> base::Result<void> {
                asked.push_back(xml + "|" + dat);
                return c.agrees ? base::ok() : base::Error(kDisagree);
            });
        ASSERT_EQ(verdict.errors.size(), files.size());
        EXPECT_EQ(verdict.errors[0], "") << "a picture is no half of a pair";
        size_t at = 1;
        if (c.xml_staged) {
            EXPECT_EQ(verdict.errors[at++], c.xml_error);
        }
        if (c.dat_staged) {
            EXPECT_EQ(verdict.errors[at++], c.dat_error);
        }
        EXPECT_EQ(verdict.on_disk_gone, c.gone);
        EXPECT_EQ(asked, c.asked);
    }
}

// One new half that does not fit the pair on disk: while the old halves agree with each other they
// both stay, whole, and only the new half is refused; an old pair that does not agree either goes.
TEST(DownloadBatch, TheJudgeKeepsAWholePairOnDiskBesideANewHalfThatDisagrees) {
    struct Case {
        const char* name;
        bool new_xml;  // the batch brought the ".xml"; else the ".dat"
        bool old_pair_agrees;
        std::vector<fs::path> gone;
    };
    const Case cases[] = {
        {"new description, old pair whole", true, true, {}},
        {"new data, old pair whole", false, true, {}},
        {"new description, old pair broken", true, false, {kDat}},
        {"new data, old pair broken", false, false, {kXml}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StagedHalf> files{c.new_xml ? StagedHalf{kXmlPart, kXml, ARFileType::xml}
                                                : StagedHalf{kDatPart, kDat, ARFileType::dat}};
        auto verdict = judge_target_pairs(
            files, {""}, {files[0].destination}, [](const fs::path&) { return true; },
            [&](const std::string& xml, const std::string& dat) -> base::Result<void> {
                const bool old_pair = xml == kXml.string() && dat == kDat.string();
                return old_pair && c.old_pair_agrees ? base::ok() : base::Error(kDisagree);
            });
        EXPECT_EQ(verdict.errors, std::vector<std::string>{kDisagree});
        EXPECT_EQ(verdict.on_disk_gone, c.gone);
    }
}

// A reason found before the judge (a kind check) stays: the judge adds none of its own over it,
// and a pair without its other half is refused without asking the check.
TEST(DownloadBatch, TheJudgeKeepsEarlierReasons) {
    std::vector<StagedHalf> files{{kXmlPart, kXml, ARFileType::xml}};
    bool asked = false;
    auto verdict = judge_target_pairs(
        files, {"written short"}, {kXml, kDat}, [](const fs::path&) { return true; },
        [&](const std::string&, const std::string&) -> base::Result<void> {
            asked = true;
            return base::ok();
        });
    EXPECT_EQ(verdict.errors, std::vector<std::string>{"written short"});
    EXPECT_TRUE(verdict.on_disk_gone.empty());
    EXPECT_FALSE(asked);
}

}  // namespace
