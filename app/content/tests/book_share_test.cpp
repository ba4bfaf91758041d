// Books copied out of a data folder as a book tree and added into another from such a tree:
// real files, real databases, the library screen opening the added book with no server.
#include "app/content/book_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/content/book_flows.h"
#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "engine/settings.h"
#include "testing/library_flows.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using library_flows::kSample;
using library_flows::read_all;

class BookShare : public library_flows::Flows {
protected:
    // An empty data folder in place of the one the test used, as on another machine.
    void fresh_data_folder() {
        m_engine.reset();
        m_server.reset();
        fs::remove_all(data());
        fs::create_directories(data());
        engine::install_settings(engine::Settings(data() / "settings.json"));
        vellixConstants::configure("http://127.0.0.1:9");  // no server: nothing may be fetched
        networkReachability::setProbeUrl("http://127.0.0.1:9/");
    }
    // Every file below `folder` that lies outside `except`, with its content.
    static std::map<fs::path, std::string> snapshot(const fs::path& folder, const fs::path& except) {
        std::map<fs::path, std::string> out;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
             ++it) {
            if (it->path() == except) {
                it.disable_recursion_pending();
                continue;
            }
            out[it->path()] = it->is_symlink() || !it->is_regular_file() ? "" : read_all(it->path());
        }
        return out;
    }
    // The book files in the data folder that are not the published file of that name.
    std::vector<std::string> wrong_files() {
        std::vector<std::string> out;
        for (const auto& f : fs::recursive_directory_iterator(data())) {
            const std::string ext = f.path().extension().string();
            const bool book_file = f.path().parent_path() == data() / "Vellix_1" ||
                                   (f.path().parent_path() == data() && (ext == ".dat" || ext == ".xml"));
            if (book_file && (!fs::exists(kSample / "files/1" / f.path().filename()) ||
                              read_all(f.path()) != read_all(kSample / "files/1" / f.path().filename()))) {
                out.push_back(f.path().filename().string());
            }
        }
        return out;
    }
};

// A book downloaded here, copied to a folder and added from it into an empty data folder, opens
// there with no server; the tree holds the book's files and answers, nothing of the children.
TEST_F(BookShare, ACopiedBookIsAddedIntoAFreshDataFolderAndOpensOffline) {
    serve();
    first_load();
    tap_option();
    settle();
    ASSERT_EQ(book("1").isDownloadedAllData, Text("1"));
    fs::create_directories(data() / "recordings/1");
    store_test::write_text(data() / "recordings/1/take.wav", "a child's voice");
    const fs::path tree = m_dir.path() / "stick";

    auto copy = share::BookTransfer::copy_to(tree);
    ASSERT_TRUE(copy) << copy.error();
    share::ShareOutcome out = copy->run();
    EXPECT_TRUE(out.ok()) << out.problems.front();
    EXPECT_EQ(out.books, std::vector<std::string>{"1"});
    std::set<std::string> written;
    for (const auto& f : fs::recursive_directory_iterator(tree)) {
        if (f.is_regular_file()) {
            written.insert(fs::relative(f.path(), tree).string());
        }
    }
    std::set<std::string> expected{"publish.json", "KavuniMediaPlayer/catalogue.json",
                                   "KavuniMediaPlayer/book/1.json"};
    const std::vector<std::string> missing_here = missing_files();  // the info picture comes with updates
    for (const auto& f : fs::directory_iterator(kSample / "files/1")) {
        if (!fs::exists(local_of(f.path()))) {
            continue;
        }
        expected.insert("files/1/" + f.path().filename().string());
        EXPECT_EQ(read_all(tree / "files/1" / f.path().filename()), read_all(f.path())) << f.path();
    }
    EXPECT_EQ(written, expected) << "only the book's files and answers go out";
    EXPECT_EQ(out.placed, int(expected.size()) - 3);

    fresh_data_folder();
    auto add = share::BookTransfer::add_from(tree);
    ASSERT_TRUE(add) << add.error();
    out = add->run();
    EXPECT_TRUE(out.ok()) << out.problems.front();
    EXPECT_EQ(out.books, std::vector<std::string>{"1"});
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(missing_files(), missing_here);
    EXPECT_FALSE(fs::exists(data() / "recordings"));

    open_app();
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(label(*rows()[0]), vellixMessages::EnterCAMERA_TEXT);
    // The book chosen as a child's earlier tap leaves it; its guide opens from what was added.
    BookFlows::selectBook("1");
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, "1");
    ASSERT_TRUE(m_engine->tap(el("btnAudioGuide")));
    ASSERT_TRUE(pump([&] { return m_engine->screen(vellixConstants::SCENE_AUDIOGUIDE) != nullptr; }));

    // The same tree again: the book is here at that version, nothing is placed.
    m_engine.reset();
    out = share::BookTransfer::add_from(tree)->run();
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.current, std::vector<std::string>{"1"});
    EXPECT_EQ(out.placed, 0);
}

void edit_json(const fs::path& file, const std::function<void(json&)>& edit) {
    json j = json::parse(read_all(file));
    edit(j);
    store_test::write_text(file, j.dump());
}

// The word entry of the dog in a detail answer.
json& dog(json& detail) {
    for (auto& w : detail["words"]) {
        if (w["en"] == "dog") {
            return w;
        }
    }
    throw std::runtime_error("no dog");
}

// Moves the dog's picture to `address`, listed with the picture's size and digest, and puts a
// copy where a server would map that address, so that only the name rule can stop it.
void rename_dog(const fs::path& tree, const std::string& address, const fs::path& planted) {
    edit_json(tree / "KavuniMediaPlayer/book/1.json", [&](json& d) {
        json& w = dog(d);
        json listed = w["files"][w["img"].get<std::string>()];
        w["files"].erase(w["img"].get<std::string>());
        w["img"] = address;
        w["files"][address] = listed;
    });
    if (!planted.empty()) {
        fs::create_directories(planted.parent_path());
        fs::copy_file(tree / "files/1/dog.png", planted, fs::copy_options::overwrite_existing);
    }
}

// Each hostile tree: the bad file is refused and named, every other file of the book is placed
// whole, the book stays not downloaded, and nothing is written outside the data folder.
TEST_F(BookShare, AHostileTreeGetsNothingInstalledWronglyAndNothingWrittenOutside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& tree)> spoil;
        std::string named;   // in the one problem reported
        std::string absent;  // a file of the book not placed
    };
    const std::string base = "http://127.0.0.1:8765/files/1/";
    const Case cases[] = {
        {"one flipped byte",
         [](const fs::path& t) {
             std::string p = read_all(t / "files/1/dog.png");
             p[1000] = char(p[1000] ^ 0x10);
             store_test::write_text(t / "files/1/dog.png", p);
         },
         "files/1/dog.png: its SHA-256 is not the listed one", "dog.png"},
        {"a file longer than listed",
         [](const fs::path& t) {
             store_test::write_text(t / "files/1/cow.mp3",
                                    read_all(t / "files/1/cow.mp3") + std::string(70000, 'x'));
         },
         "files/1/cow.mp3: is longer than listed", "cow.mp3"},
        {"a file shorter than listed",
         [](const fs::path& t) {
             std::string p = read_all(t / "files/1/pig.mp3");
             store_test::write_text(t / "files/1/pig.mp3", p.substr(0, p.size() / 2));
         },
         "files/1/pig.mp3: it is shorter than listed", "pig.mp3"},
        {"dot-dot segments",
         [&](const fs::path& t) {
             rename_dog(t, base + "..%2F..%2F..%2Fdog.png", t.parent_path() / "dog.png");
         },
         "does not name one file", "dog.png"},
        {"an escaped absolute path", [&](const fs::path& t) { rename_dog(t, base + "%2Ftmp%2Fdog.png", {}); },
         "does not name one file", "dog.png"},
        {"another book's files",
         [&](const fs::path& t) {
             rename_dog(t, "http://127.0.0.1:8765/files/2/dog.png", t / "files/2/dog.png");
         },
         "is not a file of book 1", "dog.png"},
        {"a link out of the tree",
         [](const fs::path& t) {
             fs::rename(t / "files/1/dog.png", t.parent_path() / "outside.png");
             fs::create_symlink(t.parent_path() / "outside.png", t / "files/1/dog.png");
         },
         "files/1/dog.png: is not a readable file", "dog.png"},
        {"a file without its hash",
         [](const fs::path& t) {
             edit_json(t / "KavuniMediaPlayer/book/1.json",
                       [](json& d) { dog(d)["files"].erase(dog(d)["img"].get<std::string>()); });
         },
         "no size and SHA-256 are listed", "dog.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_data_folder();
        const fs::path tree = m_dir.path() / "cases" / c.name / "stick";
        fs::create_directories(tree.parent_path());
        fs::copy(kSample, tree, fs::copy_options::recursive);
        c.spoil(tree);
        const auto before = snapshot(m_dir.path(), data());
        auto add = share::BookTransfer::add_from(tree);
        ASSERT_TRUE(add) << add.error();
        share::ShareOutcome out = add->run();
        ASSERT_EQ(out.problems.size(), 1u) << (out.problems.empty() ? "" : out.problems[1]);
        EXPECT_NE(out.problems[0].find(c.named), std::string::npos) << out.problems[0];
        EXPECT_TRUE(out.books.empty());
        EXPECT_EQ(book("1").isDownloadedAllData, Text("0"));
        EXPECT_EQ(missing_files(), std::vector<std::string>{c.absent});
        EXPECT_EQ(wrong_files(), std::vector<std::string>{});
        EXPECT_EQ(snapshot(m_dir.path(), data()), before) << "written outside the data folder";
        for (const auto& f : fs::recursive_directory_iterator(data())) {
            EXPECT_FALSE(engine::is_temp_name(f.path().filename().string())) << f.path();
        }
        fs::remove_all(tree.parent_path());  // the next case's look outside reads less
    }
}

// A second book of a tree whose target databases would replace those of a book already here is
// refused those files; the book here keeps them whole.
TEST_F(BookShare, ATreeBookThatWouldReplaceAnotherBooksTargetsIsRefusedThem) {
    fresh_data_folder();
    ASSERT_TRUE(share::BookTransfer::add_from(kSample)->run().ok());
    const fs::path tree = m_dir.path() / "stick";
    fs::copy(kSample, tree, fs::copy_options::recursive);
    fs::create_directories(tree / "files/2");
    edit_json(tree / "KavuniMediaPlayer/catalogue.json", [](json& c) {
        json b = c["books"][0];
        b["id"] = "2";
        b.erase("files");
        b["img"] = "";
        b["info"] = "";
        b["recog"] = "http://127.0.0.1:8765/files/2/b2_pages";
        c["books"] = json::array({b});
    });
    edit_json(tree / "KavuniMediaPlayer/book/1.json", [&](json& d) {
        d["words"] = json::array();
        json u = d["units"][0];
        u["book"] = "2";
        const std::string recog = u["recog"];
        const std::string name = fs::path(recog).filename().string();
        json files = json::object();
        for (const char* ext : {".dat", ".xml"}) {
            fs::copy_file(tree / "files/1" / (name + ext), tree / "files/2" / (name + ext));
            std::string from = recog + ext;
            std::string to = "http://127.0.0.1:8765/files/2/" + name + ext;
            files[to] = u["files"][from];
        }
        u["recog"] = "http://127.0.0.1:8765/files/2/" + name;
        u["files"] = files;
        d["units"] = json::array({u});
    });
    fs::rename(tree / "KavuniMediaPlayer/book/1.json", tree / "KavuniMediaPlayer/book/2.json");
    share::ShareOutcome out = share::BookTransfer::add_from(tree)->run();
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(std::any_of(out.problems.begin(), out.problems.end(), [](const std::string& p) {
        return p.find("it would replace b1_words_1.dat of book 1") != std::string::npos;
    })) << out.problems[0];
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    EXPECT_EQ(wrong_files(), std::vector<std::string>{});
    EXPECT_EQ(missing_files(), std::vector<std::string>{});
}

}  // namespace

namespace {

// The Settings panel's two actions: copy from one data folder, add into a fresh one, each with
// its progress on screen and a plain message at its end; the list then shows the added book.
TEST_F(BookShare, TheSettingsPanelCopiesBooksToAFolderAndAddsThemFromIt) {
    fresh_data_folder();
    ASSERT_TRUE(share::BookTransfer::add_from(kSample)->run().ok());
    const fs::path tree = m_dir.path() / "stick";
    auto act = [&](const char* button, const std::string& start, const std::string& progress) {
        open_app();
        settle();
        ASSERT_TRUE(m_engine->tap(el("btnSettings")));
        el("booksFolder").set_text(tree.string());
        ASSERT_TRUE(m_engine->tap(el(button)));
        std::set<std::string> seen;
        ASSERT_TRUE(pump([&] {
            seen.insert(el("booksMessage").label->text.substr(0, progress.size()));
            return el("booksMessage").label->text.starts_with(start);
        }));
        EXPECT_TRUE(seen.contains(progress)) << "no progress shown";
    };
    act("btnBooksCopy", "Copied", "Copying books: ");
    EXPECT_EQ(el("booksMessage").label->text, "Copied 1 book (62 files) to " + tree.string() + ".");
    EXPECT_TRUE(fs::exists(tree / "KavuniMediaPlayer/book/1.json"));
    EXPECT_EQ(engine::settings().get_string("BOOKS_FOLDER"), tree.string());

    fresh_data_folder();
    act("btnBooksAdd", "Added", "Checking books: ");
    EXPECT_EQ(el("booksMessage").label->text, "Added 1 book (62 files) from " + tree.string() + ".");
    EXPECT_EQ(book("1").isDownloadedAllData, Text("1"));
    ASSERT_TRUE(pump([&] { return rows().size() == 1; }));
    EXPECT_EQ(label(*rows()[0]), vellixMessages::SELECTBOOK_TEXT) << "listed as downloaded";

    ASSERT_TRUE(m_engine->tap(el("btnBooksAdd")));
    ASSERT_TRUE(pump([&] { return el("booksMessage").label->text.starts_with("The books"); }));
    EXPECT_EQ(el("booksMessage").label->text, "The books in " + tree.string() + " are here already.");
}

}  // namespace
