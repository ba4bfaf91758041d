// Where the app's folders and addresses come from: the data folder by the XDG rules and the
// addresses the command line accepts.
#include "engine/paths.h"

#include <gtest/gtest.h>

#include "engine/url.h"

namespace fs = std::filesystem;

TEST(DataFolder, FollowsTheXdgRules) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> user_home;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/home/db", "/x/data/kavuni"},
        {"", "/home/u", "/home/db", "/home/u/.local/share/kavuni"},
        {nullptr, "/home/u", std::nullopt, "/home/u/.local/share/kavuni"},
        {"relative/data", "/home/u", std::nullopt,
         "/home/u/.local/share/kavuni"},                                 // a relative value is ignored
        {nullptr, nullptr, "/home/db", "/home/db/.local/share/kavuni"},  // HOME from the user database
        {nullptr, "relative", "/home/db", "/home/db/.local/share/kavuni"},
        {nullptr, nullptr, std::nullopt, std::nullopt},  // never the working folder
        {"rel", "", fs::path("rel"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::data_dir_from(c.xdg, c.home, c.user_home), c.folder)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(Addresses, OnlyAbsoluteHttpAddressesWithAHostAreServers) {
    for (const char* good :
         {"http://127.0.0.1:8080", "https://books.example/api/", "http://[::1]:80/x", "http://h"}) {
        EXPECT_TRUE(engine::is_http_url(good)) << good;
    }
    const std::string long_url = "http://h/" + std::string(100'000, 'a');
    for (const std::string& bad :
         {std::string(), std::string("not a url"), std::string("http://[::1"),
          std::string("http://host:99999"), std::string("ftp://h/"), std::string("file:///x"),
          std::string("http://"), std::string("//h/x"), long_url}) {
        EXPECT_FALSE(engine::is_http_url(bad)) << bad.substr(0, 40);
    }
}
