// The development content server against hostile clients and trees, over real sockets on
// 127.0.0.1: what it serves, how it answers ranges, and that idle, dripping and vanished
// clients do not keep it from answering the others.
#include "tools/content/content_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "engine/http.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tools/content/catalogue_rewrite.h"
#include "tools/content/http_core.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A connected socket to the server, closed with the object: from 127.0.0.1, or from another
// address of the loopback network to stand for another client, with a receive buffer as small
// as the kernel allows for one that reads slowly.
enum class Buffer { Usual, Small };
struct Socket {
    int fd = -1;
    explicit Socket(int port, const char* from = nullptr, Buffer buffer = Buffer::Usual) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (buffer == Buffer::Small) {
            int small = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (from) {
            sockaddr_in own{};
            own.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &own.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
                ::close(fd);
                fd = -1;
                return;
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool send(const std::string& bytes) const {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until the server closes, `enough` holds, or 10 s pass.
    std::string read(const std::function<bool(const std::string&)>& enough = nullptr) const {
        std::string got;
        auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until && !(enough && enough(got))) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    }
};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

Reply parse_reply(const std::string& raw) {
    Reply r;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.size() < 12) {
        return r;
    }
    r.status = std::stoi(raw.substr(9, 3));
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// One GET on a fresh connection that the server is asked to close after its answer.
Reply get(int port, const std::string& target, const std::string& more_headers = "") {
    Socket s(port);
    s.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + more_headers + "\r\n");
    return parse_reply(s.read());
}

class ContentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = std::string(1000, '\0');
        for (size_t i = 0; i < m_file.size(); ++i) {
            m_file[i] = static_cast<char>('a' + i % 26);
        }
        write_text(root() / "files/1/a.bin", m_file);
        write_text(root() / "KavuniMediaPlayer/catalogue.json", "{\"books\": []}");
        write_text(m_outside.path() / "secret.txt", "secret");
        m_server.start();
    }
    fs::path root() const { return m_root.path(); }

    testkit::TempDir m_root{"content-root"};
    testkit::TempDir m_outside{"content-outside"};
    std::string m_file;
    content::ContentServer m_server{m_root.path()};
};

TEST_F(ContentServerTest, ServesOnlyRegularFilesInsideTheRoot) {
    fs::create_symlink(m_outside.path() / "secret.txt", root() / "files/1/secret.txt");
    fs::create_directory_symlink(m_outside.path(), root() / "files/out");
    fs::create_symlink(root() / "files/1/a.bin", root() / "files/1/inside.bin");
    fs::create_directories(root() / "files/1/folder");
    ASSERT_EQ(::mkfifo((root() / "files/1/fifo").c_str(), 0644), 0);
    fs::create_directories(root() / "KavuniMediaPlayer/book");
    fs::create_symlink(m_outside.path() / "secret.txt", root() / "KavuniMediaPlayer/book/7.json");
    const std::pair<const char*, int> cases[] = {
        {"/files/1/a.bin", 200},
        {"/files/1/inside.bin", 200},    // a link that stays inside the root
        {"/files/1/secret.txt", 404},    // a link to a file outside
        {"/files/out/secret.txt", 404},  // through a linked folder
        {"/files/1/folder", 404},
        {"/files/1/fifo", 404},  // refused without waiting for a writer
        {"/KavuniMediaPlayer/api.php?book=7", 404},
        {"/files/%2e%2e/%2e%2e/etc/passwd", 404},
        {"/files/1/a.bin%00.png", 404},
    };
    for (const auto& [target, status] : cases) {
        Reply r = get(m_server.port(), target);
        EXPECT_EQ(r.status, status) << target;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
    }
}

TEST_F(ContentServerTest, OneRangeIsAnsweredWith206AndOthersWhole) {
    std::string thousand = "bytes=0-0";
    for (int i = 0; i < 999; ++i) {
        thousand += ",0-999";
    }
    struct Case {
        std::string range;
        int status;
        std::string content_range;  // "" for none
        size_t first, count;        // of the file, in the body
    };
    const Case cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=500-100000", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        {"bytes=9-2", 200, "", 0, 1000},
        {"bytes=x-y", 200, "", 0, 1000},
        {"lines=0-9", 200, "", 0, 1000},
        {"bytes=99999999999999999999999-", 200, "", 0, 1000},
        {thousand, 200, "", 0, 1000},  // many ranges cost no more than the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        Reply r = get(m_server.port(), "/files/1/a.bin", "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.count("content-range") ? r.headers["content-range"] : "", c.content_range);
        EXPECT_EQ(r.body, m_file.substr(c.first, c.count));
        EXPECT_EQ(r.headers["content-length"], std::to_string(c.count));
    }
}

// Past the connection bound the idle and the half-sent requests make room, so a client that
// sends its request whole is answered however many of them hang around.
TEST_F(ContentServerTest, IdleAndDrippingClientsDoNotKeepOthersOut) {
    std::vector<std::unique_ptr<Socket>> idle, dripping;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<Socket>(m_server.port()));
    }
    for (int i = 0; i < 100; ++i) {
        dripping.push_back(std::make_unique<Socket>(m_server.port()));
        dripping.back()->send("GET /files/1/a.bin HTTP/1.1\r\nX-Slow: ");
    }
    for (int i = 0; i < 5; ++i) {
        Reply r = get(m_server.port(), "/files/1/a.bin");
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, m_file) << i;
    }
    // A connection that sends its request at last is answered, on a kept-alive connection too.
    Socket s(m_server.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.send("GET /files/1/a.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
        Reply r = parse_reply(s.read(
            [&](const std::string& got) { return got.size() >= m_file.size() && got.ends_with(m_file); }));
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, m_file) << i;
    }
}

// A stalled answer ends when its client hangs up, so clients that give up on stalls do not
// use up the connections.
TEST_F(ContentServerTest, StalledAnswersEndWhenTheirClientHangsUp) {
    auto f = content::parse_fault("/files/1/a.bin=stall:10");
    ASSERT_TRUE(f) << f.error();
    m_server.set_faults({*f});
    for (int i = 0; i < 100; ++i) {
        Socket s(m_server.port());
        s.send("GET /files/1/a.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        Reply r = parse_reply(
            s.read([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }));
        ASSERT_EQ(r.status, 200) << i;
    }
    m_server.set_faults({});
    // The hang-ups are seen a moment later: ask until answered, with a deadline.
    Reply r;
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until && r.status != 200;) {
        r = get(m_server.port(), "/files/1/a.bin");
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, m_file);
}

// When every connection is busy answering there is none to close for room: the newcomer is
// told so at once instead of waiting, and is answered again once the others are done.
TEST_F(ContentServerTest, ANewcomerWhileEveryConnectionIsAnsweringGetsA503) {
    auto f = content::parse_fault("/files/1/a.bin=delay:600000");
    ASSERT_TRUE(f) << f.error();
    m_server.set_faults({*f});
    {
        // From four other clients, since one may hold only a quarter of the connections.
        const char* clients[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
        std::vector<std::unique_ptr<Socket>> busy;
        for (int i = 0; i < 64; ++i) {
            busy.push_back(std::make_unique<Socket>(m_server.port(), clients[i % 4]));
            busy.back()->send("GET /files/1/a.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        for (auto until = Clock::now() + std::chrono::seconds(20);
             Clock::now() < until && m_server.request_count("/files/1/a.bin") < 64;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(m_server.request_count("/files/1/a.bin"), 64u);
        Reply r = get(m_server.port(), "/");
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, "busy\n");
    }  // the busy clients hang up, which ends their answers
    m_server.set_faults({});
    Reply r;
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until && r.status != 200;) {
        r = get(m_server.port(), "/files/1/a.bin");
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, m_file);
}

// Requests that a proxy in front, or a person reading the log, could take for something else:
// refused or answered plainly, each logged as one line of its own.
TEST_F(ContentServerTest, MalformedRequestsAreRefusedWithAStatusAndLoggedAsOneLine) {
    std::mutex mutex;
    std::vector<std::string> lines;
    m_server.set_request_log([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    const std::string smuggled = "GET /files/1/a.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string logged;  // the whole log of the request; "" when it is not logged
    };
    const Case cases[] = {
        {"space before the colon", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\nXXXXX" + smuggled,
         400, ""},
        {"tab before the colon",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding\t: chunked\r\n\r\n0\r\n\r\n" + smuggled, 400, ""},
        {"a request line too long", "GET /" + std::string(200'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
         ""},
        {"a head too long", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200'000, 'b') + "\r\n\r\n",
         431, ""},
        {"a bare line feed in the target",
         "GET /files/1/x\nGET /files/1/a.bin 200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400, ""},
        {"control characters in the target",
         "GET /files/1/\r\x1b[2J\x7f\xe2\x80\xae HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404,
         "GET /files/1/%0D%1B[2J%7F%E2%80%AE 404"},
        {"an absolute-form target",
         "GET http://elsewhere.example/files/1/a.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
         "GET /files/1/a.bin 200"},
        {"an absolute-form target with a query only",
         "GET HTTP://elsewhere.example?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
         "GET /?x=1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }
        Socket s(m_server.port());
        s.send(c.request);
        Reply r = parse_reply(s.read());
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200 && c.name.find("a.bin") != std::string::npos) {
            EXPECT_EQ(r.body, m_file);
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    }
    EXPECT_EQ(m_server.request_count("/files/1/a.bin"), 1u);  // only the absolute-form one
}

// The record of requests keeps the latest, within a bound, however long the targets are.
TEST_F(ContentServerTest, TheRecordOfRequestsStaysBounded) {
    const std::string long_path = "/files/1/" + std::string(60'000, 'x');
    for (int i = 0; i < 120; ++i) {
        Reply r = get(m_server.port(), long_path + std::to_string(i));
        ASSERT_EQ(r.status, 404) << i;
    }
    const auto kept = m_server.requests();
    size_t bytes = 0;
    for (const auto& k : kept) {
        bytes += k.size();
    }
    EXPECT_LE(bytes, 5u * 1024 * 1024);
    EXPECT_LT(kept.size(), 120u);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), long_path + "119");
}

TEST(CatalogueRewrite, EveryPublishedAddressBecomesTheServersOwn) {
    const std::string from = "http://pub:8765", to = "http://127.0.0.1:40000";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"no address", "no address"},
        {from, to},
        {from + from, to + to},
        {"[\"" + from + "/a\", \"" + from + "/b\"]", "[\"" + to + "/a\", \"" + to + "/b\"]"},
        {"http://pub:876", "http://pub:876"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(content::rewrite_addresses(text, from, to), expected) << text;
        EXPECT_EQ(content::rewrite_addresses(expected, to, from), text) << text;  // a shorter own address
    }
    EXPECT_EQ(content::rewrite_addresses(from, "", to), from);
}

// Slow readers from one address, each holding an answer of a large file that it does not read,
// hold that address's share of the connections and no more: the others are answered.
TEST_F(ContentServerTest, SlowReadersFromOneClientLeaveRoomForOthers) {
    write_text(root() / "files/1/big.bin", std::string(8 << 20, 'b'));
    std::vector<std::unique_ptr<Socket>> slow;
    int refused = 0;
    for (int i = 0; i < 70; ++i) {
        slow.push_back(std::make_unique<Socket>(m_server.port(), "127.0.0.2", Buffer::Small));
        ASSERT_GE(slow.back()->fd, 0);
        slow.back()->send("GET /files/1/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        refused += parse_reply(slow.back()->read([](const std::string& got) {
                       return got.find("\r\n\r\n") != std::string::npos;
                   })).status == 503;
    }
    EXPECT_EQ(m_server.request_count("/files/1/big.bin"), 16u);
    EXPECT_EQ(refused, 70 - 16);
    for (const char* other : {"127.0.0.1", "127.0.0.3"}) {
        Socket s(m_server.port(), other);
        s.send("GET /files/1/a.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        Reply r = parse_reply(s.read());
        EXPECT_EQ(r.status, 200) << other;
        EXPECT_EQ(r.body, m_file) << other;
    }
}

// The core drops a client that takes an answer slower than its bound, judged on the time spent
// waiting on the client: an answer that is slow by its own design (a drip) is sent whole.
TEST(HttpCore, AClientTakingAnAnswerTooSlowlyIsDroppedAndASlowAnswerIsNot) {
    const std::string big(8 << 20, 'b');
    http_core::Server server(
        [&](const http_core::Request& r, const http_core::Exchange&) -> std::optional<http_core::Reply> {
            http_core::Reply reply;
            reply.body = http_core::Body(r.target == "/drip" ? std::string(3000, 'd') : big);
            reply.drip = std::chrono::milliseconds(r.target == "/drip" ? 1 : 0);
            return reply;
        },
        http_core::Limits{.min_send_rate = 64 << 10, .rate_window = std::chrono::seconds(1)});
    const int port = server.start("127.0.0.1", 0);
    // A slow reader reads a byte at a time for its first seconds, two windows and more, then
    // takes what is left at once: all of it unless it was dropped.
    struct Case {
        const char* target;
        Buffer buffer;
        std::chrono::seconds slow_for;
        size_t whole;
        bool dropped;
    };
    const Case cases[] = {
        {"/big", Buffer::Usual, std::chrono::seconds(0), big.size(), false},
        {"/big", Buffer::Small, std::chrono::seconds(4), big.size(), true},
        {"/drip", Buffer::Usual, std::chrono::seconds(0), 3000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + std::string(c.dropped ? " dropped" : " whole"));
        Socket s(port, nullptr, c.buffer);
        s.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::string got;
        const auto slow_until = Clock::now() + c.slow_for;
        for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            const bool slow = Clock::now() < slow_until;
            pollfd p{s.fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char chunk[65536];
            ssize_t n = ::recv(s.fd, chunk, slow ? 1 : sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<size_t>(n));
            if (slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        const Reply r = parse_reply(got);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.size() < c.whole, c.dropped) << r.body.size();
    }
}

TEST(Faults, SpecsParseStrictly) {
    testkit::TempDir dir("faults");
    write_text(dir.path() / "page.html", "<html></html>");
    write_text(dir.path() / "empty.html", "");
    const std::string page = (dir.path() / "page.html").string();
    const std::pair<std::string, bool> cases[] = {
        {"/x=status:503", true},
        {"/x=status:99", false},
        {"/x=status:600", false},
        {"/x=status:+200", false},
        {"/x=status: 200", false},
        {"/x=delay:0", true},
        {"/x=delay:600000", true},
        {"/x=delay:600001", false},
        {"/x=delay:99999999999999999999", false},  // overflows a long
        {"/x=delay:-1", false},
        {"/x=delay:12ms", false},
        {"/x=stall:100", true},
        {"/x=drop:0", true},
        {"/x=truncate:5000", true},
        {"/x=truncate:", false},
        {"/x=body:" + page, true},
        {"/x=body:" + (dir.path() / "empty.html").string(), true},  // an empty page is a page
        {"/x=body:", false},
        {"/x=body:" + (dir.path() / "missing.html").string(), false},
        {"/x=body:" + dir.path().string(), false},  // a folder
        {"/x=nonsense:1", false},
        {"/x=status", false},
        {"=status:500", false},
        {"nonsense", false},
    };
    for (const auto& [text, ok] : cases) {
        auto f = content::parse_fault(text);
        EXPECT_EQ(f.ok(), ok) << text << ": " << f.error();
        EXPECT_EQ(f.error().empty(), ok) << text;
    }
}

// One vocabulary: each fault spec shapes the answer of the content server and of the tests' own
// server alike, as the app's client sees it.
TEST_F(ContentServerTest, FaultsMeanTheSameOnBothTestServers) {
    write_text(root() / "page.html", "<html>busy</html>");
    testkit::HttpServer other;
    const std::string specs[] = {
        "status:503", "delay:50",    "stall:10",      "stall:0",
        "drop:10",    "truncate:10", "truncate:5000", "body:" + (root() / "page.html").string()};
    engine::HttpOptions impatient;
    impatient.low_speed_time = std::chrono::seconds(1);
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec);
        auto f = content::parse_fault("/files/1/a.bin=" + spec);
        ASSERT_TRUE(f) << f.error();
        m_server.set_faults({*f});
        other.answer("/files/1/a.bin", testkit::Answer{.body = m_file, .fault = testkit::fault(spec)});
        auto here = engine::http_get_blocking(m_server.url() + "/files/1/a.bin", impatient);
        auto there = engine::http_get_blocking(other.url("/files/1/a.bin"), impatient);
        EXPECT_EQ(here.ok(), there.ok()) << here.error << " / " << there.error;
        EXPECT_EQ(here.complete, there.complete);
        EXPECT_EQ(here.status, there.status);
        EXPECT_EQ(here.text(), there.text());
    }
}

}  // namespace
