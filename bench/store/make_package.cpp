// Makes a package folder for the install benchmark: the shipped schema's database with this
// build's version, and an "ARAssets.zip" of ENTRIES files (default 2,000) spread over book
// folders, about MB megabytes large (default 50). Four fifths of each file are random (like
// pictures and sounds, which are compressed already), the rest repetitive text.
//   kavuni-bench-store-package OUT_DIR [ENTRIES] [MB]
#include <SQLiteCpp/Database.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/version.h"
#include "build_info.h"

namespace fs = std::filesystem;

// Writes the database first and the archive second, both into OUT_DIR, replacing what an earlier
// run left there. The archive's files are generated in memory and handed to libzip, which reads
// and compresses them only when the archive is closed. Exit code 2 means missing arguments, 1 a
// failure to create, fill or write the archive.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [ENTRIES] [MB]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const int entries = argc > 2 ? std::atoi(argv[2]) : 2000;
    const double megabytes = argc > 3 ? std::atof(argv[3]) : 50.0;
    fs::create_directories(out);

    // OPEN_CREATE would open an existing database, and the schema would then run on top of the old
    // tables.
    fs::remove(out / "vellixDatabase.db");
    {
        std::ifstream schema(fs::path(KAVUNI_SOURCE_DIR) / "app/store/package/vellixDatabase.sql");
        std::stringstream sql;
        sql << schema.rdbuf();
        SQLite::Database db((out / "vellixDatabase.db").string(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(sql.str());
        SQLite::Statement st(db, "INSERT INTO appinfo (app_version) VALUES (?)");
        st.bind(1, installed_app_version());
        st.exec();
    }

    const fs::path zip_path = out / "ARAssets.zip";
    int err = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        std::fprintf(stderr, "cannot create %s\n", zip_path.c_str());
        return 1;
    }
    // Sized so that the random part alone adds up to MB, as it hardly compresses: 50 MB over 2,000
    // entries is about 26,214 random bytes each, in files of about 32,768.
    const auto size = static_cast<size_t>(megabytes * 1024 * 1024 / entries / 0.8);
    std::mt19937 random(42);
    // The zip sources point into these strings without copying them, so they must stay alive and
    // unchanged until zip_close.
    std::vector<std::string> contents(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        std::string& content = contents[static_cast<size_t>(i)];
        content.resize(size);
        const size_t random_part = size * 4 / 5;
        for (size_t k = 0; k < random_part; ++k) {
            content[k] = static_cast<char>(random());
        }
        for (size_t k = random_part; k < size; ++k) {
            // The text is 17 characters long, so the index wraps before the terminating null.
            content[k] = "kavuni word list "[k % 17];
        }
        // With 2,000 entries each of the 100 folders gets 20 files; entry 205 becomes
        // Vellix_5/asset_205.bin.
        std::string name = "Vellix_" + std::to_string(i % 100) + "/asset_" + std::to_string(i) + ".bin";
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive takes over the source only when the add succeeds.
            zip_source_free(src);
            std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), zip_strerror(z));
            return 1;
        }
    }
    if (zip_close(z) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", zip_path.c_str(), zip_strerror(z));
        return 1;
    }
    std::printf("package: %d entries, %.1f MB of files, archive %.1f MB\n", entries,
                static_cast<double>(size) * entries / 1048576.0,
                static_cast<double>(fs::file_size(zip_path)) / 1048576.0);
    return 0;
}
