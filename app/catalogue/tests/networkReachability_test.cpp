/*
 * Runs the probe against a local HTTP server and checks how it judges statuses, broken transfers,
 * silence and unusable addresses. The fixture points the process-wide probe address at its own
 * server and resets it afterwards. The captured log is part of the expected result: a network
 * failure leaves it empty, while an address that is not HTTP adds one line. The last test needs no
 * server, since it just reads the address back.
 */
#include "app/catalogue/networkReachability.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "build_info.h"
#include "engine/log.h"
#include "testing/http_server.h"

using namespace std::chrono_literals;

namespace {

class Probe : public ::testing::Test {
protected:
    void SetUp() override { networkReachability::setProbeUrl(server.url("/")); }
    // The address outlives the fixture's server, so without this reset later code would probe a
    // port that is gone.
    void TearDown() override { networkReachability::setProbeUrl(""); }

    testkit::HttpServer server;
    engine::log::Capture log;
};

TEST_F(Probe, SuccessIsAStatusFrom200To298) {
    struct Case {
        int status;
        std::string body;
        bool reachable;
    };
    // The pair 298 and 299 marks the upper limit, and the accepted rows with empty bodies show
    // that the body plays no part.
    const Case cases[] = {
        {200, "", true},        {200, "<html>home</html>", true}, {204, "", true},   {298, "", true},
        {299, "", false},       {404, "not here", false},         {500, "x", false}, {503, "", false},
        {403, "<html>", false},
    };
    for (const auto& c : cases) {
        server.answer("/", testkit::Answer{.status = c.status, .body = c.body});
        EXPECT_EQ(networkReachability::isNetworkReachable(), c.reachable) << c.status;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Probe, PageHeadIsExactlyEightyCharactersPaddedWithNul) {
    const std::string long_page = std::string(200, 'k') + "tail";
    struct Case {
        std::string body;
        std::string expected;
    };
    // Five characters get 75 NULs, 80 get none, and the 204 of long_page are cut before the tail.
    // The last row gives its length of 3 explicitly, because a C string would end at the NUL in
    // its middle.
    const Case cases[] = {
        {"", std::string(80, '\0')},
        {"hello", "hello" + std::string(75, '\0')},
        {std::string(80, 'a'), std::string(80, 'a')},
        {long_page, long_page.substr(0, 80)},
        {std::string("\xff\x00\x01", 3), std::string("\xff\x00\x01", 3) + std::string(77, '\0')},
    };
    for (const auto& c : cases) {
        server.answer("/page", testkit::Answer{.body = c.body});
        std::string head = networkReachability::GetHtmlFromUri(server.url("/page"));
        ASSERT_EQ(head.size(), 80u) << c.body.size();
        EXPECT_EQ(head, c.expected) << c.body.size();
    }
    // A refused status gives the empty text although the answer had a body, so no part of an error
    // page is returned.
    server.answer("/gone", testkit::Answer{.status = 404, .body = "not here"});
    EXPECT_EQ(networkReachability::GetHtmlFromUri(server.url("/gone")), "");
}

TEST_F(Probe, NetworkFailuresGiveFalseAndNoLogLine) {
    struct Case {
        const char* name;
        std::string url;
        testkit::Answer answer;
    };
    // The body of the last row is shorter than the 80 characters the probe reads, so it fails for
    // ending early and not for its length.
    const Case cases[] = {
        {"refused port", testkit::refused_url("/"), {}},
        {"unknown host", "http://kavuni-no-such-host.invalid/", {}},
        {"dropped connection", server.url("/"), {.fault = testkit::fault("drop:0")}},
        {"body cut short",
         server.url("/"),
         {.body = "twenty characters..", .fault = testkit::fault("truncate:10")}},
    };
    for (const auto& c : cases) {
        server.answer("/", c.answer);
        networkReachability::setProbeUrl(c.url);
        EXPECT_FALSE(networkReachability::isNetworkReachable()) << c.name;
    }
    EXPECT_TRUE(log.lines().empty());
}

// A server that takes the connection and stays silent: the probe gives up after its own bound
// of about 3 s (the server would answer 200 after 20 s, so a probe without it says true).
TEST_F(Probe, StalledServerGivesFalseWithinTheProbesBound) {
    server.answer("/", testkit::Answer{.body = "late", .delay = 20s});
    EXPECT_FALSE(networkReachability::isNetworkReachable());
    EXPECT_TRUE(log.lines().empty());
    // The server did get the request, and the probe did not try again after giving up.
    EXPECT_EQ(server.request_count("/"), 1u);
}

TEST_F(Probe, AddressThatIsNotHttpIsLoggedOnce) {
    for (const char* url : {"not a url", "ftp://127.0.0.1/", "127.0.0.1:8765", "file:///etc/hostname"}) {
        // Cleared before both calls below, so the single line expected at the end also shows that
        // the direct call, which throws, logs nothing itself.
        log.clear();
        EXPECT_THROW(networkReachability::GetHtmlFromUri(url), std::invalid_argument) << url;
        networkReachability::setProbeUrl(url);
        EXPECT_FALSE(networkReachability::isNetworkReachable()) << url;
        ASSERT_EQ(log.lines().size(), 1u) << url;
        EXPECT_EQ(log.count(std::string("Exception on network reachability : not an HTTP address: \"") + url),
                  1u)
            << log.lines()[0];
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(ProbeAddress, DefaultsToTheBuildSettingOrTheContentServer) {
    const std::string configured = KAVUNI_PROBE_URL;
    // Works out the address by the same rule as the code, so the test holds for whatever address a
    // build is given.
    const std::string expected = configured.empty() ? std::string(KAVUNI_SERVER_URL) : configured;
    networkReachability::setProbeUrl("http://127.0.0.1:1/elsewhere");
    EXPECT_EQ(networkReachability::probeUrl(), "http://127.0.0.1:1/elsewhere");
    networkReachability::setProbeUrl("");
    EXPECT_EQ(networkReachability::probeUrl(), expected);
}

}  // namespace
