/*
 * Checks the HTTP client against a test server that can be told to stall, cut or falsify its
 * answers. Tests on the Http fixture run twice, through a polled HttpClient and through the
 * blocking call, with fetch() hiding the difference; the others drive a client themselves, mostly
 * to look at requests in flight or to cancel them. Downloads into files are judged by three things
 * together: the response, the bytes found under the target's name, and the number of entries in
 * its folder, where a forgotten temporary would show. An answer has to be registered with the
 * server before the request that is to get it.
 */
#include "engine/http.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/sha256.h"
#include "engine/files.h"
#include "engine/staged_files.h"
#include "testing/http_server.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

using engine::HttpClient;
using engine::HttpOptions;
using engine::HttpResponse;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Polls the way the frame loop does, with a bound so a broken client fails instead of hanging.
bool pump_until_done(HttpClient& client, const std::shared_ptr<engine::HttpRequest>& request,
                     int max_polls = 20'000) {
    // A request in flight moves on only through poll(), so both steps belong in the loop. The
    // result is false when the polls run out first, and callers turn that into a test failure.
    return testkit::pump_until([&] { return request->done(); }, [&] { client.poll(); },
                               {.max_steps = max_polls});
}

enum class Mode { Async, Blocking };

// Runs one GET to its end either way. The response is returned by value because the client and the
// request end with this function. The polled way also checks that a finished request no longer
// counts as in flight.
HttpResponse fetch(Mode mode, const std::string& url, const HttpOptions& options = {}) {
    if (mode == Mode::Blocking) {
        return engine::http_get_blocking(url, options);
    }
    HttpClient client;
    auto request = client.get(url, options);
    EXPECT_TRUE(pump_until_done(client, request)) << url;
    EXPECT_EQ(client.in_flight(), 0u);
    return request->response();
}

std::string binary_body(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Starts 7, 138, 13. As 131 is odd, the sequence takes all 256 byte values, zero included,
        // before it repeats, so a body that is shifted by a byte or treated as text does not
        // compare equal.
        s[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    return s;
}

// A short low-speed bound, so stalled cases end in about a second instead of thirty.
HttpOptions impatient() {
    HttpOptions o;
    o.connect_timeout = 2s;
    o.low_speed_time = 1s;
    return o;
}

// GoogleTest builds a new fixture for each test and mode, so every run starts with its own server
// and an empty list of requests.
class Http : public ::testing::TestWithParam<Mode> {
protected:
    testkit::HttpServer server;
};

INSTANTIATE_TEST_SUITE_P(Modes, Http, ::testing::Values(Mode::Async, Mode::Blocking),
                         [](const auto& param_info) {
                             // Becomes the end of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores, and no duplicates.
                             return param_info.param == Mode::Async ? "Async" : "Blocking";
                         });

TEST_P(Http, AnswersByStatus) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {200, "hello", true, ""},
        {200, "", true, ""},
        {204, "", true, ""},
        {299, "odd", true, ""},
        {404, "missing", false, "HTTP/1.1 404 Not Found"},
        {500, "boom", false, "HTTP/1.1 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        server.answer("/page", testkit::Answer{.status = c.status, .body = c.body});
        HttpResponse r = fetch(GetParam(), server.url("/page"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.ok(), c.ok) << c.status;
        EXPECT_EQ(r.error, c.error) << c.status;
        // A 404 or 500 has still arrived whole: `complete` speaks of the transfer and ok() of the
        // status as well. The body of such an answer is kept, unlike after a transport failure.
        EXPECT_TRUE(r.complete) << c.status;
        EXPECT_EQ(r.text(), c.status == 204 ? "" : c.body) << c.status;
    }
}

TEST_P(Http, BodiesArriveByteForByte) {
    // 3,145,745 bytes. The odd 17 at the end make the last write a partial one for a buffer sized
    // in whole kilobytes.
    const std::string big = binary_body(3 * 1024 * 1024 + 17);  // many writes of curl's buffer
    server.answer("/big.dat", testkit::Answer{.body = big});
    HttpResponse r = fetch(GetParam(), server.url("/big.dat"));
    ASSERT_TRUE(r.ok()) << r.error;
    // Has to stop the test on a difference, because std::equal below reads `big` for as many bytes
    // as r.body has.
    ASSERT_EQ(r.body.size(), big.size());
    // char may be signed, so a byte above 127 would compare as negative without the cast.
    EXPECT_TRUE(std::equal(r.body.begin(), r.body.end(), big.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST_P(Http, BodyLimitKeepsTheHeadAndCompletes) {
    const std::string body = binary_body(200'000);
    server.answer("/long", testkit::Answer{.body = body});
    struct Case {
        size_t limit;
        size_t kept;
    };
    // A limit below, equal to and above the 200,000 bytes served; what is kept is the smaller of
    // the two. Reaching max_body is no error, in contrast to max_answer_bytes, which fails the
    // request.
    for (const Case c : {Case{80, 80}, Case{200'000, 200'000}, Case{300'000, 200'000}}) {
        HttpOptions o;
        o.max_body = c.limit;
        HttpResponse r = fetch(GetParam(), server.url("/long"), o);
        EXPECT_TRUE(r.ok()) << c.limit << ": " << r.error;
        EXPECT_TRUE(r.complete) << c.limit;
        ASSERT_EQ(r.body.size(), c.kept) << c.limit;
        EXPECT_EQ(r.text(), body.substr(0, c.kept)) << c.limit;
    }
}

TEST_P(Http, RedirectsAreFollowedBeforeTheStatusIsJudged) {
    // Judged by itself the 302 would be a failure, so ok() below shows that the status and the
    // body are those of the last answer.
    server.answer("/old", testkit::Answer{.status = 302, .body = "moved", .headers = {{"Location", "/new"}}});
    server.answer("/new", testkit::Answer{.body = "here"});
    HttpResponse r = fetch(GetParam(), server.url("/old"));
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text(), "here");
}

TEST_P(Http, TransportFailuresGiveAnErrorAndNoBody) {
    struct Case {
        const char* name;
        std::string url;
        testkit::Answer answer;
    };
    const Case cases[] = {
        {"refused", testkit::refused_url("/x"), {}},
        {"dropped", server.url("/x"), {.body = binary_body(10'000), .fault = testkit::fault("drop:0")}},
        {"truncated",
         server.url("/x"),
         {.body = binary_body(10'000), .fault = testkit::fault("truncate:5000")}},
        // Would succeed after 20 s: the low-speed bound must end it first.
        {"stalled after headers", server.url("/x"), {.body = "late", .pause = 20s}},
        {"silent before answering", server.url("/x"), {.body = "late", .delay = 20s}},
        {"stalled for ever", server.url("/x"), {.body = "never", .fault = testkit::fault("stall:0")}},
        {"unknown host", "http://kavuni-no-such-host.invalid/x", {}},
    };
    for (const auto& c : cases) {
        server.answer("/x", c.answer);
        // The short bounds matter here: the stalled cases would otherwise wait for the server's 20
        // s or for ever.
        HttpResponse r = fetch(GetParam(), c.url, impatient());
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_FALSE(r.complete) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
        // An error that begins with "HTTP" is a status line, as for a 404. These failures must
        // read differently, since no complete answer came.
        EXPECT_FALSE(r.error.starts_with("HTTP")) << c.name << ": " << r.error;
        // Holds for the truncated case too, where part of the 10,000 bytes had been sent: an
        // incomplete body is dropped and not handed out.
        EXPECT_TRUE(r.body.empty()) << c.name;
    }
}

TEST_P(Http, TotalTimeoutBoundsASlowButSteadyServer) {
    server.answer("/slow", testkit::Answer{.body = "late", .delay = 20s});
    HttpOptions o;
    // The low-speed window keeps its default, so the total timeout is the bound that ends this
    // request, long before the server's 20 s are over.
    o.total_timeout = 300ms;
    HttpResponse r = fetch(GetParam(), server.url("/slow"), o);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
}

// Each kind of transfer has a bound: answers in memory, files by size and by the free space
// left; a file refused on the way leaves no file and no temporary file.
TEST_P(Http, OverlongAnswersAndFilesFailAndLeaveNothing) {
    testkit::TempDir dir("http-bounds");
    const std::string body = binary_body(5000);
    server.answer("/x", testkit::Answer{.body = body});
    struct Case {
        const char* name;
        HttpOptions options;
        bool to_file;
        const char* error;  // "" when it succeeds
    };
    // The error text is searched for and not compared whole. The last case asks for 2^62 bytes (4
    // EiB) to stay free, which no ordinary disk can offer, so the refusal is tested without
    // filling one.
    const Case cases[] = {
        {"answer within its bound", {}, false, ""},
        {"answer past its bound", {.max_answer_bytes = 1000}, false, "answer larger than 1000 bytes"},
        {"file within its bound", {}, true, ""},
        {"file past its bound", {.max_file_bytes = 1000}, true, "file larger than 1000 bytes"},
        {"file on a full disk", {.min_free_bytes = std::uint64_t{1} << 62}, true, "not enough free space"},
    };
    // A copy, because the target is filled into the options here while the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir.path() / c.name / "f.bin";
        if (c.to_file) {
            c.options.to_file = target;
        }
        HttpResponse r = fetch(GetParam(), server.url("/x"), c.options);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok()) << r.error;
            auto on_disk = c.to_file ? engine::read_file(target) : std::nullopt;
            // The same comparison serves both kinds of transfer. A file that cannot be read counts
            // as empty and so differs from the 5000 bytes expected.
            EXPECT_EQ(c.to_file ? engine::Bytes(on_disk.value_or(engine::Bytes{})) : r.body,
                      engine::Bytes(body.begin(), body.end()));
            continue;
        }
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_TRUE(r.body.empty());
        if (c.to_file) {
            // The test never makes this folder, so the client must have done so before it refused
            // the file; is_empty would throw if the folder were missing.
            EXPECT_TRUE(fs::is_empty(target.parent_path())) << "a file or a temporary file was left";
        }
    }
}

// A server that sends a few bytes a second keeps no transfer alive for ever.
TEST_P(Http, ADrippingServerFailsBelowTheLowestSpeed) {
    server.answer("/drip", testkit::Answer{.body = std::string(100, 'x'), .drip = 100ms});
    HttpOptions o;
    o.low_speed_time = 1s;  // the default bytes per second over a short window
    HttpResponse r = fetch(GetParam(), server.url("/drip"), o);
    // Bytes keep arriving until the end, so it is the low rate and not silence that ends the
    // transfer.
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.complete);
}

TEST_P(Http, AddressesThatAreNotHttpFailAtOnce) {
    // The ftp and file addresses are well formed and are refused for their scheme; the others lack
    // a scheme or a host.
    for (const char* url :
         {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "/relative/path", "http://"}) {
        HttpResponse r;
        if (GetParam() == Mode::Blocking) {
            r = engine::http_get_blocking(url);
        } else {
            HttpClient client;
            auto request = client.get(url);
            ASSERT_TRUE(request->done()) << url;  // without a single poll
            EXPECT_EQ(client.in_flight(), 0u);
            r = request->response();
        }
        EXPECT_FALSE(r.ok()) << url;
        EXPECT_NE(r.error.find("not an HTTP address"), std::string::npos) << url << ": " << r.error;
    }
    // Nothing may reach the server, since each address is turned down before a connection is
    // tried.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, QueryAndPathReachTheServerAsSent) {
    testkit::HttpServer server;
    // Sends back the query as the server parsed it, without the question mark, so a lost or
    // re-encoded character would show in the body.
    server.answer("/KavuniMediaPlayer/api.php",
                  [](const testkit::Request& r) { return testkit::Answer{.body = "query=" + r.query}; });
    HttpResponse r = fetch(Mode::Async, server.url("/KavuniMediaPlayer/api.php?book=7&time=1234"));
    EXPECT_EQ(r.text(), "query=book=7&time=1234");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/KavuniMediaPlayer/api.php");
    EXPECT_EQ(seen[0].target(), "/KavuniMediaPlayer/api.php?book=7&time=1234");
}

TEST(HttpClient, ManyRequestsRunTogetherAndAStalledOneHoldsUpNoOther) {
    testkit::HttpServer server;
    server.answer("/stuck", testkit::Answer{.body = "never", .delay = testkit::forever});
    // Declared after the server and so destroyed before it: the request that is still stuck at the
    // end is cancelled while the server is up.
    HttpClient client;
    auto stuck = client.get(server.url("/stuck"));
    std::vector<std::shared_ptr<engine::HttpRequest>> requests;
    for (int i = 0; i < 24; ++i) {
        std::string path = "/file" + std::to_string(i);
        server.answer(path, testkit::Answer{.body = "body of " + path});
        requests.push_back(client.get(server.url(path)));
    }
    // The 24 files and the stuck request, which was started first and would block the rest if the
    // client worked strictly one by one.
    EXPECT_EQ(client.in_flight(), 25u);
    for (int i = 0; i < 24; ++i) {
        // Waits in the order of starting, although the files may finish in another. A request that
        // ended during an earlier wait is found done already.
        ASSERT_TRUE(pump_until_done(client, requests[static_cast<size_t>(i)])) << i;
        EXPECT_EQ(requests[static_cast<size_t>(i)]->response().text(), "body of /file" + std::to_string(i));
    }
    EXPECT_FALSE(stuck->done());
    EXPECT_EQ(client.in_flight(), 1u);
}

TEST(HttpClient, PollReturnsWhileTheServerIsSilentAndCancelEndsTheRequest) {
    testkit::HttpServer server;
    server.answer("/silent", testkit::Answer{.body = "never", .delay = testkit::forever});
    HttpClient client;
    auto request = client.get(server.url("/silent"));
    for (int frame = 0; frame < 50; ++frame) {
        client.poll();  // a poll that waited for the answer would never return
    }
    EXPECT_FALSE(request->done());
    EXPECT_EQ(client.in_flight(), 1u);

    // Ends the request inside the call: done() is true and the client lets go of it without a
    // further poll.
    client.cancel(request);
    ASSERT_TRUE(request->done());
    EXPECT_EQ(request->response().error, "cancelled");
    EXPECT_FALSE(request->response().complete);
    EXPECT_EQ(client.in_flight(), 0u);

    client.cancel(request);  // a second cancel, and a poll with nothing left, change nothing
    client.poll();
    EXPECT_EQ(request->response().error, "cancelled");
}

TEST(HttpClient, CancelLeavesFinishedRequestsAlone) {
    testkit::HttpServer server;
    server.answer("/done", testkit::Answer{.body = "kept"});
    HttpClient client;
    auto request = client.get(server.url("/done"));
    ASSERT_TRUE(pump_until_done(client, request));
    client.cancel(request);
    // The answer had already arrived, so cancelling must not replace it with the "cancelled"
    // error.
    EXPECT_TRUE(request->response().ok());
    EXPECT_EQ(request->response().text(), "kept");
}

TEST(HttpClient, DestroyingTheClientCancelsWhatIsInFlight) {
    testkit::HttpServer server;
    server.answer("/silent", testkit::Answer{.delay = testkit::forever});
    std::shared_ptr<engine::HttpRequest> request;
    {
        HttpClient client;
        // The request is shared and outlives the client. The client's destructor has to finish it,
        // or a holder would wait for a done() that no poll can bring any more.
        request = client.get(server.url("/silent"));
        client.poll();
    }
    ASSERT_TRUE(request->done());
    EXPECT_EQ(request->response().error, "cancelled");
}

}  // namespace

namespace {

TEST(HttpClient, ServerGoingAwayMidRequestFailsIt) {
    HttpClient client;
    std::shared_ptr<engine::HttpRequest> request;
    {
        testkit::HttpServer server;
        server.answer("/silent", testkit::Answer{.delay = testkit::forever});
        request = client.get(server.url("/silent"));
        // Polls until the server has seen the request. Otherwise the server could stop before the
        // connection was made, and the failure would be a refused connection instead of a lost
        // answer.
        testkit::pump_until([&] { return server.request_count("/silent") > 0; }, [&] { client.poll(); },
                            {.max_steps = 20'000});
        ASSERT_EQ(server.request_count("/silent"), 1u);
    }  // the server stops with the answer still pending
    ASSERT_TRUE(pump_until_done(client, request));
    EXPECT_FALSE(request->response().ok());
    EXPECT_FALSE(request->response().complete);
}

// A library of many books asks for every file at once: the requests queue in the client, and
// none holds a descriptor before its turn, so a small descriptor limit is never reached.
TEST(HttpClient, ManyFileDownloadsQueueWithoutRunningOutOfDescriptors) {
    testkit::HttpServer server;
    testkit::TempDir dir("http-many");
    server.answer("/f", testkit::Answer{.body = "a small file"});
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    // Lowers only the soft limit, for the whole process. With 1000 downloads started at once, 256
    // descriptors would run out if each opened its file or connection at the call.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        // The inner block closes the client, and with it what its transfers hold open, before the
        // old limit is put back.
        HttpClient client;
        std::vector<std::shared_ptr<engine::HttpRequest>> requests;
        for (int i = 0; i < 1000; ++i) {
            HttpOptions o;
            o.to_file = dir.path() / (std::to_string(i) + ".bin");
            requests.push_back(client.get(server.url("/f"), o));
        }
        for (const auto& r : requests) {
            ASSERT_TRUE(pump_until_done(client, r));
            EXPECT_TRUE(r->response().ok()) << r->response().error;
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    // One entry for each download also means that no temporary is left among them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1000);
}

// Streamed into a file: the file appears under its name only whole and only for a success;
// every other outcome leaves what lay there before and no temporary file beside it.
TEST(HttpClient, FileDownloadsAppearWholeOrNotAtAll) {
    testkit::HttpServer server;
    testkit::TempDir dir("http-file");
    const std::string body = binary_body(300'000);
    struct Case {
        const char* name;
        testkit::Answer answer;
        bool placed;
    };
    const Case cases[] = {
        {"whole", {.body = body}, true},
        {"empty", {.body = ""}, true},
        {"not found", {.status = 404, .body = "missing"}, false},
        {"truncated", {.body = body, .fault = testkit::fault("truncate:150000")}, false},
        {"dropped", {.body = body, .fault = testkit::fault("drop:1000")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = dir.path() / c.name / "sub" / "file.bin";  // folders made on the way
        fs::create_directories(target.parent_path());
        // With known content in place beforehand, a failed download can be told from one that
        // removed or emptied the file.
        engine::write_file_atomic(target, std::string_view("old"));
        server.answer("/f", c.answer);
        HttpClient client;
        HttpOptions options = impatient();
        options.to_file = target;
        auto request = client.get(server.url("/f"), options);
        ASSERT_TRUE(pump_until_done(client, request));
        EXPECT_EQ(request->response().ok(), c.placed) << request->response().error;
        // A body that goes to a file is not held in memory, and the text of the 404 page does not
        // turn up here either.
        EXPECT_TRUE(request->response().body.empty());
        auto on_disk = engine::read_file(target);
        ASSERT_TRUE(on_disk);
        // In the "empty" case the file must end up empty: a successful answer without a body still
        // replaces "old".
        EXPECT_EQ(std::string(on_disk->begin(), on_disk->end()), c.placed ? c.answer.body : "old");
        if (c.placed) {
            EXPECT_EQ(request->bytes_received(), c.answer.body.size());
            EXPECT_EQ(request->bytes_expected(), static_cast<std::int64_t>(c.answer.body.size()));
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) {
            ++files;
        }
        EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    }
    // A folder that does not exist yet is made; one that cannot be made fails the request.
    server.answer("/f", testkit::Answer{.body = "new"});
    HttpClient client;
    HttpOptions options;
    options.to_file = dir.path() / "fresh" / "deeper" / "a.txt";
    auto made = client.get(server.url("/f"), options);
    ASSERT_TRUE(pump_until_done(client, made));
    EXPECT_TRUE(made->response().ok()) << made->response().error;
    EXPECT_TRUE(fs::exists(options.to_file));
    engine::write_file_atomic(dir.path() / "plain", std::string_view("x"));
    // "plain" is a regular file, so no folder can be made under that name, whatever rights the
    // test runs with.
    options.to_file = dir.path() / "plain" / "a.txt";
    auto refused = client.get(server.url("/f"), options);
    ASSERT_TRUE(pump_until_done(client, refused));
    EXPECT_FALSE(refused->response().ok());
    EXPECT_NE(refused->response().error.find("cannot write"), std::string::npos) << refused->response().error;
}

// Staged: a whole body waits under its temporary name, the old file untouched, until the batch
// is placed together; a body that is not whole leaves nothing behind.
TEST(HttpClient, StagedDownloadsWaitUnderATemporaryNameUntilTheBatchIsPlaced) {
    testkit::HttpServer server;
    testkit::TempDir dir("http-staged");
    const std::string body = binary_body(300'000);
    struct Case {
        const char* name;
        testkit::Answer answer;
        bool staged;
    };
    const Case cases[] = {
        {"whole", {.body = body}, true},
        {"empty", {.body = ""}, true},
        {"not found", {.status = 404, .body = "missing"}, false},
        {"truncated", {.body = body, .fault = testkit::fault("truncate:150000")}, false},
    };
    HttpClient client;
    // Gathered over all the cases, each with a folder of its own, so the one call at the end
    // places files into several folders. `expected` keeps the bodies in the same order.
    std::vector<engine::StagedFile> batch;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = dir.path() / c.name / "file.bin";
        fs::create_directories(target.parent_path());
        engine::write_file_atomic(target, std::string_view("old"));
        server.answer("/f", c.answer);
        HttpOptions options = impatient();
        options.to_file = target;
        options.placement = HttpOptions::Placement::Staged;
        auto request = client.get(server.url("/f"), options);
        ASSERT_TRUE(pump_until_done(client, request));
        const HttpResponse& r = request->response();
        EXPECT_EQ(r.ok(), c.staged) << r.error;
        EXPECT_EQ(!r.staged.empty(), c.staged);
        auto on_disk = engine::read_file(target);
        ASSERT_TRUE(on_disk);
        // Even a successful staged download leaves the target alone; its new content lies only
        // under the name in r.staged.
        EXPECT_EQ(std::string(on_disk->begin(), on_disk->end()), "old");
        size_t files = std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator());
        // The old file and the waiting temporary after a success, the old file alone after a
        // failure.
        EXPECT_EQ(files, c.staged ? 2u : 1u);
        if (c.staged) {
            // Placing is a rename, which can replace a file in one step only within one file
            // system, hence the same folder.
            EXPECT_EQ(r.staged.parent_path(), target.parent_path());
            batch.push_back({r.staged, target});
            expected.push_back(c.answer.body);
        }
    }
    // The results come back in the order of the batch, so index i below stands for the same file
    // in batch, errors and expected.
    auto errors = engine::place_staged(batch);
    ASSERT_EQ(errors.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        EXPECT_TRUE(errors[i]) << errors[i].error();
        auto on_disk = engine::read_file(batch[i].destination);
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(std::string(on_disk->begin(), on_disk->end()), expected[i]);
        EXPECT_FALSE(fs::exists(batch[i].temporary));
    }
}

}  // namespace

namespace {

std::string sha256_of(const std::string& bytes) {
    base::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

}  // namespace

// A body with a listed size and SHA-256 takes its name only when it is that body; one that
// differs (by a byte, by its length, longer than listed) fails with `mismatch` and leaves the
// old file and no temporary. The digest's case plays no part.
TEST_P(Http, AFileWithAListedHashIsPlacedOnlyWhenItMatches) {
    testkit::TempDir dir("http-hash");
    const std::string body = binary_body(200'000);
    std::string flipped = body;
    // One bit changes and the length stays the same, so the hash is what has to catch it.
    flipped[123'456] = static_cast<char>(flipped[123'456] ^ 1);
    std::string upper = sha256_of(body);
    // The lambda takes an unsigned char because std::toupper is undefined for negative values
    // other than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    struct Case {
        const char* name;
        std::string served;
        HttpOptions::Expected expected;
        bool placed;
    };
    // In the last case the listed hash is that of the first 1000 bytes, so a client that stopped
    // reading there would find a match. It has to notice that more bytes follow.
    const Case cases[] = {
        {"matches", body, {body.size(), sha256_of(body)}, true},
        {"upper-case digest", body, {body.size(), upper}, true},
        {"one byte flipped", flipped, {body.size(), sha256_of(body)}, false},
        {"shorter than listed", body.substr(0, 1000), {body.size(), sha256_of(body)}, false},
        {"longer than listed", body, {1000, sha256_of(body.substr(0, 1000))}, false},
    };
    for (const auto& c : cases) {
        for (auto placement : {HttpOptions::Placement::Now, HttpOptions::Placement::Staged}) {
            SCOPED_TRACE(std::string(c.name) +
                         (placement == HttpOptions::Placement::Now ? " now" : " staged"));
            fs::path target = dir.path() / "file.bin";
            // All cases use the same target, so the old content is put back before each one.
            engine::write_file_atomic(target, std::string_view("old"));
            server.answer("/f", testkit::Answer{.body = c.served});
            HttpOptions options = impatient();
            options.to_file = target;
            options.placement = placement;
            options.expected = c.expected;
            HttpResponse r = fetch(GetParam(), server.url("/f"), options);
            EXPECT_EQ(r.ok(), c.placed) << r.error;
            // `mismatch` sets a wrong body apart from a failed transfer, which it must not be
            // taken for.
            EXPECT_EQ(r.mismatch, !c.placed);
            // Filled only for a staged success. Placing the file here brings both kinds of
            // placement to the same end state, so the checks below serve both.
            if (!r.staged.empty()) {
                std::vector<engine::StagedFile> staged{{r.staged, target}};
                auto placed = engine::place_staged(staged);
                ASSERT_TRUE(placed[0]) << placed[0].error();
            }
            auto on_disk = engine::read_file(target);
            ASSERT_TRUE(on_disk);
            EXPECT_EQ(std::string(on_disk->begin(), on_disk->end()), c.placed ? c.served : "old");
            size_t files = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) {
                ++files;
            }
            EXPECT_EQ(files, 1u) << "a temporary file was left behind";
        }
    }
}

namespace {

// "bytes A-B/T" of `whole` from `from` on, as a 206.
testkit::Answer rest_of(const std::string& whole, size_t from, const std::string& etag) {
    // The last position in Content-Range is inclusive: 300,000 bytes from 120,000 on give "bytes
    // 120000-299999/300000". `from` has to lie before the end of `whole`.
    return {.status = 206,
            .body = whole.substr(from),
            .headers = {
                {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(whole.size() - 1) +
                                      "/" + std::to_string(whole.size())},
                {"ETag", etag}}};
}

size_t files_in(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

}  // namespace

// A resumable download broken at several points keeps its part; the next attempt asks for the
// rest with Range and If-Range and appends only a 206 that continues the part exactly. Whatever
// else the server does (ignores the range, answers from the wrong offset, serves a changed
// file, gave a weak ETag, answers 416), the file ends whole, verified by its hash, and nothing is
// appended to the part that does not belong there.
TEST_P(Http, ABrokenDownloadResumesOnlyWhereThePartEnds) {
    testkit::TempDir dir("http-resume");
    const std::string v1 = binary_body(300'000);
    std::string v2 = v1;
    // Same length as v1, but byte 7 differs. With a cut at 150,000 the kept part holds the old
    // byte, and joining it to the rest of v2 would give a file of the right size with the wrong
    // content.
    v2[7] = static_cast<char>(v2[7] ^ 1);
    // How the server treats the second attempt when it asks for a range; a request without one
    // gets the whole file in each case.
    enum class Server { Honours, Ignores, WrongOffset, ChangedHonest, ChangedSends206, Answers416 };
    struct Case {
        const char* name;
        Server server;
        const char* first_etag;
        bool kept;  // the first attempt kept its part
        std::string final_body;
        size_t requests;  // both attempts together
        bool resumed;     // the second attempt continued the part
    };
    // Two requests are one for each attempt. A third appears where a 206 or 416 cannot be used and
    // the client has to ask again for the whole; a 200 brings the whole already. The weak ETag
    // leaves no part, so its second attempt is a plain download.
    const Case cases[] = {
        {"honours the range", Server::Honours, "\"v1\"", true, v1, 2, true},
        {"ignores the range (200)", Server::Ignores, "\"v1\"", true, v1, 2, false},
        {"206 from the wrong offset", Server::WrongOffset, "\"v1\"", true, v1, 3, false},
        {"changed file, If-Range honoured", Server::ChangedHonest, "\"v1\"", true, v2, 2, false},
        {"changed file, 206 with the new ETag", Server::ChangedSends206, "\"v1\"", true, v2, 3, false},
        {"weak ETag", Server::Honours, "W/\"v1\"", false, v1, 2, false},
        {"416", Server::Answers416, "\"v1\"", true, v1, 3, false},
    };
    // One byte kept, half the file kept, and one byte missing. With the cut at 1, the first byte
    // of v1 followed by the rest of v2 is exactly v2, so there the hash could not tell, and the
    // count of requests shows whether the new ETag was noticed.
    for (size_t cut : {size_t{1}, size_t{150'000}, size_t{299'999}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            const fs::path target = dir.path() / "file.bin";
            // Clears any part or record of the case before, which the next first attempt might
            // otherwise continue.
            fs::remove_all(dir.path());
            fs::create_directories(dir.path());
            // Makes the count checked at the end cover the two attempts of this case alone.
            server.clear_requests();
            server.answer("/f", testkit::Answer{.body = v1,
                                                .headers = {{"ETag", c.first_etag}},
                                                .fault = testkit::fault("truncate:" + std::to_string(cut))});
            HttpOptions options = impatient();
            options.to_file = target;
            options.resumable_as = "file";
            HttpResponse first = fetch(GetParam(), server.url("/f"), options);
            ASSERT_FALSE(first.ok());
            EXPECT_EQ(first.kept, c.kept ? cut : 0u);
            const std::string& now =
                c.server == Server::ChangedHonest || c.server == Server::ChangedSends206 ? v2 : v1;
            // Takes `now` by value and the rest by reference, which holds because the requests of
            // the second attempt end within this pass of the loop.
            server.answer("/f", [&, now](const testkit::Request& r) -> testkit::Answer {
                const std::string etag = now == v1 ? "\"v1\"" : "\"v2\"";
                testkit::Answer whole{.body = now, .headers = {{"ETag", etag}}};
                if (r.header("Range").empty()) {
                    return whole;
                }
                // A range counts bytes of the body as encoded, so a compressed answer would not
                // continue a part that was stored plain.
                EXPECT_EQ(r.header("Accept-Encoding"), "identity");
                // The tag belongs to the kept part and not to what the server holds now, which
                // lets a server with a changed file send the whole instead.
                EXPECT_EQ(r.header("If-Range"), "\"v1\"");
                switch (c.server) {
                    case Server::Honours:
                        return rest_of(now, cut, etag);
                    case Server::WrongOffset:
                        // Starts one byte too early, so appending it would repeat the last byte of
                        // the part.
                        return rest_of(now, cut - 1, etag);
                    case Server::ChangedSends206:
                        return rest_of(now, cut, etag);
                    case Server::Answers416:
                        return {.status = 416, .headers = {{"Content-Range", "bytes */300000"}}};
                    case Server::Ignores:
                    case Server::ChangedHonest:
                        return whole;
                }
                // Each enumerator has returned above; this covers the other values an enum can
                // hold, so that no path leaves the lambda without a result.
                return whole;
            });
            // Listed only for the second attempt, and for the file the server holds by then, so a
            // mixture of v1 and v2 cannot pass.
            options.expected = HttpOptions::Expected{c.final_body.size(), sha256_of(c.final_body)};
            HttpResponse second = fetch(GetParam(), server.url("/f"), options);
            ASSERT_TRUE(second.ok()) << second.error;
            EXPECT_EQ(second.resumed_from, c.resumed ? cut : 0u);
            auto on_disk = engine::read_file(target);
            ASSERT_TRUE(on_disk);
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies of 300,000
            // bytes on a failure.
            EXPECT_TRUE(std::string(on_disk->begin(), on_disk->end()) == c.final_body);
            EXPECT_EQ(server.requests().size(), c.requests);
            EXPECT_EQ(files_in(dir.path()), 1u) << "a part or its record was left behind";
        }
    }
}

// A first answer that told no length (a chunked body) broken midway keeps its part as well: the
// next attempt asks for the rest, and the 206's Content-Range tells the whole size, which must be
// the listed one when a size is listed. A range past the whole, or another whole, starts over.
TEST_P(Http, ABrokenChunkedDownloadResumesWithTheSizeTheRangeGives) {
    testkit::TempDir dir("http-resume-chunked");
    const std::string body = binary_body(300'000);
    struct Case {
        const char* name;
        bool listed;        // the second attempt knows the size and hash
        std::string range;  // the 206's Content-Range ("" for the exact rest)
        bool resumed;
        size_t requests;
    };
    // The listed size is 300,000, so a total of 300,001 speaks of another file: that range is not
    // appended, and a third request fetches the whole.
    const Case cases[] = {
        {"the exact rest, size listed", true, "", true, 2},
        {"the exact rest, no size listed", false, "", true, 2},
        {"another whole than listed", true, "bytes 120000-299999/300001", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t cut = 120'000;
        const fs::path target = dir.path() / "file.bin";
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        server.clear_requests();
        server.answer("/f", testkit::Answer{.body = body,
                                            .headers = {{"ETag", "\"v1\""}},
                                            .fault = testkit::fault("drop:" + std::to_string(cut))});
        HttpOptions options = impatient();
        options.to_file = target;
        options.resumable_as = "file";
        HttpResponse first = fetch(GetParam(), server.url("/f"), options);
        ASSERT_FALSE(first.ok());
        // Stops the case here if the part has another length, because the range the server checks
        // for below is worked out from `cut`.
        ASSERT_EQ(first.kept, cut);
        server.answer("/f", [&](const testkit::Request& r) -> testkit::Answer {
            if (r.header("Range").empty()) {
                return testkit::Answer{.body = body, .headers = {{"ETag", "\"v1\""}}};
            }
            // Open-ended, "bytes=120000-", as the first answer gave no length from which an end
            // could be taken.
            EXPECT_EQ(r.header("Range"), "bytes=" + std::to_string(cut) + "-");
            testkit::Answer rest = rest_of(body, cut, "\"v1\"");
            if (!c.range.empty()) {
                // Only Content-Range is replaced. The body and the ETag stay right, so the wrong
                // total is the one reason to refuse the answer.
                for (auto& [name, value] : rest.headers) {
                    value = name == "Content-Range" ? c.range : value;
                }
            }
            return rest;
        });
        // Without a listed size and hash, the range's own total is what tells the client how long
        // the whole file is.
        if (c.listed) {
            options.expected = HttpOptions::Expected{body.size(), sha256_of(body)};
        }
        HttpResponse second = fetch(GetParam(), server.url("/f"), options);
        ASSERT_TRUE(second.ok()) << second.error;
        EXPECT_EQ(second.resumed_from, c.resumed ? cut : 0u);
        auto on_disk = engine::read_file(target);
        ASSERT_TRUE(on_disk);
        EXPECT_TRUE(std::string(on_disk->begin(), on_disk->end()) == body);
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(files_in(dir.path()), 1u) << "a part or its record was left behind";
    }
}
