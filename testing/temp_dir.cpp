/*
 * Makes a folder whose name joins label, process id and a counter, and deletes it on destruction.
 */
#include "testing/temp_dir.h"

#include <unistd.h>

#include <atomic>

namespace testkit {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& label) {
    static std::atomic<int> counter{0};
    std::string name = label;
    // A slash in a test's name would otherwise nest folders.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    m_path = fs::temp_directory_path() /
             ("kavuni-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

TempDir::~TempDir() {
    // Takes the error quietly, as a destructor must not throw.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

}  // namespace testkit
