// The log's two readers: kavuni.log keeps every line, the terminal only what its level lets
// through, so that a run prints its warnings and errors and nothing else unless asked.
#include "engine/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using engine::log::Level;

// Points std::cerr at a string while it lives.
class StderrCapture {
public:
    // Calling rdbuf with a buffer installs it and returns the previous one, which is kept for the
    // destructor. m_text is declared before m_old, so it already exists when this initializer uses
    // it.
    StderrCapture() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    // Runs before m_text is destroyed, so std::cerr is never left pointing at a dead buffer.
    ~StderrCapture() { std::cerr.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    // The empty braces are the end-of-stream iterator; a file that cannot be opened reads as an
    // empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether `line` starts with a time like "2027-01-05T09:30:00.250Z ": digits where the pattern
// has "9", the rest as it is.
bool starts_with_time(const std::string& line) {
    const std::string_view pattern = "9999-99-99T99:99:99.999Z ";
    if (line.size() < pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Each line of a log file split into its prefix (time, and thread when not the main one) and
// its text; a line without a well-formed prefix gives an empty prefix.
std::vector<std::pair<std::string, std::string>> file_lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string line; std::getline(in, line);) {
        if (!starts_with_time(line)) {
            out.emplace_back("", line);
            continue;
        }
        size_t text = std::string_view("2027-01-05T09:30:00.250Z ").size();
        if (line.compare(text, 8, "[thread ") == 0) {
            const size_t close = line.find("] ", text);
            const bool number = close != std::string::npos && close > text + 8 &&
                                line.find_first_not_of("0123456789", text + 8) == close;
            text = number ? close + 2 : text;
        }
        out.emplace_back(line.substr(0, text), line.substr(text));
    }
    return out;
}

std::vector<std::string> file_texts(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (auto& [prefix, text] : file_lines(p)) {
        out.push_back(prefix.empty() ? "(no prefix) " + text : text);
    }
    return out;
}

}  // namespace

TEST(Log, TheFileKeepsEveryLineAndTheTerminalOnlyThoseAtItsLevel) {
    struct Case {
        Level terminal;
        Level line;
        bool shown;
    };
    const Case cases[] = {
        {Level::Warning, Level::Debug, false}, {Level::Warning, Level::Warning, true},
        {Level::Warning, Level::Error, true},  {Level::Debug, Level::Debug, true},
        {Level::Error, Level::Warning, false}, {Level::Error, Level::Error, true},
    };
    testkit::TempDir tmp("log");
    const auto file = tmp.path() / "kavuni.log";
    engine::log::open_file(file);
    int n = 0;
    for (const auto& c : cases) {
        // Numbered from 1, so a match in the file cannot come from an earlier case.
        const std::string line = "line " + std::to_string(++n);
        std::string terminal;
        {
            StderrCapture err;
            engine::log::set_terminal_level(c.terminal);
            engine::log::write(c.line, line);
            terminal = err.text();
        }
        EXPECT_EQ(terminal, c.shown ? line + "\n" : "") << line;
        // The file is still open here, so a line must be readable as soon as write returns, not
        // just after close_file.
        EXPECT_NE(read_all(file).find(line + "\n"), std::string::npos) << line;
    }
    // The level outlives this test, and the next one expects warnings but not progress on the
    // terminal.
    engine::log::set_terminal_level(Level::Warning);
    engine::log::close_file();
}

TEST(Log, WarnAndErrorReachTheTerminalByDefaultAndCapturesSeeAllLevels) {
    engine::log::Capture capture;
    StderrCapture err;
    engine::log::write("progress");
    engine::log::warn("a warning");
    engine::log::error("a fault");
    EXPECT_EQ(err.text(), "a warning\na fault\n");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"progress", "a warning", "a fault"}));
}

// A job may still log while the process exits (the app ends after a grace, not after its last
// job); the sink outlives every static object, so such a line lands in the file.
TEST(Log, ALineWrittenAfterStaticDestructionStillReachesTheFile) {
    testkit::TempDir tmp("log-exit");
    const auto file = tmp.path() / "kavuni.log";
    ASSERT_EQ(testkit::run({KAVUNI_LOG_AT_EXIT, file.string()}), 0);
    EXPECT_EQ(file_texts(file), (std::vector<std::string>{"first line", "last line, written during exit"}));
}

TEST(Log, EveryLineOfTheFileHasItsTimeAndItsThreadWhenNotTheMainOne) {
    testkit::TempDir tmp("log-prefix");
    const auto file = tmp.path() / "kavuni.log";
    engine::log::set_stderr(false);
    engine::log::open_file(file);
    engine::log::write("from the main thread");
    std::thread([] { engine::log::warn("from a job"); }).join();
    engine::log::error("main again");
    engine::log::close_file();
    engine::log::set_stderr(true);
    const auto lines = file_lines(file);
    ASSERT_EQ(lines.size(), 3u);
    const std::string texts[] = {"from the main thread", "from a job", "main again"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].second, texts[i]);
        EXPECT_FALSE(lines[i].first.empty()) << texts[i];
        EXPECT_EQ(lines[i].first.find("[thread ") != std::string::npos, i == 1) << lines[i].first;
    }
    EXPECT_LE(lines[0].first.substr(0, 24), lines[2].first.substr(0, 24));  // in time order
}

TEST(Log, AnAddressesUserNameAndPasswordReachNoReader) {
    const std::pair<const char*, const char*> cases[] = {
        {"book server: http://ana:s3cret@books.example:8080/x",
         "book server: http://***@books.example:8080/x"},
        {"book server: https://token@books.example", "book server: https://***@books.example"},
        {"get \"http://a:b@h/p?q=x@y\" then http://c@d", "get \"http://***@h/p?q=x@y\" then http://***@d"},
        {"http://h/p@q and mail ana@example.org", "http://h/p@q and mail ana@example.org"},
        {"http://@h/", "http://@h/"},
        {"no address at all", "no address at all"},
    };
    for (const auto& [line, masked] : cases) {
        EXPECT_EQ(engine::log::mask_credentials(line), masked) << line;
    }
    testkit::TempDir tmp("log-secret");
    const auto file = tmp.path() / "kavuni.log";
    engine::log::Capture capture;
    StderrCapture err;
    engine::log::open_file(file);
    engine::log::warn("book server: http://ana:s3cret@books.example");
    engine::log::close_file();
    for (const std::string& seen : {read_all(file), err.text(), capture.lines().at(0)}) {
        EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
        EXPECT_NE(seen.find("http://***@books.example"), std::string::npos) << seen;
    }
}
