/*
 * Builds one batch of staged files in a temporary directory, passes it to place_staged in a single
 * call, then compares each result with its case by index. The order of the cases matters: the last
 * one comes after two that fail, so it shows that the batch goes on.
 */
#include "engine/staged_files.h"

#include <gtest/gtest.h>

#include "engine/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string content(const fs::path& file) {
    auto bytes = engine::read_file(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// A file that cannot be placed fails alone: its destination stays as it was, its temporary
// goes, and the rest of the batch is placed.
TEST(StagedFiles, EachFileIsPlacedOrLeavesItsDestinationAsItWas) {
    testkit::TempDir dir("staged");
    struct Case {
        const char* name;
        bool temporary_exists;
        bool destination_is_folder;  // a rename onto it fails
        bool placed;
    };
    const Case cases[] = {
        {"fresh", true, false, true},
        {"replaces", true, false, true},
        {"temporary gone", false, false, false},
        {"onto a folder", true, true, false},
        {"after a failure", true, false, true},
    };
    std::vector<engine::StagedFile> batch;
    for (const auto& c : cases) {
        fs::path folder = dir.path() / c.name;
        fs::create_directories(folder);
        engine::StagedFile f{folder / ".f.part", folder / "f"};
        if (c.temporary_exists) {
            engine::write_file_atomic(f.temporary, std::string_view(c.name));
        }
        // The folder holds a child, so the later check can tell that it was left whole.
        if (c.destination_is_folder) {
            fs::create_directories(f.destination / "inside");
        } else if (std::string_view(c.name) != "fresh") {
            engine::write_file_atomic(f.destination, std::string_view("old"));
        }
        batch.push_back(f);
    }
    auto errors = engine::place_staged(batch);
    // Stops the test on a mismatch, since the loop below indexes errors by case.
    ASSERT_EQ(errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errors[i].ok(), c.placed) << errors[i].error();
        EXPECT_EQ(errors[i].error().empty(), c.placed);  // a refusal always says why
        EXPECT_FALSE(fs::exists(batch[i].temporary));
        if (c.placed) {
            // The temporary held the case's name, so "replaces" must now read "replaces" and not
            // "old".
            EXPECT_EQ(content(batch[i].destination), c.name);
        } else if (c.destination_is_folder) {
            EXPECT_TRUE(fs::is_directory(batch[i].destination / "inside"));
        } else {
            // Only "temporary gone" gets here.
            EXPECT_EQ(content(batch[i].destination), "old");
        }
    }
    EXPECT_TRUE(engine::place_staged({}).empty());
}

}  // namespace
