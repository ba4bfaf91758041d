// What a downloaded file must be to be kept. Each kind is judged from its head only (a picture's
// header, a sound's first frames, a target database's headers and section lengths), so the
// checks stay cheap enough to run on every file of a download.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/content/webServiceScript.h"
#include "ar/database.h"
#include "build_info.h"
#include "engine/audio.h"
#include "testing/store_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFiles = fs::path(KAVUNI_BINARY_DIR) / "sample/content/files/1";
const std::string kPage = "<html><body>Service unavailable</body></html>";

std::string sample(const std::string& name) {
    return store_test::read_text(kFiles / name);
}

TEST(FileKinds, PicturesAndSoundsAreJudgedFromTheirHeads) {
    store_test::TempDir dir;
    const std::string png = sample("bear.png"), mp3 = sample("bear.mp3");
    ASSERT_GT(mp3.size(), 5000u);
    engine::AudioClip tone;
    tone.rate = 16000;
    tone.channels = 1;
    tone.samples.assign(1600, 1000);
    engine::save_wav(dir.path() / "tone.wav", tone);
    struct Case {
        const char* name;
        ARFileType kind;
        std::string bytes;  // empty: the file is tone.wav
        bool kept;
    } cases[] = {
        {"a picture", ARFileType::image, png, true},
        {"a picture with bytes after its end", ARFileType::image, png + std::string(5000, 'x'), true},
        {"an HTML page as a picture", ARFileType::image, kPage, false},
        {"a picture cut inside its header", ARFileType::image, png.substr(0, 12), false},
        {"a sound", ARFileType::audio, mp3, true},
        // Only the first frames are decoded: the rest is the player's to cope with.
        {"a sound cut after its first frames", ARFileType::audio, mp3.substr(0, 2500), true},
        {"an HTML page as a sound", ARFileType::audio, kPage, false},
        {"an empty sound", ARFileType::audio, "", false},
        {"a WAV sound", ARFileType::audio, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path() / "tone.wav";
        if (!c.bytes.empty() || std::string(c.name) == "an empty sound") {
            file = dir.path() / "file";
            store_test::write_text(file, c.bytes);
        }
        auto checked = check_file_kind(c.kind, file.string());
        EXPECT_EQ(bool(checked), c.kept) << checked.error();
    }
}

// The ".dat" header's body size, after the magic, the version and the target count.
void set_body_size(std::string& dat, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) {
        dat[12 + i] = char(size >> (8 * i));
    }
}

std::string with_dat_size(std::string xml, size_t size) {
    const std::string key = "datSize=\"";
    size_t at = xml.find(key) + key.size();
    return xml.replace(at, xml.find('"', at) - at, std::to_string(size));
}

TEST(FileKinds, ATargetPairIsJudgedFromItsHeadersAndSectionLengths) {
    store_test::TempDir dir;
    const std::string xml = sample("b1_pages_1.xml"), dat = sample("b1_pages_1.dat");
    // Cut at the end, with both headers changed to agree: only the walk over the sections sees it.
    std::string cut = dat.substr(0, dat.size() - 8);
    set_body_size(cut, cut.size() - 28);
    std::string bad_magic = dat;
    bad_magic[0] = 'X';
    std::string other_count = dat;
    other_count[8] = char(other_count[8] + 1);
    struct Case {
        const char* name;
        std::string xml, dat;
        bool kept;
    } cases[] = {
        {"the pair", xml, dat, true},
        {"the data one byte short", xml, dat.substr(0, dat.size() - 1), false},
        {"the data one byte long", xml, dat + "x", false},
        {"an HTML page as the data", xml, kPage, false},
        {"an HTML page as the description", kPage, dat, false},
        {"sections longer than the data", with_dat_size(xml, cut.size()), cut, false},
        {"another kind of data file", xml, bad_magic, false},
        {"another number of targets", xml, other_count, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Under other names, as a download's temporaries lie.
        store_test::write_text(dir.path() / "x.part", c.xml);
        store_test::write_text(dir.path() / "d.part", c.dat);
        auto checked = check_target_pair((dir.path() / "x.part").string(), (dir.path() / "d.part").string());
        EXPECT_EQ(bool(checked), c.kept) << checked.error();
        // The ".xml" of a pair beside each other is judged the same way.
        store_test::write_text(dir.path() / "t.xml", c.xml);
        store_test::write_text(dir.path() / "t.dat", c.dat);
        EXPECT_EQ(bool(check_file_kind(ARFileType::xml, (dir.path() / "t.xml").string())), c.kept);
    }
}

// The check reads no pixels and computes no hash: a flipped byte inside a reference picture
// passes it, and the full load refuses the pair when the camera opens it.
TEST(FileKinds, ThePairCheckLeavesTheDataHashToTheLoad) {
    store_test::TempDir dir;
    std::string dat = sample("b1_pages_1.dat");
    dat[dat.size() / 2] = char(dat[dat.size() / 2] ^ 0x55);
    store_test::write_text(dir.path() / "t.xml", sample("b1_pages_1.xml"));
    store_test::write_text(dir.path() / "t.dat", dat);
    EXPECT_TRUE(check_file_kind(ARFileType::xml, (dir.path() / "t.xml").string()));
    EXPECT_FALSE(ar::load_database(dir.path() / "t.xml"));
}

}  // namespace
