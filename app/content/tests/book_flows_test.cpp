// The download and update flows through the library screen, end to end (testing/library_flows.h).
#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "app/library/aboutPageManagerScript.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "ar/database.h"
#include "build_info.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "testing/library_flows.h"
#include "testing/process.h"
#include "testing/store_fixture.h"
#include "tools/content/catalogue_rewrite.h"
#include "tools/content/content_server.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using library_flows::Flows;
using library_flows::kSample;
using library_flows::read_all;

TEST_F(Flows, FirstLoadListsTheBookWithItsCoverAndDownloadsItUnitByUnit) {
    serve();
    first_load();
    EXPECT_EQ(label(*rows()[0]), vellixMessages::DOWNLOAD_TEXT);
    EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
    EXPECT_TRUE(fs::exists(data() / "Vellix_1/cover.png"));
    EXPECT_EQ(rows()[0]->find("buttonCoverImage")->picture->image, (data() / "Vellix_1/cover.png").string());
    EXPECT_EQ(m_server->request_count("/files/1/cover.png*"), 1u) << "one cover batch, not one per entry";
    EXPECT_EQ(engine::settings().get_int(vellixConstants::BOOK_COUNT), 1);
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(m_engine->screen_sleep_allowed()) << "the list build hands the screen's sleep back";
    // The sample's catalogue names no language site, and the book server's address is none.
    ASSERT_TRUE(m_engine->tap(el("logoBar")));
    EXPECT_TRUE(m_engine->opened_urls().empty());
    EXPECT_EQ(message(), aboutPageManagerScript::MESSAGE_NO_SITE);
    el("sceneLoadingPanel").active = false;

    tap_option();
    settle();
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(book("1").isNeedUpdate, Text("0"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
    EXPECT_EQ(DataService(vellixConstants::DATABASE_AR).GetUnitsByBookId("1").size(), 3u);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(label(*rows()[0]), vellixMessages::EnterCAMERA_TEXT);
    EXPECT_EQ(message(), "");
    for (const auto& f : fs::recursive_directory_iterator(data())) {
        EXPECT_EQ(f.path().extension(), f.path().extension() == ".part" ? "" : f.path().extension())
            << "temporary file left: " << f.path();
    }
}

// The main thread rewrites the probe's address (the server panel's save does, through
// bookServer::use) while the walk's probes run on jobs: each job asks the address it was
// handed, so the thread sanitizer sees no job read the setting being written.
TEST_F(Flows, TheProbeAddressRewrittenDuringADownloadIsNotReadByItsProbes) {
    serve();
    first_load();
    const std::string probe = networkReachability::probeUrl();
    tap_option();
    ASSERT_TRUE(pump([&] {
        networkReachability::setProbeUrl(probe);
        return idle();
    })) << "a flow did not end";
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
}

// Each fault ends the flow with a message, no panel up and the book not downloaded; the
// next tap without the fault fetches what is missing and the book ends downloaded.
TEST_F(Flows, FaultsEndTheFlowWithTheTruthAndTheNextTapFinishesIt) {
    const fs::path html = m_dir.path() / "error.html";
    store_test::write_text(html, "<html><body>Service unavailable</body></html>");
    const fs::path empty = m_dir.path() / "empty";
    store_test::write_text(empty, "");
    struct Case {
        std::string name;
        std::string fault;
        std::string message;
        std::string absent;  // a file that must not lie on disk after the failed attempt
    };
    const std::string page = "=body:" + html.string();
    const std::string detail = "*api.php?book=*";
    const Case cases[] = {
        {"detail 500", detail + "=status:500", aboutPageManagerScript::MESSAGE_SERVER_FAILED, ""},
        {"detail not JSON", detail + "=body:" + html.string(), aboutPageManagerScript::MESSAGE_SERVER_FAILED,
         ""},
        {"file 404", "/files/1/dog.png=status:404", content::word_failed_message("dog"), "Vellix_1/dog.png"},
        {"stalled file", "/files/1/cow.mp3=stall:100", content::word_failed_message("cow"),
         "Vellix_1/cow.mp3"},
        {"dropped mid-file", "/files/1/pig.png=drop:1000", content::word_failed_message("pig"),
         "Vellix_1/pig.png"},
        {"truncated body", "/files/1/b1_words_2.dat=truncate:5000",
         aboutPageManagerScript::MESSAGE_FILES_FAILED, "b1_words_2.dat"},
        // A server may answer anything with 200: each file is checked for its kind.
        {"HTML page as a target database", "/files/1/b1_pages_3.xml" + page,
         aboutPageManagerScript::MESSAGE_FILES_FAILED, "b1_pages_3.xml"},
        {"HTML page as a picture", "/files/1/dog.png" + page, content::word_failed_message("dog"),
         "Vellix_1/dog.png"},
        {"HTML page as a sound", "/files/1/pig.mp3" + page, content::word_failed_message("pig"),
         "Vellix_1/pig.mp3"},
        {"empty sound", "/files/1/cow.mp3=body:" + empty.string(), content::word_failed_message("cow"),
         "Vellix_1/cow.mp3"},
        {"target data that does not load", "/files/1/b1_words_1.dat" + page,
         aboutPageManagerScript::MESSAGE_FILES_FAILED, "b1_words_1.xml"},
    };
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        engine::install_settings(engine::Settings(data() / "settings.json"));
        vellixConstants::isAppStart = true;
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
        m_server->set_faults({});
        first_load();
        fault(c.fault);
        tap_option();
        settle();
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(data() / c.absent));
        }
        m_server->set_faults({});
        tap_option();
        settle();
        EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
        EXPECT_EQ(missing_files(), std::vector<std::string>{});
    }
}

// A slow server: every file answers late, so most of a unit's files wait their turn for one of
// the host's six connections for longer than the stall limit. Waiting is no stall: every file
// arrives and the book ends downloaded.
TEST_F(Flows, FilesWaitingForAConnectionAreNotGivenUpAsStalled) {
    serve();
    first_load();
    fault("/files/1/*=delay:400");
    tap_option();
    settle();
    EXPECT_EQ(message(), "");
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
}

TEST_F(Flows, TheServerGoneMidDownloadAndARestartEndWithEveryFile) {
    serve();
    first_load();
    engine::log::Capture log;
    // Units overlap, so the last unit is held on the wire to be sure the server goes away while
    // files are still to come.
    fault("/files/1/b1_pages_3.dat=stall:100");
    tap_option();
    ASSERT_TRUE(pump([&] { return log.contains("All files of Selected booked are downloaded of unit1"); }));
    m_server->stop();
    settle();
    // The files in flight fail (a word's file among them names the word), or the next unit finds
    // no network: either way it says so.
    const std::string said = message();
    const bool names_a_word = said.rfind("The word \"", 0) == 0 &&
                              said == content::word_failed_message(said.substr(10, said.find('"', 10) - 10));
    EXPECT_TRUE(said == aboutPageManagerScript::MESSAGE_FILES_FAILED ||
                said == vellixMessages::MESSAGE_NO_NETWORK || names_a_word)
        << said;
    EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));

    // A restart: the queues are gone, the book still fetches what it misses.
    serve();
    vellixConstants::UNIT_UPDATE_IDS.clear();
    vellixConstants::WORD_UPDATE_IDS.clear();
    first_load();
    tap_option();
    settle();
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
}

// The next units' files are asked for while the last files of a unit still come: a file of the
// first unit that stalls holds up no other unit; once it is given up the book is not marked, and
// the next tap finishes it.
TEST_F(Flows, UnitsAfterAStalledFileArriveWhileItHangs) {
    serve();
    first_load();
    engine::log::Capture log;
    fault("/files/1/b1_pages_1.dat=stall:100");
    tap_option();
    ASSERT_TRUE(pump([&] { return fs::exists(local_of("b1_pages_3.dat")); }));
    EXPECT_FALSE(log.contains("All files of Selected booked are downloaded of unit0"));
    EXPECT_FALSE(fs::exists(local_of("b1_pages_1.dat")));
    settle();
    EXPECT_EQ(message(), aboutPageManagerScript::MESSAGE_FILES_FAILED);
    EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
    m_server->set_faults({});
    tap_option();
    settle();
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
}

// What the publisher does for an update: unit 2, the word "dog" and the book's version go up.
void raise_unit_2_and_dog(const fs::path& tree) {
    json detail = json::parse(read_all(tree / "KavuniMediaPlayer/book/1.json"));
    detail["units"][1]["version"] = 2;
    for (auto& w : detail["words"]) {
        if (w["en"] == "dog") {
            w["version"] = 2;
        }
    }
    store_test::write_text(tree / "KavuniMediaPlayer/book/1.json", detail.dump());
    json catalogue = json::parse(read_all(tree / "KavuniMediaPlayer/catalogue.json"));
    catalogue["books"][0]["version"] = "2";
    store_test::write_text(tree / "KavuniMediaPlayer/catalogue.json", catalogue.dump());
}

TEST_F(Flows, AnUpdateFetchesOnlyTheChangedUnitAndWord) {
    const fs::path tree = m_dir.path() / "tree";
    fs::copy(kSample, tree, fs::copy_options::recursive);
    serve(tree);
    first_load();
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("1"));

    raise_unit_2_and_dog(tree);

    // A later run: the queues of the first download are gone with its process.
    vellixConstants::UNIT_UPDATE_IDS.clear();
    vellixConstants::WORD_UPDATE_IDS.clear();
    open_app();
    settle();
    EXPECT_EQ(book("1").isNeedUpdate, Text("1"));
    EXPECT_EQ(book("1").version, Text("2"));
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_TRUE(rows()[0]->find("updateButton")->active);
    size_t before = m_server->requests().size();
    ASSERT_TRUE(m_engine->tap(*rows()[0]->find("updateButton")));
    settle();
    EXPECT_EQ(book("1").isNeedUpdate, Text("0"));
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    std::vector<std::string> files;
    auto all = m_server->requests();
    for (size_t i = before; i < all.size(); ++i) {
        if (all[i].rfind("/files/", 0) == 0) {
            files.push_back(all[i].substr(0, all[i].find('?')));
        }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/files/1/b1_pages_2.dat", "/files/1/b1_pages_2.xml",
                                               "/files/1/b1_words_2.dat", "/files/1/b1_words_2.xml",
                                               "/files/1/cover.png", "/files/1/dog.mp3", "/files/1/dog.png",
                                               "/files/1/info.png"}));
    EXPECT_FALSE(rows()[0]->find("updateButton")->active);
}

// A file refused for its kind never takes its name: an update whose picture, and one half of a
// target database, come back as an HTML page leaves the files on disk as they were (the pair
// whole), says which word failed and keeps the book marked for update.
TEST_F(Flows, AnUpdateWhoseFilesComeBackBrokenLeavesTheOldFilesWhole) {
    const fs::path tree = m_dir.path() / "tree";
    fs::copy(kSample, tree, fs::copy_options::recursive);
    serve(tree);
    first_load();
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("1"));
    raise_unit_2_and_dog(tree);
    const fs::path html = m_dir.path() / "error.html";
    store_test::write_text(html, "<html><body>Service unavailable</body></html>");
    const std::string picture = read_all(data() / "Vellix_1/dog.png");
    // The unit's database is published anew, as another one.
    auto publish_targets = [&](const std::string& from) {
        for (const char* ext : {".dat", ".xml"}) {
            fs::copy_file(tree / "files/1" / (from + ext),
                          tree / "files/1" / (std::string("b1_words_2") + ext),
                          fs::copy_options::overwrite_existing);
        }
    };
    publish_targets("b1_words_1");

    vellixConstants::UNIT_UPDATE_IDS.clear();
    vellixConstants::WORD_UPDATE_IDS.clear();
    open_app();
    settle();
    ASSERT_EQ(rows().size(), 1u);
    fault("/files/1/dog.png=body:" + html.string());
    ASSERT_TRUE(m_engine->tap(*rows()[0]->find("updateButton")));
    settle();
    EXPECT_EQ(message(), content::word_failed_message("dog"));
    EXPECT_EQ(book("1").isNeedUpdate, Text("1"));
    EXPECT_TRUE(read_all(data() / "Vellix_1/dog.png") == picture);

    // One half of a new pair broken, or not there at all: the other half is not placed beside
    // the old one, which it does not match.
    const std::string targets = read_all(local_of("b1_words_2.dat"));
    publish_targets("b1_words_3");
    for (const std::string& target_fault : {"=body:" + html.string(), std::string("=status:404")}) {
        SCOPED_TRACE(target_fault);
        m_server->set_faults({});
        fault("/files/1/b1_words_2.dat" + target_fault);
        ASSERT_TRUE(m_engine->tap(*rows()[0]->find("updateButton")));
        settle();
        EXPECT_EQ(message(), aboutPageManagerScript::MESSAGE_FILES_FAILED);
        EXPECT_EQ(book("1").isNeedUpdate, Text("1"));
        EXPECT_TRUE(read_all(local_of("b1_words_2.dat")) == targets);
        EXPECT_TRUE(ar::load_database(local_of("b1_words_2.xml")));
    }
}

// Flows that end before the book is downloaded say why, and the message that says it is not
// covered by another: an empty catalogue is the server's, a book without units has nothing to
// download, and no network during the walk is no network.
TEST_F(Flows, EndsBeforeTheDownloadSayWhy) {
    const fs::path tree = m_dir.path() / "tree";
    fs::copy(kSample, tree, fs::copy_options::recursive);
    const std::string catalogue = read_all(tree / "KavuniMediaPlayer/catalogue.json");
    const std::string detail = read_all(tree / "KavuniMediaPlayer/book/1.json");
    json bad_picture = json::parse(detail);
    std::string img = bad_picture["words"][0]["img"];
    bad_picture["words"][0]["img"] = img.substr(0, img.rfind('/') + 1);  // ends in "/"
    serve(tree);
    struct Case {
        std::string name;
        std::string catalogue, detail;
        bool probe_fails_after_detail;
        std::string message;
    };
    const Case cases[] = {
        {"empty catalogue", R"({"books": []})", detail, false, content::MESSAGE_NO_BOOKS},
        {"no units", catalogue, R"({"units": [], "words": []})", false, content::MESSAGE_NO_UNITS},
        {"network gone before the walk", catalogue, detail, true, vellixMessages::MESSAGE_NO_NETWORK},
        {"a picture address that names no file", catalogue, bad_picture.dump(), false,
         content::word_failed_message(bad_picture["words"][0]["en"].get<std::string>())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        engine::install_settings(engine::Settings(data() / "settings.json"));
        vellixConstants::isAppStart = true;
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
        m_server->set_faults({});
        store_test::write_text(tree / "KavuniMediaPlayer/catalogue.json", c.catalogue);
        store_test::write_text(tree / "KavuniMediaPlayer/book/1.json", c.detail);
        open_app();
        settle();
        if (rows().empty()) {
            EXPECT_EQ(message(), c.message);
            continue;
        }
        if (c.probe_fails_after_detail) {
            // The detail answer comes late; the probes after it find no network.
            fault("*api.php?book=*=delay:300");
            const size_t details = m_server->request_count("*api.php?book=*");
            tap_option();
            ASSERT_TRUE(pump([&] { return m_server->request_count("*api.php?book=*") > details; }));
            fault("/KavuniMediaPlayer/catalogue.json=status:503");
        } else {
            tap_option();
        }
        settle();
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
    }
}

// The list rebuilt while the option button's flow awaits the probe: the flow selects the book's
// row as it stands after the rebuild, never the freed one it was tapped on.
TEST_F(Flows, AListRebuiltDuringTheProbeLeavesTheTapOnTheNewRow) {
    serve();
    first_load();
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("1"));
    vellixConstants::SELECTED_BOOK = std::make_shared<books>();
    controller().loadAboutUIWithBooks();  // a row that is not selected yet
    m_engine->step();
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_FALSE(rows()[0]->find("backgroundImg")->active);
    fault("/KavuniMediaPlayer/catalogue.json=delay:300");  // the probe's address
    tap_option();
    m_engine->step();
    controller().loadAboutUIWithBooks();  // the 1 s rebuild, a catalogue merge, the cover batch
    m_engine->step();                     // the tapped row is gone
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(rows()[0]->find("backgroundImg")->active);
    EXPECT_EQ(label(*rows()[0]), vellixMessages::EnterCAMERA_TEXT);
}

// The loading text counts the book's units from one: "Getting Bundle 1 of 3" up to "3 of 3".
TEST_F(Flows, TheLoadingTextCountsTheUnitsFromOne) {
    serve();
    first_load();
    tap_option();
    std::vector<std::string> seen, bytes;
    std::vector<float> bar;
    ASSERT_TRUE(pump([&] {
        if (shown("loadingPanelObj")) {
            const std::string text = el("loadingText").label->text;
            if (text.rfind("Getting Bundle", 0) == 0 &&
                (seen.empty() || seen.back() != text.substr(0, text.find(':')))) {
                seen.push_back(text.substr(0, text.find(':')));
            }
            if (text.find(':') != std::string::npos &&
                (bytes.empty() || bytes.back() != text.substr(text.find(':') + 2))) {
                bytes.push_back(text.substr(text.find(':') + 2));
            }
        }
        if (shown("contentLoaderPanel")) {
            bar.push_back(el("contentLoadingProgress").picture->fill_fraction);
        }
        return idle();
    }));
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    // Units that end between two frames are never shown, so the count is judged by its order:
    // from one, rising, never past the book's units.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Getting Bundle 1 of 3");
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i] > seen[i - 1] && seen[i] <= "Getting Bundle 3 of 3")
            << seen[i - 1] << ", then " << seen[i];
    }
    // Beside the units, the book's bytes: rising to all of its listed files, always of the same
    // whole. A frame may come after the first bytes arrived, so the first label need not be 0.
    std::uint64_t total = 0;
    json detail = json::parse(read_all(kSample / "KavuniMediaPlayer/book/1.json"));
    for (const auto* list : {&detail["units"], &detail["words"]}) {
        for (const auto& entry : *list) {
            for (const auto& [address, listed] : entry["files"].items()) {
                total += listed["size"].get<std::uint64_t>();
            }
        }
    }
    const std::string all = bytes_of_text(total, total);
    const std::string whole = all.substr(all.find(" of "));
    ASSERT_FALSE(bytes.empty());
    std::vector<double> got;
    for (const std::string& b : bytes) {
        EXPECT_EQ(b.substr(b.find(" of ")), whole) << b;
        got.push_back(std::stod(b));
    }
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << bytes.front() << " .. " << bytes.back();
    EXPECT_EQ(bytes.back(), all);
    // The bar follows those bytes: it never goes back within the download.
    ASSERT_FALSE(bar.empty());
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
}

// A loopback port that was free a moment ago.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// nginx as an unprivileged single process on a loopback port, its pid, logs and temporary
// files in the test's folder, serving a tree published for it.
class Nginx {
public:
    Nginx(const fs::path& dir, const fs::path& tree) {
        fs::create_directories(dir / "tmp");
        store_test::write_text(dir / "nginx.conf",
                               "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                               "pid " +
                                   (dir / "nginx.pid").string() +
                                   ";\n"
                                   "error_log " +
                                   (dir / "error.log").string() +
                                   ";\n"
                                   "events { worker_connections 64; }\n"
                                   "http {\n"
                                   "    access_log " +
                                   (dir / "access.log").string() +
                                   ";\n"
                                   "    client_body_temp_path " +
                                   (dir / "tmp/body").string() +
                                   ";\n"
                                   "    proxy_temp_path " +
                                   (dir / "tmp/proxy").string() +
                                   ";\n"
                                   "    fastcgi_temp_path " +
                                   (dir / "tmp/fastcgi").string() +
                                   ";\n"
                                   "    uwsgi_temp_path " +
                                   (dir / "tmp/uwsgi").string() +
                                   ";\n"
                                   "    scgi_temp_path " +
                                   (dir / "tmp/scgi").string() +
                                   ";\n"
                                   "    include " +
                                   (tree / "nginx-site.conf").string() +
                                   ";\n"
                                   "}\n");
        m_pid = testkit::spawn({"/usr/sbin/nginx", "-p", dir.string(), "-e", (dir / "error.log").string(),
                                "-c", (dir / "nginx.conf").string()});
    }
    ~Nginx() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    // Whether it answers at `url` within five seconds of its start.
    static bool answers(const std::string& url) {
        for (int i = 0; i < 500; ++i) {
            if (engine::http_get_blocking(url + "/").ok()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = 0;
};

// The sample tree as kavuni-publish made it at build time, moved to `url` and cut to its first
// unit with two of its words, into `tree`: nginx serves a small book as it serves a large one,
// and publishing again (the publisher rates every picture) cost more than the rest of a test,
// most of all under the sanitizers. Only the addresses, nginx's listen address and root change.
void publish_small_book(const std::string& url, const fs::path& tree) {
    const std::string published = content::published_base_url(kSample);
    ASSERT_TRUE(published.starts_with("http://")) << published;
    fs::create_directories(tree / "files/1");
    for (const char* file : {"publish.json", "nginx-site.conf", "KavuniMediaPlayer/catalogue.json",
                             "KavuniMediaPlayer/book/1.json"}) {
        std::string text = content::rewrite_addresses(read_all(kSample / file), published, url);
        auto replace = [&](const std::string& from, const std::string& to) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        };
        replace("listen " + published.substr(7) + ";", "listen " + url.substr(7) + ";");
        // The root as the publisher wrote it: a sanitizer's tree has the release tree's copy.
        text = std::regex_replace(text, std::regex("root [^;\n]*;"), "root " + tree.string() + ";");
        fs::create_directories((tree / file).parent_path());
        store_test::write_text(tree / file, text);
    }
    json detail = json::parse(read_all(tree / "KavuniMediaPlayer/book/1.json"));
    const json unit = detail["units"][0];
    json words = json::array();
    for (const auto& w : detail["words"]) {
        if (w["unit"] == unit["id"] && words.size() < 2) {
            words.push_back(w);
        }
    }
    store_test::write_text(tree / "KavuniMediaPlayer/book/1.json",
                           json{{"units", json::array({unit})}, {"words", words}}.dump(1));
    // The files of what is kept, as their entries list them.
    json catalogue = json::parse(read_all(tree / "KavuniMediaPlayer/catalogue.json"));
    std::vector<json> entries{catalogue["books"][0], unit};
    entries.insert(entries.end(), words.begin(), words.end());
    for (const auto& entry : entries) {
        for (const auto& [address, listed] : entry["files"].items()) {
            const std::string name = address.substr(url.size() + 1);
            fs::copy_file(kSample / name, tree / name, fs::copy_options::overwrite_existing);
        }
    }
}

// Serving books needs no program of ours: the published tree behind nginx is enough.
TEST_F(Flows, TheWholeDownloadRunsAgainstNginxServingThePublishedTree) {
    const int port = free_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const fs::path tree = m_dir.path() / "published";
    publish_small_book(url, tree);
    Nginx nginx(m_dir.path() / "nginx", tree);
    ASSERT_TRUE(nginx.started());
    ASSERT_TRUE(Nginx::answers(url)) << "nginx did not start";
    use_server(url);
    open_app();
    settle();
    ASSERT_EQ(rows().size(), 1u) << message();
    EXPECT_TRUE(fs::exists(data() / "Vellix_1/cover.png"));
    tap_option();
    settle();
    EXPECT_EQ(message(), "");
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(tree), std::vector<std::string>{});
}

// nginx's validators of a file it serves: its ETag ("MTIME-SIZE" in hex) and Last-Modified.
std::pair<std::string, std::string> nginx_validators(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    char etag[64], date[64];
    std::snprintf(etag, sizeof etag, "\"%lx-%llx\"", static_cast<unsigned long>(st.st_mtim.tv_sec),
                  static_cast<unsigned long long>(st.st_size));
    std::tm tm{};
    gmtime_r(&st.st_mtim.tv_sec, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return {etag, date};
}

// The status and bytes of nginx's access log lines for `path`, in order.
std::vector<std::pair<int, std::uint64_t>> nginx_answers(const fs::path& log, const std::string& path) {
    std::vector<std::pair<int, std::uint64_t>> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t request = line.find("\"GET " + path);
        const size_t end = request == std::string::npos ? request : line.find('"', request + 1);
        if (end != std::string::npos) {
            std::istringstream rest(line.substr(end + 1));
            int status = 0;
            std::uint64_t bytes = 0;
            rest >> status >> bytes;
            out.emplace_back(status, bytes);
        }
    }
    return out;
}

// A part that a broken transfer left (the first bytes of a target database, with its record) is
// continued against nginx serving the published tree: nginx answers 206 with exactly the rest,
// at every point of the cut, and the file ends whole.
TEST_F(Flows, APartLeftByABrokenTransferIsContinuedByNginx) {
    const int port = free_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const fs::path tree = m_dir.path() / "published";
    publish_small_book(url, tree);
    Nginx nginx(m_dir.path() / "nginx", tree);
    ASSERT_TRUE(nginx.started());
    ASSERT_TRUE(Nginx::answers(url)) << "nginx did not start";
    use_server(url);
    const fs::path published = tree / "files/1/b1_words_1.dat";
    const std::string whole = read_all(published);
    const auto [etag, date] = nginx_validators(published);
    for (double at : {0.0, 0.5, 0.9}) {
        SCOPED_TRACE(at);
        const size_t cut = std::max<size_t>(1, static_cast<size_t>(double(whole.size()) * at));
        fs::remove_all(data());
        fs::create_directories(data());
        engine::install_settings(engine::Settings(data() / "settings.json"));
        vellixConstants::isAppStart = true;
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
        store_test::write_text(data() / "#b1_words_1.dat.partial", whole.substr(0, cut));
        store_test::write_text(data() / "#b1_words_1.dat.partial.resume",
                               json{{"address", url + "/files/1/b1_words_1.dat"},
                                    {"size", whole.size()},
                                    {"etag", etag},
                                    {"last_modified", date}}
                                   .dump());
        const size_t before =
            nginx_answers(m_dir.path() / "nginx/access.log", "/files/1/b1_words_1.dat").size();
        open_app();
        settle();
        tap_option();
        settle();
        EXPECT_EQ(message(), "");
        EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
        EXPECT_EQ(missing_files(tree), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(data() / "#b1_words_1.dat.partial"));
        auto answers = nginx_answers(m_dir.path() / "nginx/access.log", "/files/1/b1_words_1.dat");
        ASSERT_EQ(answers.size(), before + 1);
        EXPECT_EQ(answers.back(), (std::pair<int, std::uint64_t>{206, whole.size() - cut}));
    }
}

// The program killed (SIGKILL) at seeded moments of a download (up to 10, fewer when a run
// finishes the book before its moment) and started again each time:
// the database stays whole, no file lies under its name with fewer bytes than the server's,
// and the book ends downloaded with every file.
TEST_F(Flows, KilledAtAnyMomentOfADownloadTheNextStartFinishesIt) {
    serve();
    fs::copy(fs::path(KAVUNI_BINARY_DIR) / "package/screens", package() / "screens",
             fs::copy_options::recursive);
    const fs::path script = m_dir.path() / "download.script";
    store_test::write_text(
        script,
        "wait-screen AboutScene 30\n"
        "wait-text titleLabel \"Kavuni sample book (invented words)\" 30\ntap buttonOptions\n"
        "wait-text optionLabel \"Enter Camera\" 60\nquit\n");
    const fs::path log = m_dir.path() / "start.log";
    auto start = [&] {
        return testkit::spawn({KAVUNI_BINARY_DIR "/kavuni", "--headless", "--data-dir", data().string(),
                               "--package-dir", package().string(), "--server", m_server->url(),
                               "--probe-url", m_server->url() + "/", "--script", script.string()},
                              {.err = log.string()});
    };
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> moment_ms(0, 600);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t files_before = m_server->request_count("/files/*");
        pid_t pid = start();
        ASSERT_GT(pid, 0);
        // The moment counts from the first file of this run's download.
        bool downloading = false;
        int status = 0;
        for (int i = 0; i < 2000 && !downloading; ++i) {
            downloading = m_server->request_count("/files/*") > files_before + 2;  // past the covers
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;  // ended by itself: the book was downloaded before
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (pid == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        for (const auto& f : fs::directory_iterator(kSample / "files/1")) {
            std::error_code ec;
            auto size = fs::file_size(local_of(f.path()), ec);
            if (!ec) {
                EXPECT_EQ(size, fs::file_size(f.path()))
                    << "a cut-off file under its name: " << f.path().filename();
            }
        }
    }
    {
        // One more start after the last kill: it finishes the book if need be, and sweeps what
        // the killed runs left half-written.
        pid_t pid = start();
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ", its log:\n"
                                                                   << read_all(log);
    }
    for (const auto& f : fs::recursive_directory_iterator(data())) {
        EXPECT_FALSE(engine::is_temp_name(f.path().filename().string()) || f.path().extension() == ".part")
            << "a temporary file survived the start: " << f.path();
    }
    {
        SQLite::Database db((data() / "vellixDatabase.db").string());
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
}

}  // namespace

namespace {

// A book whose download failed opens neither in the audio guide nor in the camera, the first
// book included: its words would be silent or without their picture.
TEST_F(Flows, ABookWhoseDownloadFailedStaysClosedUntilItIsDownloaded) {
    serve();
    first_load();
    fault("/files/1/cow.mp3=status:404");
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("0"));
    ASSERT_FALSE(fs::exists(data() / "Vellix_1/cow.mp3"));
    for (const char* button : {"btnAudioGuide", "btnCamera_"}) {
        ASSERT_TRUE(m_engine->tap(el(button))) << button;
        for (int i = 0; i < 10; ++i) {
            m_engine->step();
        }
        ASSERT_EQ(m_engine->screen(vellixConstants::SCENE_AUDIOGUIDE), nullptr) << button;
        ASSERT_EQ(m_engine->screen(vellixConstants::SCENE_CAMERA), nullptr) << button;
        EXPECT_EQ(message(), vellixMessages::MESSAGE_NO_DATA) << button;
    }
    m_server->set_faults({});
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("1"));
    ASSERT_TRUE(m_engine->tap(el("btnAudioGuide")));
    ASSERT_TRUE(pump([&] { return m_engine->screen(vellixConstants::SCENE_AUDIOGUIDE) != nullptr; }));
}

// A copy of the sample tree with one byte of the dog's picture flipped, its detail answer with
// or without the files' sizes and hashes.
void flip_a_byte_of_the_dog(const fs::path& tree, bool listed) {
    fs::copy(kSample, tree, fs::copy_options::recursive);
    std::string picture = read_all(tree / "files/1/dog.png");
    picture[1000] = static_cast<char>(picture[1000] ^ 0x10);
    store_test::write_text(tree / "files/1/dog.png", picture);
    if (!listed) {
        json detail = json::parse(read_all(tree / "KavuniMediaPlayer/book/1.json"));
        for (auto* list : {&detail["units"], &detail["words"]}) {
            for (auto& entry : *list) {
                entry.erase("files");
            }
        }
        store_test::write_text(tree / "KavuniMediaPlayer/book/1.json", detail.dump());
    }
}

}  // namespace

// Where the book lists a file's size and SHA-256, a file that arrives otherwise is fetched once
// more and then refused, named in the message, while every other file is placed; the book stays
// not downloaded. Without the list the same file is placed on its kind checks, as before.
TEST_F(Flows, AFileThatDoesNotMatchItsListedHashIsRefusedAndNamed) {
    struct Case {
        const char* name;
        bool listed;
    };
    for (const Case& c : {Case{"listed", true}, Case{"not listed", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path tree = m_dir.path() / c.name;
        flip_a_byte_of_the_dog(tree, c.listed);
        fs::remove_all(data());
        engine::install_settings(engine::Settings(data() / "settings.json"));
        vellixConstants::isAppStart = true;
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
        serve(tree);
        first_load();
        tap_option();
        settle();
        if (c.listed) {
            EXPECT_EQ(message(), content::word_failed_message("dog"));
            EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
            EXPECT_EQ(m_server->request_count("/files/1/dog.png*"), 2u);
            EXPECT_EQ(missing_files(tree), std::vector<std::string>{"dog.png"});
            EXPECT_FALSE(fs::exists(data() / "Vellix_1/dog.png"));
        } else {
            EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
            EXPECT_EQ(m_server->request_count("/files/1/dog.png*"), 1u);
            EXPECT_EQ(missing_files(tree), std::vector<std::string>{});
        }
    }
}

// A file cut off mid-transfer (the server closes the connection) is continued where it broke:
// the batch asks for the rest at once, and what that does not bring, the next tap does. At
// every point of the cut the last answer for the file is a 206 and the file ends whole.
TEST_F(Flows, ACutFileIsContinuedWhereItBrokeAtAnyPoint) {
    const std::string file = "/files/1/b1_words_1.dat";
    const auto size = fs::file_size(kSample / file.substr(1));
    // Where the server closes the connection, of the file; the fault cuts the rest as it cut the
    // whole, so a cut past the middle is mended by the batch's own request for the rest.
    for (double at : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(at);
        const auto cut = static_cast<std::uint64_t>(double(size) * at);
        struct {
            bool one_tap;
        } c{size - cut <= cut};
        fs::remove_all(data());
        engine::install_settings(engine::Settings(data() / "settings.json"));
        vellixConstants::isAppStart = true;
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
        serve();
        std::vector<std::string> log;
        std::mutex log_mutex;
        m_server->set_request_log([&](const std::string& line) {
            std::lock_guard lock(log_mutex);
            if (line.find(file) != std::string::npos) {
                log.push_back(line.substr(line.rfind(' ') + 1));
            }
        });
        first_load();
        fault(file + "=truncate:" + std::to_string(cut));
        tap_option();
        settle();
        m_server->set_faults({});
        if (!c.one_tap) {
            EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
            EXPECT_EQ(fs::file_size(data() / "#b1_words_1.dat.partial"), 2 * cut);
            tap_option();
            settle();
        }
        EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
        EXPECT_EQ(missing_files(), std::vector<std::string>{});
        std::lock_guard lock(log_mutex);
        const std::vector<std::string> statuses = c.one_tap ? std::vector<std::string>{"200", "206"}
                                                            : std::vector<std::string>{"200", "206", "206"};
        EXPECT_EQ(log, statuses);
        m_server->set_request_log({});
    }
}

namespace {

// The row says "Enter Camera" in the very frame the book is marked downloaded, with no second
// of "Download" after a finished download.
TEST_F(Flows, TheRowSaysEnterCameraInTheFrameTheBookIsMarkedDownloaded) {
    serve();
    first_load();
    tap_option();
    bool marked = false;
    ASSERT_TRUE(pump([&] {
        marked = book("1").isDownloadedAllData == Text("1");
        return marked;
    }));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(label(*rows()[0]), vellixMessages::EnterCAMERA_TEXT);
    settle();
}

}  // namespace

namespace {

// Cancel on the screen stops a download under way: the transfer in flight is given up with its
// part kept, the flow ends with its message and the book not downloaded; the next tap asks only
// for the rest of that file and finishes the book.
TEST_F(Flows, ADownloadCancelledFromTheScreenIsResumedByTheNextTap) {
    const std::string file = "/files/1/b1_words_1.dat";
    serve();
    std::vector<std::string> log;
    std::mutex log_mutex;
    m_server->set_request_log([&](const std::string& line) {
        std::lock_guard lock(log_mutex);
        if (line.find(file) != std::string::npos) {
            log.push_back(line.substr(line.rfind(' ') + 1));
        }
    });
    first_load();
    EXPECT_FALSE(shown("btnCancelDownload"));
    fault(file + "=stall:100000");
    tap_option();
    const fs::path part = data() / "#b1_words_1.dat.partial";
    ASSERT_TRUE(pump([&] {
        std::error_code ec;
        return fs::file_size(part, ec) == 100000 && !ec;
    })) << "the stalled transfer never brought its first bytes";
    ASSERT_TRUE(shown("btnCancelDownload"));
    ASSERT_TRUE(m_engine->tap(el("btnCancelDownload")));
    settle();
    EXPECT_EQ(message(), content::MESSAGE_CANCELLED);
    EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
    EXPECT_FALSE(shown("btnCancelDownload"));
    EXPECT_EQ(fs::file_size(part), 100000u) << "the part is kept";
    EXPECT_TRUE(fs::exists(data() / "#b1_words_1.dat.partial.resume"));

    m_server->set_faults({});
    tap_option();
    settle();
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
    std::lock_guard lock(log_mutex);
    EXPECT_EQ(log, (std::vector<std::string>{"200", "206"})) << "the rest, not the whole file again";
    m_server->set_request_log({});
}

}  // namespace
