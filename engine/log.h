#pragma once
// The debug log: the app's one error channel besides its message panel. One sink for the
// process; lines go to stderr and, once a data folder is known, to "kavuni.log" in it.
// Safe to call from any thread (the AR worker logs too); lines are never interleaved.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine::log {

void write(std::string_view line);

// Appends to `path` from now on; the folder must exist. A file that cannot be opened is
// reported on stderr and the log goes on without it.
void open_file(const std::filesystem::path& path);
void close_file();
void set_stderr(bool on);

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
    friend void write(std::string_view);
    std::vector<std::string> m_lines;
};

}  // namespace engine::log
