#pragma once
// The debug log: the app's one error channel besides its message panel. One sink for the
// process; every line goes, once a data folder is known, to "kavuni.log" in it, and to stderr
// when its level is at least the terminal's (warnings and errors by default, so that a
// terminal stays readable; everything with --verbose). The file and captures get every level.
// Safe to call from any thread (the AR worker logs too); lines are never interleaved.
//
// In kavuni.log each line starts with its time, UTC to the millisecond, and, when another
// thread than the main one wrote it, that thread: "2027-01-05T09:30:00.250Z [thread 2] text".
// The terminal and captures get the text alone. A web address's user name and password
// ("http://user:secret@host") never reach any reader: they are written "***".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine::log {

// What a line tells: the app's progress (Debug), something the user may want to know that the
// app works around (Warning: a damaged file set aside, a server that did not answer), or a
// fault (Error: an exception caught at a flow's edge, a file that cannot be written).
enum class Level { Debug, Warning, Error };

void write(std::string_view line);  // at Debug
void warn(std::string_view line);
void error(std::string_view line);
void write(Level level, std::string_view line);

// Appends to `path` from now on; the folder must exist. A file that cannot be opened is
// reported on stderr and the log goes on without it.
void open_file(const std::filesystem::path& path);
void close_file();
void set_stderr(bool on);
// The lowest level that stderr shows; Warning unless the user asks for everything.
void set_terminal_level(Level lowest);

// The line with every address's user information (what lies before "@" in its host part)
// written "***".
std::string mask_credentials(std::string_view line);
// What kavuni.log puts before a line written now on this thread.
std::string file_prefix();

// Collects every line written while it lives (nested captures each see every line).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;  // some line contains `text`
    size_t count(std::string_view text) const;   // lines that contain `text`
    void clear();

private:
    friend void write(Level, std::string_view);
    std::vector<std::string> m_lines;
};

}  // namespace engine::log
