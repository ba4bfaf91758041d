#include "engine/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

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

// Static initialisation runs on the main thread, before anything can log.
const std::thread::id kMainThread = std::this_thread::get_id();

// The threads that logged, numbered from 1 in the order they first did: a number reads
// better than an id of fifteen digits, and it names the same thread for the whole run.
int thread_number() {
    static std::atomic<int> next{1};
    thread_local int number = next.fetch_add(1);
    return number;
}

// Where an address's host part ends: at its path, query or fragment, or where the text
// around it resumes.
bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '\n' || c == '\r';
}

}  // namespace

std::string mask_credentials(std::string_view line) {
    std::string out;
    size_t from = 0;
    for (size_t at = line.find("://"); at != std::string_view::npos; at = line.find("://", from)) {
        const size_t start = at + 3;
        size_t end = start;
        while (end < line.size() && !ends_authority(line[end])) {
            ++end;
        }
        const size_t user_end = line.substr(start, end - start).rfind('@');
        out.append(line.substr(from, start - from));
        if (user_end != std::string_view::npos && user_end > 0) {
            out.append("***");
            out.append(line.substr(start + user_end, end - start - user_end));
        } else {
            out.append(line.substr(start, end - start));
        }
        from = end;
    }
    out.append(line.substr(from));
    return out;
}

std::string file_prefix() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ ", static_cast<int>(millis));
    std::string prefix = text;
    if (std::this_thread::get_id() != kMainThread) {
        prefix += "[thread " + std::to_string(thread_number()) + "] ";
    }
    return prefix;
}

void write(std::string_view line) {
    write(Level::Debug, line);
}

void warn(std::string_view line) {
    write(Level::Warning, line);
}

void error(std::string_view line) {
    write(Level::Error, line);
}

void write(Level level, std::string_view raw) {
    const std::string line =
        raw.find("://") == std::string_view::npos ? std::string(raw) : mask_credentials(raw);
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    const std::string prefix = file_prefix();  // under the lock: the file's times never go back
    if (s.to_stderr && level >= s.terminal) {
        std::cerr << line << '\n';
    }
    if (s.file.is_open()) {
        s.file << prefix << line << '\n';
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
        // An ofstream that is still open refuses a second open.
        s.file.close();
    }
    s.file.open(path, std::ios::app);
    if (!s.file) {
        // Goes to std::cerr directly, because error() would lock the mutex that is already held
        // here.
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
    // Under the lock, so no write() can still be using this pointer when the lines are destroyed.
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
