// The log's two readers: kavuni.log keeps every line, the terminal only what its level lets
// through, so that a run prints its warnings and errors and nothing else unless asked.
#include "engine/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using engine::log::Level;

// Points std::cerr at a string while it lives.
class StderrCapture {
public:
    StderrCapture() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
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
        const std::string line = "line " + std::to_string(++n);
        std::string terminal;
        {
            StderrCapture err;
            engine::log::set_terminal_level(c.terminal);
            engine::log::write(c.line, line);
            terminal = err.text();
        }
        EXPECT_EQ(terminal, c.shown ? line + "\n" : "") << line;
        EXPECT_NE(read_all(file).find(line + "\n"), std::string::npos) << line;
    }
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
    EXPECT_EQ(read_all(file), "first line\nlast line, written during exit\n");
}
