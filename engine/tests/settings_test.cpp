#include "engine/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using engine::Settings;

TEST(Settings, MissingKeysReadAsEmptyAndZero) {
    Settings s;
    EXPECT_EQ(s.get_string("AR-SelectedBookIdKey"), "");
    EXPECT_EQ(s.get_int("Number_Of_Vellix"), 0);
    EXPECT_FALSE(s.has_key("AR-SelectedBookIdKey"));
}

TEST(Settings, ValuesSurviveAReload) {
    testkit::TempDir tmp("settings");
    const fs::path& dir = tmp.path();
    {
        // The scope ends this object before the file is opened again, so the values checked below
        // can only come from disk.
        Settings s(dir / "settings.json");
        s.set_string("AR-SelectedBookIdKey", "7");
        s.set_int("IsUserFirstTimeOnCamera", 1);
        s.set_string("AR-SelectedUnitIdKey", "-1");
    }
    Settings again(dir / "settings.json");
    EXPECT_EQ(again.get_string("AR-SelectedBookIdKey"), "7");
    EXPECT_EQ(again.get_string("AR-SelectedUnitIdKey"), "-1");
    EXPECT_EQ(again.get_int("IsUserFirstTimeOnCamera"), 1);
    // The save leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Settings, DamagedEntriesAreDroppedOneByOneAndTheFileIsKept) {
    // Each text holds the good entry "n" = 5, and "t" = "kept" where `has_t`, beside a damaged
    // part (or, where it is not JSON at all, nothing); only the damaged part goes.
    struct Case {
        const char* text;
        bool whole_file_bad;
        bool has_t = true;
    };
    // The first four are not a JSON object, so nothing is taken from them. In the rest one part is
    // wrong: a section that is not an object, a number among texts, a string among integers, then
    // 99999999999 (beyond 32 bits), 18446744073709551615 (2^64 - 1, beyond signed 64 bits) and
    // 1.5. Such numbers are dropped, not cut down to fit.
    const Case cases[] = {
        {"", true},
        {"{", true},
        {"[1,2]", true},
        {"\xff\xfe garbage", true},
        {R"({"texts": 3, "integers": {"n": 5}})", false, false},
        {R"({"texts": {"t": "kept", "a": 1}, "integers": {"n": 5}})", false},
        {R"({"texts": {"t": "kept"}, "integers": {"n": 5, "a": "x"}})", false},
        {R"({"texts": {"t": "kept"}, "integers": {"n": 5, "a": 99999999999}})", false},
        {R"({"texts": {"t": "kept"}, "integers": {"n": 5, "a": 18446744073709551615}})", false},
        {R"({"texts": {"t": "kept"}, "integers": {"n": 5, "a": 1.5}})", false},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp("settings-damaged");
        const fs::path file = tmp.path() / "settings.json";
        { std::ofstream(file) << c.text; }
        auto parsed = Settings::parse(c.text);
        EXPECT_EQ(!parsed, c.whole_file_bad) << c.text;
        if (parsed) {
            // A whole section of the wrong type counts as one drop, the same as a single bad
            // entry.
            EXPECT_EQ(parsed->dropped, 1u) << c.text;
        }
        Settings s(file);
        EXPECT_EQ(s.get_string("a"), "") << c.text;
        EXPECT_EQ(s.get_int("a"), 0) << c.text;
        EXPECT_EQ(s.get_string("t"), c.whole_file_bad || !c.has_t ? "" : "kept") << c.text;
        EXPECT_EQ(s.get_int("n"), c.whole_file_bad ? 0 : 5) << c.text;
        s.set_string("new", "v");
        // The damaged file is kept as it was before the save replaced it.
        auto kept = engine::read_file(tmp.path() / "settings.json.damaged");
        // The next line dereferences the result, so the test must stop here without it. For the
        // empty text the copy must exist too, with no bytes in it.
        ASSERT_TRUE(kept) << c.text;
        EXPECT_EQ(std::string(kept->begin(), kept->end()), c.text);
        // The first object is still alive, so this works only if set_string itself wrote the file
        // and did not leave that to the destructor.
        Settings again(file);
        EXPECT_EQ(again.get_string("new"), "v");
        EXPECT_EQ(again.get_int("n"), c.whole_file_bad ? 0 : 5) << c.text;
    }
}

TEST(Settings, AGoodFileLeavesNoDamagedCopy) {
    testkit::TempDir tmp("settings-good");
    { Settings(tmp.path() / "settings.json").set_int("n", 1); }
    Settings s(tmp.path() / "settings.json");
    EXPECT_EQ(s.get_int("n"), 1);
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.damaged"));
}

TEST(Files, OnlyRegularFilesWithinTheBoundAreRead) {
    testkit::TempDir tmp("files-kinds");
    const fs::path dir = tmp.path();
    fs::create_directory(dir / "folder");
    // Without a real FIFO the check below would pass just as it does for a missing file.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    engine::write_file_atomic(dir / "big", std::string(2000, 'x'));
    // Each would have blocked (FIFO without writer), aborted (folder) or read a device.
    for (const char* name : {"folder", "fifo", "missing"}) {
        EXPECT_FALSE(engine::read_file(dir / name)) << name;
    }
    EXPECT_FALSE(engine::read_file("/dev/zero"));
    // The bound is inclusive, and a larger file is refused rather than cut: 2000 bytes fail at
    // 1999 and pass at 2000.
    EXPECT_FALSE(engine::read_file(dir / "big", 1999));
    EXPECT_TRUE(engine::read_file(dir / "big", 2000));
    // Settings that are a folder or a FIFO start empty, and the app goes on.
    for (const char* name : {"folder", "fifo"}) {
        Settings s(dir / name);
        EXPECT_EQ(s.get_string("a"), "") << name;
        s.set_string("a", "b");
        EXPECT_EQ(s.get_string("a"), "b") << name;
    }
}

TEST(Settings, AnUnwritableFileKeepsTheValueForThisRun) {
    testkit::TempDir tmp("settings-ro");
    const fs::path& dir = tmp.path();
    // The parent folder does not exist, so nothing can be saved. write_file_atomic throws for such
    // a path, but set_string must return normally.
    Settings s(dir / "missing-folder" / "s.json");
    s.set_string("k", "v");
    EXPECT_EQ(s.get_string("k"), "v");
}

TEST(Files, AtomicWriteReplacesWholeContent) {
    testkit::TempDir tmp("files");
    const fs::path& dir = tmp.path();
    engine::write_file_atomic(dir / "f", std::string_view("a much longer first content"));
    // Shorter than the first, so an overwrite in place would show the old tail.
    engine::write_file_atomic(dir / "f", std::string_view("short"));
    auto bytes = engine::read_file(dir / "f");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "short");
    EXPECT_THROW(engine::write_file_atomic(dir / "nope" / "f", std::string_view("x")), fs::filesystem_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Downloaded files keep the names their addresses give, so they may end like any temporary
// name; only names that start with the temporary prefix are swept, wherever they lie.
TEST(Files, TheSweepRemovesTemporariesAndNoDownloadedName) {
    testkit::TempDir tmp("files-sweep");
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "Vellix_1");
    const fs::path temporaries[] = {
        engine::temp_path_for(dir / "vellixDatabase.db"),
        fs::path(engine::temp_path_for(dir / "vellixDatabase.db").string() + "-journal"),
        engine::temp_path_for(dir / "Vellix_1/dog.png"),
        engine::temp_path_for(dir / "settings.json"),
    };
    const fs::path downloads[] = {
        dir / "Vellix_1/dog.png.tmp-123-4", dir / "Vellix_1/sky.unzip-tmp", dir / "vellixDatabase.db.new",
        dir / "Vellix_1/.dog.png.1-2.part", dir / "b1_words_1.tmp-9-0.dat", dir / "notes.tmp-x",
    };
    for (const auto& f : temporaries) {
        EXPECT_TRUE(engine::is_temp_name(f.filename().string())) << f;
        engine::write_file_atomic(f, std::string_view("temporary"));
    }
    for (const auto& f : downloads) {
        EXPECT_FALSE(engine::is_temp_name(f.filename().string())) << f;
        engine::write_file_atomic(f, std::string_view("downloaded"));
    }
    // The count is exact, so a swept download or a temporary missed in the subfolder would show
    // here.
    EXPECT_EQ(engine::remove_temp_leftovers(dir), std::size(temporaries));
    for (const auto& f : temporaries) {
        EXPECT_FALSE(fs::exists(f)) << f;
    }
    for (const auto& f : downloads) {
        EXPECT_TRUE(fs::exists(f)) << f;
    }
}

// A resumable download's part stays with its record for the next start to continue; a part
// without its record, or a record without its part, is a leftover like any other.
TEST(Files, TheSweepKeepsAResumablePartWithItsRecord) {
    testkit::TempDir tmp("files-sweep-resume");
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "Vellix_1");
    const fs::path kept[] = {dir / "#b1_words_1.dat.partial", dir / "#b1_words_1.dat.partial.resume"};
    const fs::path swept[] = {dir / "Vellix_1/#dog.png.partial", dir / "Vellix_1/#cat.mp3.partial.resume"};
    for (const auto& f : kept) {
        engine::write_file_atomic(f, std::string_view("part"));
    }
    for (const auto& f : swept) {
        engine::write_file_atomic(f, std::string_view("alone"));
    }
    EXPECT_EQ(engine::remove_temp_leftovers(dir), std::size(swept));
    for (const auto& f : kept) {
        EXPECT_TRUE(fs::exists(f)) << f;
    }
    for (const auto& f : swept) {
        EXPECT_FALSE(fs::exists(f)) << f;
    }
}

TEST(Files, OneFolderLockAtATime) {
    testkit::TempDir tmp("files-lock");
    {
        engine::FolderLock first = engine::FolderLock::take(tmp.path());
        ASSERT_EQ(first.outcome(), engine::FolderLock::Outcome::Locked) << first.error();
        // The second take comes from the same process, so the lock must exclude other holders, not
        // just other processes.
        EXPECT_EQ(engine::FolderLock::take(tmp.path()).outcome(), engine::FolderLock::Outcome::HeldByOther);
    }
    // The lock went with its holder at the end of the scope, so the folder can be taken again.
    EXPECT_EQ(engine::FolderLock::take(tmp.path()).outcome(), engine::FolderLock::Outcome::Locked);
    EXPECT_EQ(engine::FolderLock::take(tmp.path() / "missing").outcome(),
              engine::FolderLock::Outcome::Unlockable);
}

// What the loader would refuse is never stored, and what it refused is kept aside whole.
TEST(Settings, NothingTheNextStartWouldRefuseIsStoredAndARefusedFileIsKeptAside) {
    testkit::TempDir tmp("settings-bound");
    const fs::path file = tmp.path() / "settings.json";
    {
        Settings s(file);
        s.set_string("server", "http://books.example");
        s.set_string("book", "7");
        EXPECT_FALSE(s.set_string("book", std::string(1 << 20, '7')));  // a megabyte id
        EXPECT_EQ(s.get_string("book"), "7");
        EXPECT_FALSE(s.set_string("new", std::string(1 << 20, 'x')));
        EXPECT_FALSE(s.has_key("new"));
        s.set_int("n", 3);  // later saves go on
    }
    Settings again(file);
    EXPECT_EQ(again.get_string("server"), "http://books.example");
    EXPECT_EQ(again.get_string("book"), "7");
    EXPECT_EQ(again.get_int("n"), 3);
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.damaged"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold a server's password

    // A file past the bound (written by something else) is refused and moved aside unread.
    const std::string big = R"({"texts": {"t": ")" + std::string(2 << 20, 'x') + R"("}})";
    { std::ofstream(file) << big; }
    Settings refused(file);
    EXPECT_EQ(refused.get_string("t"), "");
    auto kept = engine::read_file(tmp.path() / "settings.json.damaged");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), big);
    refused.set_int("n", 1);
    EXPECT_EQ(Settings(file).get_int("n"), 1);
}

// A link planted at the temporary's name would have made the write go through it.
TEST(Files, AnAtomicWriteNeverWritesThroughALinkPlantedBesideIt) {
    testkit::TempDir tmp("files-planted");
    const fs::path dir = tmp.path();
    const fs::path outside = dir / "outside.txt";
    engine::write_file_atomic(outside, std::string_view("precious"));
    fs::create_directory(dir / "data");
    const fs::path target = dir / "data" / "settings.json";
    // The names are this process's next ones: "#settings.json.tmp-PID-N".
    const std::string next = engine::temp_path_for(target).filename().string();
    const std::string stem = next.substr(0, next.rfind('-') + 1);
    const int n = std::stoi(next.substr(next.rfind('-') + 1));
    for (int i = 1; i <= 50; ++i) {
        fs::create_symlink(outside, dir / "data" / (stem + std::to_string(n + i)));
    }
    engine::write_file_atomic(target, std::string_view("new"));
    EXPECT_EQ(*engine::read_file(target), engine::Bytes({'n', 'e', 'w'}));
    EXPECT_EQ(*engine::read_file(outside), engine::Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(fs::is_symlink(target));
}
