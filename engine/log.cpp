#include "engine/log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

namespace engine::log {
namespace {

struct Sink {
    std::mutex mutex;
    std::ofstream file;
    bool to_stderr = true;
    Level terminal = Level::Warning;
    std::vector<Capture*> captures;
};

// Never destroyed, like the job count (engine/worker.cpp): a job that outlives the end grace
// still logs while the process exits, and a line written after the sink's destructor had run
// would write into a closed file through a destroyed mutex. The file is flushed per line, so
// leaking it loses nothing.
Sink& sink() {
    static Sink* s = new Sink;
    return *s;
}

}  // namespace

void write(std::string_view line) {
    write(Level::Debug, line);
}

void warn(std::string_view line) {
    write(Level::Warning, line);
}

void error(std::string_view line) {
    write(Level::Error, line);
}

void write(Level level, std::string_view line) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.to_stderr && level >= s.terminal) {
        std::cerr << line << '\n';
    }
    if (s.file.is_open()) {
        s.file << line << '\n';
        s.file.flush();
    }
    for (Capture* c : s.captures) {
        c->m_lines.emplace_back(line);
    }
}

void open_file(const std::filesystem::path& path) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.file.is_open()) {
        s.file.close();
    }
    s.file.open(path, std::ios::app);
    if (!s.file) {
        std::cerr << "cannot open log file " << path << '\n';
    }
}

void close_file() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.file.close();
}

void set_stderr(bool on) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.to_stderr = on;
}

void set_terminal_level(Level lowest) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.terminal = lowest;
}

Capture::Capture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(this);
}

Capture::~Capture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    std::erase(s.captures, this);
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(sink().mutex);
    return m_lines;
}

bool Capture::contains(std::string_view text) const {
    return count(text) > 0;
}

size_t Capture::count(std::string_view text) const {
    std::lock_guard lock(sink().mutex);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

void Capture::clear() {
    std::lock_guard lock(sink().mutex);
    m_lines.clear();
}

}  // namespace engine::log
