/*
 * Builds the real files the store tests run on: a database from the shipped schema, a ZIP archive
 * from recorded entries, and a package folder with both. The archive builder just records its
 * calls; writing replays them in order through libzip. The fixture hands its temporary folders to
 * the app state in SetUp and resets that state in TearDown.
 */
#include "testing/store_fixture.h"

#include <SQLiteCpp/Database.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "build_info.h"
#include "testing/app_harness.h"

namespace store_test {

namespace {
std::string test_name() {
    // The info is null outside a running test, which then gets the plain name "store".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "-" + info->name() : "store";
}
}  // namespace

TempDir::TempDir() : testkit::TempDir(test_name()) {}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

void make_database(const fs::path& file, const std::string& version, const std::string& extra_sql) {
    fs::create_directories(file.parent_path());
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(read_text(fs::path(KAVUNI_SOURCE_DIR) / "app/store/package/vellixDatabase.sql"));
    if (!version.empty()) {
        // Bound as a parameter, so quotes in the version need no escaping. The extra SQL runs
        // afterwards and can change this row.
        SQLite::Statement st(db, "INSERT INTO appinfo (app_version) VALUES (?)");
        st.bind(1, version);
        st.exec();
    }
    if (!extra_sql.empty()) {
        db.exec(extra_sql);
    }
}

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& content, Compression c) {
    m_entries.push_back({Entry::file, name, content, c});
    return *this;
}

ZipBuilder& ZipBuilder::folder(const std::string& name) {
    m_entries.push_back({Entry::folder, name, "", Compression::store});
    return *this;
}

ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
    m_entries.push_back({Entry::link, name, target, Compression::store});
    return *this;
}

void ZipBuilder::write(const fs::path& file) const {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        throw std::runtime_error("cannot create test archive " + file.string());
    }
    for (const Entry& e : m_entries) {
        zip_int64_t index;
        if (e.kind == Entry::folder) {
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the bytes with the entry. libzip reads them as late as zip_close,
            // so the entries must stay unchanged until then.
            zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // libzip takes over the source on success; after a failure it is still ours to free.
            if (index < 0) {
                zip_source_free(src);
            }
        }
        if (index < 0) {
            // Copied first, because zip_discard frees the archive that owns the text.
            std::string message = zip_strerror(z);
            zip_discard(z);
            throw std::runtime_error("cannot add " + e.name + ": " + message);
        }
        auto i = static_cast<zip_uint64_t>(index);
        if (e.kind == Entry::file) {
            zip_set_file_compression(z, i,
                                     e.compression == Compression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        }
        if (e.kind == Entry::link) {
            // The Unix mode sits in the upper 16 bits of the attributes; S_IFLNK there makes the
            // entry a link whose content is its target.
            zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        }
    }
    // The archive is written here; when that fails the handle stays open and has to be discarded.
    if (zip_close(z) != 0) {
        std::string message = zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error("cannot write test archive: " + message);
    }
}

engine::Bytes ZipBuilder::bytes() const {
    TempDir dir;
    write(dir.path() / "a.zip");
    auto b = engine::read_file(dir.path() / "a.zip");
    return b ? *b : engine::Bytes{};
}

void StoreTest::SetUp() {
    fs::create_directories(package());
    testkit::reset_app_state({data(), package()});
}

void StoreTest::TearDown() {
    testkit::reset_app_state();
}

void StoreTest::make_package(const std::string& version, const std::string& extra_sql,
                             const ZipBuilder& archive) {
    // make_database opens a file that exists, so an old one would get the schema and a version row
    // on top of its content.
    fs::remove(package() / "vellixDatabase.db");
    make_database(package() / "vellixDatabase.db", version, extra_sql);
    archive.write(package() / "ARAssets.zip");
}

}  // namespace store_test
