// The content benchmarks; bench/content/run runs them from the repository root after a release
// build. Each prints its figures and, where it has one, the ratio against a reference that
// does the same work in the same run.
//   kavuni-bench-content download WORK   a 300-file, 60 MB book: the app's download flow
//                                        (headless, real clock) vs curl --parallel-max 6,
//                                        then sync -f; the same for the sample book; three
//                                        rounds each, each in a process of its own
//                                        (download-one WORK TREE), medians
//   kavuni-bench-content merge WORK      a detail answer of 50 units and 2,000 words into a
//                                        database of 100 such books vs sqlite3 in one transaction
//   kavuni-bench-content catalogue WORK  catalogue merges of 1,000 books, first load and check
//   kavuni-bench-content rewrite WORK    the content server's address rewrite of a detail
//                                        answer of 50,000 words vs copying it and finding every
//                                        address once; medians of five
//   kavuni-bench-content share WORK      the 300-file book copied to a folder and added from it
//                                        (kavuni --copy-books-to, --add-books-from) vs cp -r of
//                                        the same files, sha256sum -c and sync -f; medians of three
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue/networkReachability.h"
#include "app/content/webServiceScript.h"
#include "app/core/vellixConstants.h"
#include "app/library/aboutPageManagerScript.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "base/sha256.h"
#include "build_info.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "testing/process.h"
#include "tools/content/catalogue_rewrite.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock cannot be set back or forward, so a change of the system time during a run does
// not bend a figure.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Makes missing parent folders first, so callers can write straight into a tree that does not
// exist yet. An existing file is replaced, not added to.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as an error. start_server relies on
// this while it polls a log that may still be empty.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data folder and package for the app, with an empty shipped database.
void set_up_app(const fs::path& work) {
    fs::path package = work / "package";
    fs::create_directories(package / "pictures");
    // OPEN_CREATE opens an existing file as it is, so a database left here would have the schema
    // run over it a second time.
    fs::remove(package / "vellixDatabase.db");
    std::string schema = read(fs::path(KAVUNI_SOURCE_DIR) / "app/store/package/vellixDatabase.sql");
    {
        // The inner block closes the database before the function goes on. bench_merge later
        // copies this file, and needs it complete and no longer open.
        SQLite::Database db((package / "vellixDatabase.db").string(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(schema);
        // KAVUNI_VERSION is joined to the SQL by the compiler, so it has to be a string literal,
        // and one without a single quote in it.
        db.exec("INSERT INTO appinfo (app_version) VALUES ('" KAVUNI_VERSION "')");
    }
    fs::copy_file(fs::path(KAVUNI_BINARY_DIR) / "package/ARAssets.zip", package / "ARAssets.zip",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(KAVUNI_BINARY_DIR) / "package/pictures/default_cover.png",
                  package / "pictures/default_cover.png", fs::copy_options::overwrite_existing);
    // Only the data folder is emptied, not the whole of `work`: measure_download calls this when
    // its server log and curl's files are already there.
    fs::remove_all(work / "data");
    fs::create_directories(work / "data");
    // The settings and the log below live in the data folder, so it has to exist by now.
    // bench_merge also reads the package folder back from these paths.
    engine::paths() = engine::Paths{work / "data", package};
    engine::install_settings(engine::Settings(work / "data/settings.json"));
    engine::log::open_file(work / "data/kavuni.log");
    engine::log::set_stderr(false);
}

// The app without a window: a null backend with tracing off, but the real clock and the real
// picture decoder, so the timings include that work. `clock` is declared before `engine` because
// members are built in that order and the engine's initialiser uses it. Call set_up_app before
// building one, as both users do, so that the paths and settings are in place.
struct App {
    engine::RealClock clock;
    engine::Engine engine{clock, engine::make_null_backend(engine::Trace::Off, engine::decode_image),
                          fs::path(KAVUNI_BINARY_DIR) / "package/screens"};
    App() {
        app::register_screens(engine);
        // This only opens the screen. Its tasks move on in the frames that run_until steps, so
        // callers run frames before they look at the list.
        engine.open_screen(vellixConstants::SCENE_ABOUT);
    }
    aboutPageManagerScript& about() {
        // Nothing checks the cast at run time: it holds only while the about screen is open and
        // has this controller.
        return *static_cast<aboutPageManagerScript*>(
            engine.screen(vellixConstants::SCENE_ABOUT)->controller());
    }
    // Frames at 60 per second until `done`; the time each frame's work took, in ms.
    std::vector<double> run_until(const std::function<bool()>& done, double limit_s) {
        std::vector<double> frames;
        auto t0 = Clock::now();
        auto next = Clock::now();
        // The limit is tested between frames, so the loop can also end without `done` ever being
        // true. The return value does not tell the two apart, which is why measure_download tests
        // its conditions again afterwards.
        while (seconds_since(t0) < limit_s) {
            auto f0 = Clock::now();
            engine.step();
            // Taken before `done` is called and before the sleep, so the figure is the work of
            // step() alone. The frame that meets the condition is counted too.
            frames.push_back(seconds_since(f0) * 1000);
            if (done()) {
                break;
            }
            // The next start is counted from the schedule, not from now, so a late frame is caught
            // up. After a first frame of 40 ms the marks at 16.7 and 33.3 ms have passed, so the
            // next two frames start without a sleep, and waiting begins again with the mark at 50
            // ms.
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
        return frames;
    }
};

// The process's resident memory at its peak since the last reset_peak_memory, in MB (VmHWM).
double peak_memory_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The number follows the six characters of "VmHWM:". stod skips the blanks before it
            // and stops at the unit after it; the kernel gives kB, so 51200 becomes 50 MB.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    // Reached only if the status has no such line; the figure is then 0 rather than an error.
    return 0;
}

// Starts the peak over from what is resident now, so that a figure covers one phase only.
void reset_peak_memory() {
    // On Linux, writing 5 here sets the peak back to the current resident size. The stream is a
    // temporary, so it is flushed and closed at the end of the statement, before the next
    // peak_memory_mb reads.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Takes a copy, so sorting leaves the caller's frames in their order.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    // The index is p times the count, rounded down: 250 frames at 0.99 give 247.5, so index 247.
    // For p = 1.0 the product is the count itself, one past the end, and the min brings it back to
    // the largest value.
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// ---- download ----

constexpr int kUnits = 10, kWords = 130;  // 40 target database files + 260 word files
// A lower limit, not an exact size: pictures are filled up to it, sounds end with the clip that
// crosses it, and the database files keep the size of the sample's.
constexpr size_t kFileBytes = 200'000;    // 300 files, 60 MB or so

// Writes the book's files and then the JSON that points at them. The links come from the same call
// that writes the file, so a word cannot name a picture or sound that was not written.
std::vector<std::string> make_tree(const fs::path& tree) {
    // The links in the JSON and the base_url in publish.json both come from this constant, so they
    // cannot drift apart.
    const std::string base = "http://bench.invalid";
    // Files of their kind, as the download checks them: the sample book's first page database
    // for every target database, its bear's picture grown to kFileBytes with bytes after its end
    // (which the header check passes over) and its bear's sound played over and over as long.
    const fs::path sample = fs::path(KAVUNI_BINARY_DIR) / "sample/content/files/1";
    // A fixed seed gives the same bytes on each run. The lambdas share this one generator, so the
    // padding differs from picture to picture.
    std::mt19937 random(7);
    std::vector<std::string> paths;
    auto put = [&](const std::string& name, std::string bytes) {
        write(tree / "files/1" / name, bytes);
        paths.push_back("/files/1/" + name);
        return base + "/files/1/" + name;
    };
    auto grown = [&](const fs::path& from) {
        std::string bytes = read(from);
        while (bytes.size() < kFileBytes) {
            bytes.push_back(char(random()));
        }
        return bytes;
    };
    // The extension alone picks the source; the name only says where the copy goes.
    auto file = [&](const std::string& name) {
        const std::string ext = fs::path(name).extension().string();
        if (ext == ".dat" || ext == ".xml") {
            return put(name, read(sample / ("b1_pages_1" + ext)));
        }
        if (ext == ".mp3") {
            const std::string clip = read(sample / "bear.mp3");
            std::string bytes;
            // Adds whole clips, so the sound never breaks off in the middle: a clip of 30,000
            // bytes is repeated seven times, to 210,000. The clip must not be empty, as each pass
            // has to add bytes.
            while (bytes.size() < kFileBytes) {
                bytes += clip;
            }
            return put(name, bytes);
        }
        return put(name, grown(sample / ("bear" + ext)));
    };
    json units = json::array(), words = json::array();
    for (int u = 1; u <= kUnits; ++u) {
        std::string n = std::to_string(u);
        // The links returned for these four files are dropped, because the JSON names target
        // databases by their stem, without number or extension for the pages and without extension
        // for the words.
        file("b1_pages_" + n + ".dat");
        file("b1_pages_" + n + ".xml");
        file("b1_words_" + n + ".dat");
        file("b1_words_" + n + ".xml");
        units.push_back({{"id", n},
                         {"book", "1"},
                         {"num", n},
                         {"kv_name", "u" + n},
                         {"eng_name", "unit " + n},
                         {"recog", base + "/files/1/b1_words_" + n},
                         {"version", 1}});
    }
    for (int w = 1; w <= kWords; ++w) {
        std::string n = std::to_string(w);
        // Words are dealt to the units in turn: words 1 to 10 go to units 1 to 10, word 11 to unit
        // 1 again, so 130 words make 13 for each unit.
        words.push_back({{"id", n},
                         {"book", "1"},
                         {"kv", "w" + n},
                         {"en", "word " + n},
                         {"img", file("w" + n + ".png")},
                         {"sound", file("w" + n + ".mp3")},
                         {"target", "word_" + n},
                         {"version", 1},
                         {"unit", std::to_string((w - 1) % kUnits + 1)},
                         {"ar_only", "0"}});
    }
    write(tree / "KavuniMediaPlayer/book/1.json", json{{"units", units}, {"words", words}}.dump());
    write(tree / "KavuniMediaPlayer/catalogue.json",
          json{{"books", json::array({{{"id", "1"},
                                       {"name", "Bench book"},
                                       {"img", ""},
                                       {"api", ""},
                                       {"recog", base + "/files/1/b1_pages"},
                                       {"version", "1"},
                                       {"info", ""},
                                       {"download_size", "60 MB"}}})}}
              .dump());
    write(tree / "publish.json", json{{"base_url", base}}.dump());
    return paths;
}

// Starts the content server on `tree`; its address, and its pid in `pid`.
std::string start_server(const fs::path& tree, const fs::path& log, pid_t& pid) {
    // Port 0 leaves the choice of a free port to the system, so runs do not collide, and the
    // address has to be read back from the server's log.
    pid = testkit::spawn({KAVUNI_BINARY_DIR "/kavuni-content-server", "--root", tree.string(), "--port", "0"},
                         {.out = log.string()});
    // Up to 400 looks, 10 ms apart, so a server that does not come up is given up after about four
    // seconds.
    for (int i = 0; i < 400; ++i) {
        std::string first = read(log);
        // Waiting for the line break keeps a half-written address from being taken for the whole
        // one.
        if (first.rfind("listening on ", 0) == 0 && first.find('\n') != std::string::npos) {
            // "listening on " is 13 characters long; what follows, up to the line break, is the
            // address.
            return first.substr(13, first.find('\n') - 13);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty address means failure; `pid` has been set all the same.
    return {};
}

// The published files of book 1 of a content tree, as server paths.
std::vector<std::string> files_of(const fs::path& tree) {
    std::vector<std::string> paths;
    for (const auto& f : fs::directory_iterator(tree / "files/1")) {
        paths.push_back("/files/1/" + f.path().filename().string());
    }
    // Directory order is not defined, so the sort gives curl the same order of requests on each
    // run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The app downloading book 1 of `tree` against curl fetching the same files and flushing them.
int measure_download(const fs::path& work, const fs::path& tree, const std::vector<std::string>& paths) {
    fs::create_directories(work);
    pid_t server = 0;
    std::string url = start_server(tree, work / "server.log", server);
    if (url.empty()) {
        std::cerr << "the content server did not start\n";
        return 1;
    }
    // The reference: curl fetching the same files, six at a time.
    std::string config;
    for (const auto& p : paths) {
        // Each url line is paired with the output line after it. Only the file name is kept, so
        // all files land side by side in `ref`.
        config += "url = \"" + url + p + "\"\noutput = \"" +
                  (work / "ref" / fs::path(p).filename()).string() + "\"\n";
    }
    write(work / "curl.cfg", config);
    // curl does not make output folders by itself, so this one must exist before it starts. It is
    // made before the clock is read.
    fs::create_directories(work / "ref");
    auto t0 = Clock::now();
    int rc =
        testkit::run({"curl", "-s", "--parallel", "--parallel-max", "6", "-K", (work / "curl.cfg").string()},
                     {.err = "/dev/null"});
    // curl leaves its files in the page cache; the app's promise is files on disk, so the fair
    // reference flushes them too, in one pass over the file system.
    rc = rc != 0 ? rc : testkit::run({"sync", "-f", (work / "ref").string()}, {});
    // Covers curl and the flush. If curl fails, the sync is skipped and `rc` keeps curl's code,
    // which is looked at only after the app's run.
    double reference = seconds_since(t0);

    set_up_app(work);
    // The address and the probe must be set before App is built, since its constructor opens the
    // screen that asks for the list.
    vellixConstants::configure(url);
    networkReachability::setProbeUrl(url + "/");
    App app;
    // The list counts as ready when the screen is there, has no task running and shows at least
    // one row. The odd spelling of the node's name is the one the lookup needs.
    auto listed = [&] {
        auto* s = app.engine.screen(vellixConstants::SCENE_ABOUT);
        return s && s->tasks().size() == 0 && !s->find("scrollViewCOntent")->children().empty();
    };
    app.run_until(listed, 30);
    if (!listed()) {
        std::cerr << "the book was not listed\n";
        kill(server, SIGTERM);
        return 1;
    }
    // A borrowed pointer into the screen's tree. It is used for the tap before another frame runs,
    // as a rebuilt list would leave it dangling.
    auto* row =
        app.engine.screen(vellixConstants::SCENE_ABOUT)->find("scrollViewCOntent")->children()[0].get();
    reset_peak_memory();
    // Read straight after the reset, the peak is simply what is resident now, which makes it the
    // starting figure.
    const double before = peak_memory_mb();
    t0 = Clock::now();
    // The clock is already running, so handling the tap counts as part of the download.
    app.engine.tap(*row->find("buttonOptions"));
    auto frames = app.run_until(
        [&] {
            // The flag is an optional string, and one without a value does not equal "1", so a
            // book with no flag yet counts as not done.
            return vellixConstants::SELECTED_BOOK->isDownloadedAllData == std::optional<std::string>("1");
        },
        120);
    // The end is noticed at the close of a frame, and run_until leaves before its sleep, so no
    // idle wait is added after the last frame.
    double ours = seconds_since(t0);
    bool done = vellixConstants::SELECTED_BOOK->isDownloadedAllData == std::optional<std::string>("1");
    const double during = peak_memory_mb();
    rusage usage{};
    // RUSAGE_SELF leaves out the server and curl, which are processes of their own. Linux gives
    // ru_maxrss in kB, hence the division below.
    getrusage(RUSAGE_SELF, &usage);
    kill(server, SIGTERM);
    // Collects the server's exit status, so it is really gone before this returns.
    waitpid(server, nullptr, 0);
    if (rc != 0 || !done) {
        std::cerr << "download failed (curl " << rc << ", app " << done << ")\n";
        return 1;
    }
    json figures{{"ours", ours},
                 {"reference", reference},
                 {"frames", frames.size()},
                 {"p99", percentile(frames, 0.99)},
                 {"longest", percentile(frames, 1.0)},
                 {"during", during},
                 {"start", before},
                 {"process", double(usage.ru_maxrss) / 1024.0}};
    // bench_download reads these figures back by key, so a renamed key has to change there too.
    // The file is written only after both downloads have succeeded.
    write(work / "figures.json", figures.dump());
    return 0;
}

// One measurement in a process of its own, so that each peak memory is that download's alone.
int bench_download_one(const fs::path& work, const fs::path& tree) {
    // Deletes the whole folder, so `tree` must not lie inside `work`. bench_download keeps to this
    // by putting the tree and the rounds side by side.
    fs::remove_all(work);
    return measure_download(work, tree, files_of(tree));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values; with the three rounds used
    // here it is the second.
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each book is measured kRounds times, each time in a fresh process against its own curl
// reference; the medians are printed with the range of the ratio.
int bench_download(const fs::path& work, const char* self) {
    constexpr int kRounds = 3;
    fs::remove_all(work);
    make_tree(work / "tree");
    const std::pair<const char*, fs::path> books[] = {
        {"a generated book", work / "tree"},
        {"the sample book", fs::path(KAVUNI_BINARY_DIR) / "sample/content"}};
    for (const auto& [name, tree] : books) {
        std::vector<double> ours, ratio, p99, longest, during, process;
        size_t frames = 0;
        std::uintmax_t bytes = 0;
        auto paths = files_of(tree);
        for (const auto& p : paths) {
            // relative_path drops the leading slash. Joining a folder with an absolute path would
            // discard the folder, and "/files/1/x" would be looked up from the root.
            bytes += fs::file_size(tree / fs::path(p).relative_path());
        }
        for (int r = 0; r < kRounds; ++r) {
            // Both books use the same round folders; the child process clears its folder before it
            // starts.
            const fs::path run = work / ("round-" + std::to_string(r));
            if (int rc = testkit::run({self, "download-one", run.string(), tree.string()}); rc != 0) {
                std::cerr << "download round " << r << " of " << name << " failed\n";
                return 1;
            }
            json f = json::parse(read(run / "figures.json"));
            ours.push_back(f["ours"]);
            // The ratio is taken within each round, where app and curl ran on the same server
            // shortly after each other. The printed median is thus that of the ratios, not the
            // ratio of two medians.
            ratio.push_back(f["ours"].get<double>() / f["reference"].get<double>());
            p99.push_back(f["p99"]);
            longest.push_back(f["longest"]);
            during.push_back(f["during"]);
            process.push_back(f["process"]);
            frames = std::max(frames, f["frames"].get<size_t>());
        }
        std::printf(
            "download, %s, %zu files, %.1f MB on loopback, median of %d: app %.3f s, ratio %.2f to curl "
            "--parallel-max 6 + sync -f (%.2f-%.2f; goal <= 1.3)\n",
            name, paths.size(), double(bytes) / 1e6, kRounds, median(ours), median(ratio),
            *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
        // The 99th percentile is the median over the rounds, but the longest frame is the worst of
        // all of them.
        std::printf("  frames: up to %zu, 99th percentile %.2f ms (goal <= 16), longest %.2f ms\n", frames,
                    median(p99), *std::max_element(longest.begin(), longest.end()));
        std::printf(
            "  peak memory during the download %.1f MB, at most %.1f (goal <= 40); of the whole process, "
            "listing included, %.1f MB\n",
            median(during), *std::max_element(during.begin(), during.end()), median(process));
    }
    return 0;
}

// ---- merge ----

constexpr int kBooks = 100, kBookUnits = 50, kBookWords = 2000;

void fill_books(const fs::path& db_file) {
    SQLite::Database db(db_file.string(), SQLite::OPEN_READWRITE);
    // One transaction for the 5,000 units and 200,000 words spares a flush to disk for each row.
    // It rolls back if an exception leaves the function before the commit.
    SQLite::Transaction tx(db);
    SQLite::Statement unit(db,
                           "INSERT INTO units (id, num, kv_name, eng_name, booksId, recog, version) "
                           "VALUES (?, ?, 'kv', 'en', ?, 'http://h/files/r', 1)");
    SQLite::Statement word(
        db,
        "INSERT INTO words (id, kv_word, en_word, img, sound, booksId, unitsId, ar_only, "
        "target, version) VALUES (?, 'kv', 'en', 'http://h/a.png', 'http://h/a.mp3', ?, ?, "
        "'0', 't', 1)");
    // Books 1 to 100 leave 101 free for the merge. Unit and word ids start again at 1 in each
    // book, so a row is told apart only together with its booksId.
    for (int b = 1; b <= kBooks; ++b) {
        db.exec("INSERT INTO books (id, name, version, isDownloadedAllData, isNeedUpdate) VALUES ('" +
                std::to_string(b) + "', 'book', '1', '0', '0')");
        for (int u = 1; u <= kBookUnits; ++u) {
            unit.bind(1, std::to_string(u));
            unit.bind(2, std::to_string(u));
            unit.bind(3, std::to_string(b));
            unit.exec();
            // SQLite refuses new bindings on a statement that has been run and not reset, so this
            // must come before the next round of the loop.
            unit.reset();
        }
        for (int w = 1; w <= kBookWords; ++w) {
            word.bind(1, std::to_string(w));
            word.bind(2, std::to_string(b));
            // Forty words for each unit: word 50 goes to unit 50, word 51 to unit 1, word 2,000 to
            // unit 50.
            word.bind(3, std::to_string((w - 1) % kBookUnits + 1));
            word.exec();
            word.reset();
        }
    }
    tx.commit();
}

// Adds the outer quotes and nothing else, so it suits only text without a single quote, such as
// the values bench_merge makes up.
std::string sql_quote(const std::string& s) {
    return "'" + s + "'";
}

int bench_merge(const fs::path& work) {
    fs::remove_all(work);
    set_up_app(work);
    fs::path base = work / "base.db";
    fs::copy_file(engine::paths().package_dir / "vellixDatabase.db", base);
    // Filled once and then only copied, so each round of both sides starts from the same rows.
    fill_books(base);
    // Book 101's answer, and the same rows as plain SQL for the reference.
    json units = json::array(), words = json::array();
    std::string sql = "BEGIN;\n";
    for (int u = 1; u <= kBookUnits; ++u) {
        std::string n = std::to_string(u);
        units.push_back({{"id", n},
                         {"book", "101"},
                         {"num", n},
                         {"kv_name", "kv " + n},
                         {"eng_name", "en " + n},
                         {"recog", "http://h/files/101/b101_words_" + n},
                         {"version", 1}});
        // Must stay in step with the JSON above: the ratio compares like with like only while both
        // carry the same rows and values.
        sql += "INSERT INTO units (id, num, kv_name, eng_name, booksId, recog, version) VALUES (" +
               sql_quote(n) + "," + sql_quote(n) + "," + sql_quote("kv " + n) + "," + sql_quote("en " + n) +
               ",'101'," + sql_quote("http://h/files/101/b101_words_" + n) + ",1);\n";
    }
    for (int w = 1; w <= kBookWords; ++w) {
        std::string n = std::to_string(w), unit = std::to_string((w - 1) % kBookUnits + 1);
        words.push_back({{"id", n},
                         {"book", "101"},
                         {"kv", "kv " + n},
                         {"en", "en " + n},
                         {"img", "http://h/files/101/w" + n + ".png"},
                         {"sound", "http://h/files/101/w" + n + ".mp3"},
                         {"target", "word_" + n},
                         {"version", 1},
                         {"unit", unit},
                         {"ar_only", "0"}});
        sql +=
            "INSERT INTO words (id, kv_word, en_word, img, sound, booksId, unitsId, ar_only, target, "
            "version) "
            "VALUES (" +
            sql_quote(n) + "," + sql_quote("kv " + n) + "," + sql_quote("en " + n) + "," +
            sql_quote("http://h/files/101/w" + n + ".png") + "," +
            sql_quote("http://h/files/101/w" + n + ".mp3") + ",'101'," + sql_quote(unit) + ",'0'," +
            sql_quote("word_" + n) + ",1);\n";
    }
    sql += "COMMIT;\n";
    std::string answer = json{{"units", units}, {"words", words}}.dump();
    write(work / "rows.sql", sql);

    const int rounds = 5;
    std::vector<double> ours, reference;
    for (int r = 0; r < rounds; ++r) {
        // A fresh copy takes away the book 101 that the last round merged, so each round inserts
        // and does not update.
        fs::copy_file(base, work / "data/vellixDatabase.db", fs::copy_options::overwrite_existing);
        { DataService warm(vellixConstants::DATABASE_AR); }  // the start-up check, outside the timing
        auto t0 = Clock::now();
        auto merged = webServiceScript::parseBookDetailData(answer, "101", false);
        // The clock is read before the result is checked, so the check is not part of the figure.
        ours.push_back(seconds_since(t0));
        if (!merged) {
            std::cerr << "merge failed: " << merged.error() << "\n";
            return 1;
        }
        fs::copy_file(base, work / "ref.db", fs::copy_options::overwrite_existing);
        // The reference includes starting the sqlite3 process and parsing the SQL text, just as
        // the app's time includes parsing its JSON answer.
        t0 = Clock::now();
        int rc = testkit::run({"sqlite3", (work / "ref.db").string()},
                              {.in = (work / "rows.sql").string(), .err = "/dev/null"});
        reference.push_back(seconds_since(t0));
        if (rc != 0) {
            std::cerr << "sqlite3 failed\n";
            return 1;
        }
        // These lists belong to the process, not to a database, so the fresh copy does not empty
        // them. Clearing them gives the next round the same start.
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
    }
    // With five rounds, 0.5 picks index 2 of the sorted times, the middle one.
    double o = percentile(ours, 0.5), ref = percentile(reference, 0.5);
    std::printf(
        "detail merge, 50 units + 2,000 words into 100 such books, median of %d: app %.1f ms, sqlite3 "
        "one transaction %.1f ms, ratio %.2f (goal <= 2)\n",
        rounds, o * 1000, ref * 1000, o / ref);
    return 0;
}

// ---- catalogue ----

int bench_catalogue(const fs::path& work) {
    fs::remove_all(work);
    set_up_app(work);
    vellixConstants::configure("http://127.0.0.1:9");
    networkReachability::setProbeUrl("http://127.0.0.1:9/");  // no network: the screen only lists
    App app;
    // Lets the tasks that the screen started on opening come to an end, so that they do not mix
    // with the merges timed below.
    app.run_until(
        [&] {
            return app.engine.screen(vellixConstants::SCENE_ABOUT) &&
                   app.engine.screen(vellixConstants::SCENE_ABOUT)->tasks().size() == 0;
        },
        30);
    // The two catalogues differ only in the version of their books, so the second merge meets the
    // same 1,000 ids with a changed version.
    auto catalogue = [](int version) {
        json books = json::array();
        for (int b = 1; b <= 1000; ++b) {
            books.push_back({{"id", std::to_string(b)},
                             {"name", "Book " + std::to_string(b)},
                             {"img", ""},
                             {"api", ""},
                             {"recog", "http://h/files/" + std::to_string(b) + "/p"},
                             {"version", std::to_string(version)},
                             {"info", ""},
                             {"download_size", "1 MB"}});
        }
        return json{{"books", books}}.dump();
    };
    std::string first = catalogue(1), second = catalogue(2);
    auto t0 = Clock::now();
    // Called directly with the text, so neither the network nor the building of the JSON is in the
    // time.
    app.about().parseAllBooksApiData(first, false);
    double first_load = seconds_since(t0);
    // Half the books downloaded, so the check marks 500 for update.
    {
        // A connection of its own, closed at the end of the block, so the change is written and no
        // lock is left when the second merge starts.
        SQLite::Database db((work / "data/vellixDatabase.db").string(), SQLite::OPEN_READWRITE);
        // The ids were handed over as text, hence the cast before the remainder. The even ones
        // from 2 to 1,000 are 500 books.
        db.exec("UPDATE books SET isDownloadedAllData = '1' WHERE CAST(id AS INTEGER) % 2 = 0");
    }
    t0 = Clock::now();
    app.about().parseAllBooksApiData(second, true);
    double check = seconds_since(t0);
    std::printf(
        "catalogue merge of 1,000 books, list rebuilt included: first load %.1f ms, check for update "
        "(500 marked) %.1f ms\n",
        first_load * 1000, check * 1000);
    return 0;
}

// The content server puts its own address in place of the published one in every answer; for a
// large book that is one pass over the text, as linear as finding the addresses.
int bench_rewrite(const fs::path&) {
    const std::string published = "http://127.0.0.1:8765", own = "http://127.0.0.1:40123";
    std::string text = "{\"units\": [], \"words\": [";
    for (int i = 0; i < 50'000; ++i) {
        const std::string n = std::to_string(i);
        text += "{\"id\": \"" + n + "\", \"kv\": \"word\", \"en\": \"word\", \"img\": \"" + published +
                "/files/1/w" + n + ".png\", \"sound\": \"" + published + "/files/1/w" + n + ".mp3\"},";
    }
    text += "{}]}";
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> rewrite, reference;
    size_t found = 0;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        std::string out = content::rewrite_addresses(text, published, own);
        rewrite.push_back(seconds_since(t0));
        t0 = Clock::now();
        std::string copy = text;
        found = 0;
        for (size_t at = copy.find(published); at != std::string::npos; at = copy.find(published, at + 1)) {
            ++found;
        }
        reference.push_back(seconds_since(t0));
        if (out.size() != text.size() + found * (own.size() - published.size())) {
            std::cerr << "rewrite: the answer came out wrong\n";
            return 1;
        }
    }
    std::printf(
        "address rewrite of 50,000 words (%zu addresses, %.1f MB): %.1f ms, reference %.1f ms, ratio %.1f\n",
        found, text.size() / 1e6, median(rewrite) * 1000, median(reference) * 1000,
        median(rewrite) / median(reference));
    return 0;
}

}  // namespace

// ---- share ----

// Lists the size and SHA-256 of every file of the generated book's entries, as the publisher
// does, so that a folder copy of it can be verified; gives the "sha256sum -c" lines of them.
std::string list_hashes(const fs::path& tree) {
    json detail = json::parse(read(tree / "KavuniMediaPlayer/book/1.json"));
    std::string sums;
    auto listed = [&](json& entry, const std::vector<std::string>& addresses) {
        json files = json::object();
        for (const auto& address : addresses) {
            const std::string path = address.substr(address.find("/files/") + 1);
            auto digest = base::digest_file(tree / path);
            if (digest) {
                files[address] = {{"size", digest->size}, {"sha256", digest->sha256}};
                sums += digest->sha256 + "  " + path + "\n";
            }
        }
        entry["files"] = files;
    };
    const std::string base = "http://bench.invalid/files/1/";
    for (auto& u : detail["units"]) {
        const std::string n = u["num"];
        listed(u, {base + "b1_pages_" + n + ".dat", base + "b1_pages_" + n + ".xml",
                   base + "b1_words_" + n + ".dat", base + "b1_words_" + n + ".xml"});
    }
    for (auto& w : detail["words"]) {
        listed(w, {w["img"].get<std::string>(), w["sound"].get<std::string>()});
    }
    write(tree / "KavuniMediaPlayer/book/1.json", detail.dump());
    return sums;
}

// Seconds a command line takes; a failure ends the benchmark.
double timed(const std::vector<std::string>& argv) {
    const auto t0 = Clock::now();
    if (int rc = testkit::run(argv, {.out = "/dev/null"}); rc != 0) {
        std::cerr << "failed (" << rc << "): " << argv.back() << "\n";
        std::exit(1);
    }
    return seconds_since(t0);
}

// Each way in a process of its own against the shell doing the same copy and check: the app's
// files are on disk when it ends (each is flushed), so the reference ends with sync -f too.
int bench_share(const fs::path& work) {
    constexpr int kRounds = 3;
    fs::remove_all(work);
    make_tree(work / "tree");
    write(work / "tree.sums", list_hashes(work / "tree"));
    const std::string kavuni = KAVUNI_BINARY_DIR "/kavuni";
    const std::string package = KAVUNI_BINARY_DIR "/package";
    const fs::path from = work / "from";
    timed({kavuni, "--data-dir", from.string(), "--package-dir", package, "--add-books-from",
           (work / "tree").string()});
    std::vector<double> copy, add, copy_ratio, add_ratio;
    for (int r = 0; r < kRounds; ++r) {
        const fs::path round = work / ("round-" + std::to_string(r));
        const fs::path stick = round / "stick", into = round / "into";
        timed({kavuni, "--data-dir", into.string(), "--package-dir", package, "--prepare"});
        copy.push_back(timed({kavuni, "--data-dir", from.string(), "--package-dir", package,
                              "--copy-books-to", stick.string()}));
        add.push_back(timed({kavuni, "--data-dir", into.string(), "--package-dir", package,
                             "--add-books-from", stick.string()}));
        // The reference: the same files copied, checked against the same digests, flushed.
        for (const auto& [name, source] :
             {std::pair{"ref-copy", work / "tree"}, std::pair{"ref-add", stick}}) {
            const fs::path ref = round / name;
            fs::create_directories(ref);
            const double seconds = timed({"/bin/sh", "-c",
                                          "cp -r '" + (source / "files").string() + "' '" + ref.string() +
                                              "/' && cd '" + ref.string() + "' && sha256sum --quiet -c '" +
                                              (work / "tree.sums").string() + "' && sync -f ."});
            (std::string(name) == "ref-copy" ? copy_ratio : add_ratio)
                .push_back(seconds / (std::string(name) == "ref-copy" ? copy.back() : add.back()));
        }
    }
    std::uintmax_t bytes = 0;
    for (const auto& f : fs::directory_iterator(work / "tree/files/1")) {
        bytes += f.file_size();
    }
    std::printf(
        "share, %.1f MB, median of %d: copy to a folder %.3f s, %.2f of cp -r + sha256sum -c + sync -f; "
        "add from it %.3f s, %.2f of the same (goal >= 0.8 each)\n",
        double(bytes) / 1e6, kRounds, median(copy), median(copy_ratio), median(add), median(add_ratio));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "download-one") {
        return bench_download_one(fs::absolute(argv[2]), fs::absolute(argv[3]));
    }
    if (argc != 3) {
        std::cerr << "usage: kavuni-bench-content download|merge|catalogue|rewrite|share WORK\n";
        return 2;
    }
    std::string what = argv[1];
    fs::path work = fs::absolute(argv[2]);
    if (what == "download")
        return bench_download(work, "/proc/self/exe");
    if (what == "merge")
        return bench_merge(work);
    if (what == "catalogue")
        return bench_catalogue(work);
    if (what == "rewrite")
        return bench_rewrite(work);
    if (what == "share")
        return bench_share(work);
    std::cerr << "kavuni-bench-content: unknown benchmark " << what << "\n";
    return 2;
}
