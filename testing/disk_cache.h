#pragma once
// Made-once test inputs kept in the build tree. ctest runs every test in a process of its own,
// so a fixture that builds something costly (a book's target databases) would build it again
// for each test; instead it asks for a folder under a key that names everything the folder is
// made from, and the first process of the build makes it for all the others.
//
// The key is the caller's: a Digest of every input (picture bytes, names, sizes) and of
// program_identity(), which changes whenever the test program is linked again, so files made
// by older code are never read as if new code had made them. Main thread of a test process;
// several processes may ask for the same folder at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace testkit {

// A 64-bit FNV-1a digest of the parts added, each ended by its length so that "ab"+"c" and
// "a"+"bc" differ. Not for security: a name for a set of inputs.
class Digest {
public:
    Digest& add(std::string_view bytes);
    Digest& add(const void* bytes, std::size_t size);
    Digest& add(double number);
    std::string hex() const;

private:
    std::uint64_t m_hash = 14695981039346656037ull;
};

// The running program's path, size and modification time: a part of a key that changes with
// each new link of the program.
std::string program_identity();

// The folder NAME/KEY below the build tree's test cache. When it is not there yet, `make` fills
// an empty folder of this process's own, which is then renamed into place whole: a reader never
// sees half of it, and when two processes make it at once one wins and the other's is dropped.
// Other keys of NAME are removed when a new one is placed, so the cache holds one version.
// Callers only read the folder; a test that changes what it holds copies it out first.
// Throws whatever `make` throws, leaving nothing behind.
std::filesystem::path cached_folder(const std::string& name, const std::string& key,
                                    const std::function<void(const std::filesystem::path&)>& make);

}  // namespace testkit
