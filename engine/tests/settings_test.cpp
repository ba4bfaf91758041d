#include "engine/settings.h"

#include <gtest/gtest.h>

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

TEST(Settings, DamagedFilesAreDroppedNotFatal) {
    const char* damaged[] = {"",
                             "{",
                             "[1,2]",
                             R"({"texts": 3})",
                             R"({"texts": {"a": 1}})",
                             R"({"integers": {"a": "x"}})",
                             R"({"integers": {"a": 99999999999}})",
                             "\xff\xfe garbage"};
    testkit::TempDir tmp("settings-damaged");
    const fs::path& dir = tmp.path();
    for (const char* text : damaged) {
        EXPECT_FALSE(Settings::parse(text)) << text;
        { std::ofstream(dir / "s.json") << text; }
        Settings s(dir / "s.json");
        EXPECT_EQ(s.get_string("a"), "");
        EXPECT_EQ(s.get_int("a"), 0);
    }
}

TEST(Settings, AnUnwritableFileKeepsTheValueForThisRun) {
    testkit::TempDir tmp("settings-ro");
    const fs::path& dir = tmp.path();
    Settings s(dir / "missing-folder" / "s.json");
    s.set_string("k", "v");
    EXPECT_EQ(s.get_string("k"), "v");
}

TEST(Files, AtomicWriteReplacesWholeContent) {
    testkit::TempDir tmp("files");
    const fs::path& dir = tmp.path();
    engine::write_file_atomic(dir / "f", std::string_view("a much longer first content"));
    engine::write_file_atomic(dir / "f", std::string_view("short"));
    auto bytes = engine::read_file(dir / "f");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "short");
    EXPECT_THROW(engine::write_file_atomic(dir / "nope" / "f", std::string_view("x")), fs::filesystem_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
