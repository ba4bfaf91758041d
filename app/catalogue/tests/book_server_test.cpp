// The book server setting: which address a run uses (the command line's, else the saved one,
// else the build's), kept across starts in the real settings file, and the panel's check in
// words against a real server on 127.0.0.1.
#include "app/catalogue/book_server.h"

#include <gtest/gtest.h>

#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "engine/settings.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace {

struct BookServer : ::testing::Test {
    testkit::TempDir tmp{"book-server"};
    std::filesystem::path file = tmp.path() / "settings.json";
    BookServer() { start(); }
    ~BookServer() override {
        engine::install_settings(engine::Settings());
        bookServer::pin_probe("");
        bookServer::use("");
        networkReachability::setProbeUrl("");
    }
    // A start of the app: the settings read again from their file.
    void start() { engine::install_settings(engine::Settings(file)); }
};

}  // namespace

TEST_F(BookServer, TheCommandLineWinsThenTheSavedAddressThenTheBuilds) {
    struct Case {
        std::string saved, command_line, fallback, used;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"", "", "http://build:8765", "http://build:8765"},
        {"https://books.school.example", "", "http://build:8765", "https://books.school.example"},
        {"https://books.school.example", "http://127.0.0.1:5000", "", "http://127.0.0.1:5000"},
        {"", "http://127.0.0.1:5000", "http://build:8765", "http://127.0.0.1:5000"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(bookServer::save(c.saved)) << c.saved;
        start();
        EXPECT_EQ(bookServer::choose(c.command_line, c.fallback), c.used) << c.saved << " " << c.command_line;
        // An override is for its run only: the saved address is as it was.
        EXPECT_EQ(bookServer::saved(), c.saved);
    }
}

TEST_F(BookServer, SavingKeepsATidyAddressAndRefusesWhatIsNone) {
    struct Case {
        std::string typed;
        bool kept;
        std::string saved;
    };
    const Case cases[] = {
        {"  https://books.school.example/ \n", true, "https://books.school.example"},
        {"http://[::1]:8080", true, "http://[::1]:8080"},
        {"books.school.example", false, "http://[::1]:8080"},  // no scheme: refused, the old one stays
        {"file:///etc/passwd", false, "http://[::1]:8080"},
        {"javascript:alert(1)", false, "http://[::1]:8080"},
        {"", true, ""},  // an empty field forgets the server
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bookServer::save(c.typed), c.kept) << c.typed;
        start();
        EXPECT_EQ(bookServer::saved(), c.saved) << c.typed;
    }
    // A settings file edited by hand to hold no address is not taken for one.
    engine::settings().set_string(bookServer::SERVER_KEY, "not an address");
    EXPECT_EQ(bookServer::saved(), "");
}

TEST_F(BookServer, UsingAServerPointsTheCatalogueAndTheProbeAtIt) {
    bookServer::use("http://127.0.0.1:5000/");
    EXPECT_TRUE(bookServer::is_set());
    EXPECT_EQ(vellixConstants::API_GET_ALL_BOOK.rfind("http://127.0.0.1:5000/", 0), 0u)
        << vellixConstants::API_GET_ALL_BOOK;
    EXPECT_EQ(networkReachability::probeUrl(), "http://127.0.0.1:5000");
    bookServer::pin_probe("http://probe.example");
    bookServer::use("http://127.0.0.1:6000");
    EXPECT_EQ(networkReachability::probeUrl(), "http://probe.example");
    bookServer::use("");
    EXPECT_FALSE(bookServer::is_set());
}

TEST_F(BookServer, CheckTellsInWordsWhetherAndWhyAnAddressAnswers) {
    testkit::HttpServer server;
    server.answer("/", testkit::Answer{.status = 200, .body = "Kavuni content"});
    server.answer("/missing", testkit::Answer{.status = 404, .body = "not here"});
    server.answer("/odd", testkit::Answer{.status = 299});
    const std::string padded = std::string(" ").append(server.url("/")).append(" ");
    std::string closed;
    {
        testkit::HttpServer gone;
        closed = gone.url("/");
    }
    struct Case {
        std::string typed;
        bool answers;
        std::string words_contain;
    };
    const Case cases[] = {
        {server.url("/"), true, "The book server answers."},
        {padded, true, "answers"},
        {server.url("/missing"), false, "status 404"},
        {server.url("/odd"), false, "status 299"},
        {closed, false, "No answer from"},
        {"books.school.example", false, "not a web address"},
        {"", false, "Type the book server's address"},
    };
    for (const auto& c : cases) {
        auto got = bookServer::check(c.typed);
        EXPECT_EQ(got.answers, c.answers) << c.typed;
        EXPECT_NE(got.words.find(c.words_contain), std::string::npos) << c.typed << ": " << got.words;
    }
}

TEST_F(BookServer, TheLanguageSiteIsTheCataloguesNeverTheBookServers) {
    bookServer::use("http://127.0.0.1:5000");
    EXPECT_EQ(bookServer::language_site(""), "");
    EXPECT_EQ(bookServer::language_site("https://build.example"), "https://build.example");
    bookServer::remember_site("https://language.example/learn");
    start();
    EXPECT_EQ(bookServer::language_site("https://build.example"), "https://language.example/learn");
    bookServer::remember_site("file:///etc/passwd");  // ignored
    EXPECT_EQ(bookServer::language_site(""), "https://language.example/learn");
}

// A school that moves to another server must not be sent to the old server's site.
TEST_F(BookServer, AfterASwitchToAServerThatNamesNoSiteTheOldServersSiteIsNotOpened) {
    bookServer::use("http://127.0.0.1:5000");
    bookServer::remember_site("https://language.example/learn");
    ASSERT_EQ(bookServer::language_site(""), "https://language.example/learn");
    bookServer::use("http://127.0.0.1:6000");  // its catalogue has not answered yet
    EXPECT_EQ(bookServer::language_site(""), "");
    EXPECT_EQ(bookServer::language_site("https://build.example"), "https://build.example");
    bookServer::use("http://127.0.0.1:5000");
    start();
    EXPECT_EQ(bookServer::language_site(""), "https://language.example/learn");
    bookServer::forget_site();  // its next catalogue names none
    start();
    EXPECT_EQ(bookServer::language_site(""), "");
}
