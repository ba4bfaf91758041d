// Unpacking archives held in memory, with real archives made by libzip.
#include <unistd.h>

#include "app/store/DataService.h"
#include "engine/log.h"
#include "testing/store_fixture.h"

using namespace store_test;

namespace {

// Every file below `root`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // is_directory() looks through a link, so a link to a folder would pass for a folder and
        // go unlisted. The second test lists links as well.
        if (!e.is_directory() || e.is_symlink()) {
            out.push_back(fs::relative(e.path(), root).string());
        }
    }
    // Directory iteration has no fixed order; sorting lets the tests compare with a plain list.
    std::sort(out.begin(), out.end());
    return out;
}

class Extract : public ::testing::Test {
protected:
    // The archive goes to sandbox/out; anything that escapes lands elsewhere in sandbox.
    fs::path sandbox() const { return m_dir.path(); }
    fs::path out() const { return m_dir.path() / "out"; }
    // Unpacks into a folder that may not exist yet; it is made on the way.
    base::Result<void> unzip(const ZipBuilder& z) {
        return DataService::ExtractBytesZipFile(z.bytes(), out().string() + "/");
    }

    TempDir m_dir;
};

}  // namespace

TEST_F(Extract, HostileNamesAreRefusedAndNothingLandsOutside) {
    const fs::path absolute = sandbox() / "abs";
    // Covers climbing out directly and from within a subfolder, an absolute path, a backslash, a
    // drive prefix, and names that resolve to the output folder itself, which are refused too
    // although they do not leave it.
    const std::string names[] = {"../x", absolute.string(), "..\\x", "C:x", "a/../../x", "./././../x",
                                 "a/..", "sub/../../../x",  "ok/.."};
    for (const std::string& name : names) {
        fs::remove_all(out());
        engine::log::Capture log;
        EXPECT_FALSE(unzip(ZipBuilder().file(name, "evil").file("after.txt", "not reached"))) << name;
        // Looks at the whole sandbox and not just the output folder. It also shows that the
        // harmless entry after the refused one was not written.
        EXPECT_EQ(files_below(sandbox()), std::vector<std::string>{}) << name;
        ASSERT_EQ(log.lines().size(), 2u) << name;
        EXPECT_TRUE(log.lines()[0].starts_with("Error: refused archive entry")) << log.lines()[0];
        // The closing line is logged after a failure as well, so it marks the end of the run and
        // not its success; the returned result tells that.
        EXPECT_EQ(log.lines()[1], "Unzip DONE!");
    }
}

TEST_F(Extract, LinksAreNeverFollowed) {
    // An archive link entry, then a file meant to be written through it.
    fs::create_directories(sandbox() / "outside");
    engine::log::Capture log;
    // The link entry is refused by itself, which ends the unpacking before the second entry is
    // looked at.
    EXPECT_FALSE(unzip(ZipBuilder().symlink("link", "../outside").file("link/evil.txt", "evil")));
    EXPECT_TRUE(fs::is_empty(sandbox() / "outside"));
    EXPECT_FALSE(fs::exists(out() / "link"));
    EXPECT_TRUE(log.contains("Error: refused archive entry \"link\""));

    // A link already in the folder, as a folder on the way and as the file's own name.
    fs::create_symlink(sandbox() / "outside", out() / "dirlink");
    write_text(sandbox() / "outside" / "target.txt", "keep");
    fs::create_symlink(sandbox() / "outside" / "target.txt", out() / "file.txt");
    EXPECT_TRUE(unzip(ZipBuilder().file("file.txt", "replaced")));
    // A link standing where the file should go is replaced by a regular file. Writing through it
    // would have changed target.txt, which must still read "keep" at the end.
    EXPECT_FALSE(fs::is_symlink(out() / "file.txt"));
    EXPECT_EQ(read_text(out() / "file.txt"), "replaced");
    // A link used as a folder on the way is not replaced but refused, since the file would land
    // wherever the link points.
    EXPECT_FALSE(unzip(ZipBuilder().file("dirlink/evil.txt", "evil")));
    EXPECT_EQ(files_below(sandbox() / "outside"), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(read_text(sandbox() / "outside" / "target.txt"), "keep");
}

TEST_F(Extract, FolderEntriesAreSkippedAndFoldersMadeForFiles) {
    engine::log::Capture log;
    // No entry names Vellix_1/sub, so that folder has to be derived from the file's path. The
    // leading "./" is dropped, and b.txt lands directly in the output folder.
    EXPECT_TRUE(unzip(ZipBuilder().folder("Vellix_1/").file("Vellix_1/sub/a.txt", "a").file("./b.txt", "b")));
    EXPECT_EQ(files_below(out()), (std::vector<std::string>{"Vellix_1/sub/a.txt", "b.txt"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Unzip DONE!"});
}

TEST_F(Extract, EntrySizesAroundTheBufferComeOutWhole) {
    ZipBuilder z;
    std::vector<std::pair<std::string, std::string>> expected;
    // Sizes just below, at and just above 4096 and 65536 catch a last block that is lost or
    // written twice; 0 must still give a file, and 200001 takes several rounds.
    for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 65535u, 65536u, 65537u, 200001u}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // The byte depends on its position, and the sequence repeats only after 2^21 bytes,
            // more than the largest size here, so a block that is swapped or repeated shows up.
            content[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        // Each content goes in both plain and compressed, under names such as 4096.stored and
        // 4096.deflated, because the two are read back by different paths in libzip.
        for (auto c : {ZipBuilder::Compression::store, ZipBuilder::Compression::deflate}) {
            std::string name =
                std::to_string(size) + (c == ZipBuilder::Compression::store ? ".stored" : ".deflated");
            z.file(name, content, c);
            expected.emplace_back(name, content);
        }
    }
    ASSERT_TRUE(unzip(z));
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(read_text(out() / name), content) << name;
    }
}

TEST_F(Extract, UnpackingReplacesExistingFilesWhole) {
    fs::create_directories(out());
    // Longer than the new content, so that writing over it without cutting the file would leave a
    // tail behind "new".
    write_text(out() / "a.txt", "a much longer old content");
    ASSERT_TRUE(unzip(ZipBuilder().file("a.txt", "new")));
    EXPECT_EQ(read_text(out() / "a.txt"), "new");
    EXPECT_EQ(files_below(out()), std::vector<std::string>{"a.txt"});  // no temporary file left
}

TEST_F(Extract, BrokenArchivesAreLoggedAndWriteNothing) {
    // The source for the damaged cases. A zip file without a comment ends in a record of 22 bytes
    // that locates the directory of entries; without those bytes, or without the second half, the
    // entries cannot be found.
    const engine::Bytes real = ZipBuilder().file("a.txt", std::string(10000, 'a')).file("b.txt", "b").bytes();
    const std::pair<const char*, engine::Bytes> cases[] = {
        {"no bytes", {}},
        {"not a zip", engine::Bytes{'n', 'o', 't', ' ', 'z', 'i', 'p'}},
        {"cut in half", engine::Bytes(real.begin(), real.begin() + static_cast<long>(real.size() / 2))},
        {"no end record", engine::Bytes(real.begin(), real.end() - 22)},
    };
    for (const auto& [what, bytes] : cases) {
        fs::remove_all(out());
        engine::log::Capture log;
        auto unpacked = DataService::ExtractBytesZipFile(bytes, out().string() + "/");
        EXPECT_FALSE(unpacked) << what;
        ASSERT_EQ(log.lines().size(), 2u) << what;
        EXPECT_TRUE(log.lines()[0].starts_with("Error: ")) << what;
        EXPECT_EQ(log.lines()[0], "Error: " + unpacked.error()) << what;
        EXPECT_EQ(log.lines()[1], "Unzip DONE!") << what;
        // Whether the output folder gets made before the failure is left open; only files in it
        // would be wrong.
        EXPECT_TRUE(!fs::exists(out()) || files_below(out()).empty()) << what;
    }
}

TEST_F(Extract, DamagedEntryDataEndsTheUnpackingButKeepsEarlierFiles) {
    engine::Bytes bytes = ZipBuilder()
                              .file("first.txt", "first", ZipBuilder::Compression::store)
                              .file("second.txt", "second entry, stored", ZipBuilder::Compression::store)
                              .file("third.txt", "third", ZipBuilder::Compression::store)
                              .bytes();
    // Flip a byte of the second entry's data: its checksum no longer matches.
    std::string data(bytes.begin(), bytes.end());
    // Entries are stored uncompressed, so the text can be found in the archive's bytes. The search
    // string occurs in the data but not in the name second.txt.
    auto at = data.find("second entry");
    ASSERT_NE(at, std::string::npos);
    // Changes one bit, turning the "s" into "S". The length and the structure stay valid, so the
    // checksum alone gives it away.
    bytes[at] ^= 0x20;
    engine::log::Capture log;
    EXPECT_FALSE(DataService::ExtractBytesZipFile(bytes, out().string()));
    // The second file must not remain in part, and the third is not reached although its own data
    // is sound.
    EXPECT_EQ(files_below(out()), std::vector<std::string>{"first.txt"});
    EXPECT_EQ(log.count("Error: "), 1u);
    EXPECT_TRUE(log.contains("Unzip DONE!"));
}

TEST_F(Extract, AFileInTheWayOfAFolderEndsTheUnpacking) {
    fs::create_directories(out());
    write_text(out() / "blocker", "x");
    engine::log::Capture log;
    // The middle entry needs a folder named blocker where a regular file stands. The file is left
    // alone, the entry fails and last.txt is not reached.
    EXPECT_FALSE(unzip(ZipBuilder().file("first.txt", "1").file("blocker/x.txt", "2").file("last.txt", "3")));
    EXPECT_EQ(files_below(out()), (std::vector<std::string>{"blocker", "first.txt"}));
    EXPECT_EQ(log.count("Error: "), 1u);
}
