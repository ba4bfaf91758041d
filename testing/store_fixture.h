#pragma once
// Shared set-up of the tests of the store and of what stands on it: a temporary data folder and
// package folder per test, real SQLite files made from the shipped schema, and real ZIP
// archives made with libzip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files.h"
#include "testing/temp_dir.h"

namespace store_test {

namespace fs = std::filesystem;

// Named after the running test.
class TempDir : public testkit::TempDir {
public:
    TempDir();
};

// Makes a database from the shipped schema, with an appinfo row of `version` (none when
// empty), then runs `extra_sql`.
void make_database(const fs::path& file, const std::string& version, const std::string& extra_sql = "");

std::string read_text(const fs::path& file);
void write_text(const fs::path& file, const std::string& text);

// Builds a ZIP archive entry by entry, in the order of the calls.
class ZipBuilder {
public:
    enum class Compression { store, deflate };
    ZipBuilder& file(const std::string& name, const std::string& content,
                     Compression c = Compression::deflate);
    ZipBuilder& folder(const std::string& name);
    ZipBuilder& symlink(const std::string& name, const std::string& target);
    engine::Bytes bytes() const;
    void write(const fs::path& file) const;

private:
    struct Entry {
        enum Kind { file, folder, link } kind;
        std::string name;
        std::string content;
        Compression compression;
    };
    std::vector<Entry> m_entries;
};

// The data and package folders of one test, installed as engine::paths(); the app's
// process-wide state is reset for each test and again afterwards (testkit::reset_app_state).
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path data() const { return m_dir.path() / "data"; }
    fs::path package() const { return m_dir.path() / "package"; }
    fs::path database() const { return data() / "vellixDatabase.db"; }
    // A package of a database with `version` (plus `extra_sql`) and an archive of `archive`.
    void make_package(const std::string& version, const std::string& extra_sql = "",
                      const ZipBuilder& archive = ZipBuilder().file("Starter/hello.txt", "hello"));

    TempDir m_dir;
};

}  // namespace store_test
