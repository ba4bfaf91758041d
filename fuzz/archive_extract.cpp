// Fuzz target: unpacking arbitrary bytes as an archive. Whatever the bytes, the unpacking
// must not crash or raise, and nothing may appear outside the output folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "app/store/DataService.h"
#include "engine/log.h"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
    fs::path root = fs::temp_directory_path() / ("kavuni-fuzz-archive-" + std::to_string(::getpid()));
    fs::path out = root / "out";
    Sandbox() {
        fs::remove_all(root);
        fs::create_directories(root);
        engine::log::set_stderr(false);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static Sandbox sandbox;
    std::error_code ec;
    fs::remove_all(sandbox.out, ec);
    (void)DataService::ExtractBytesZipFile(std::span(data, size), sandbox.out.string() + "/");
    for (const auto& entry : fs::directory_iterator(sandbox.root)) {
        if (entry.path() != sandbox.out) {
            std::fprintf(stderr, "archive wrote outside its folder: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    return 0;
}
