#pragma once
// A fresh folder below the system's temporary folder, removed with the object. Its name tells
// which test made it, so a folder left by a crashed run is easy to place.
#include <filesystem>
#include <string>

namespace testkit {

class TempDir {
public:
    explicit TempDir(const std::string& label = "kavuni");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace testkit
