// Runs a fuzz target without libFuzzer: every file of the corpus folders given on the command
// line, and for each file a fixed set of damaged variants (cut short, single bytes flipped),
// so that a build without libFuzzer still exercises the target's edge cases under ctest.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace {

void run(const std::vector<std::uint8_t>& input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

size_t replay(const std::vector<std::uint8_t>& seed) {
    size_t runs = 0;
    run(seed);
    ++runs;
    for (size_t cut :
         {seed.size() / 2, seed.size() > 0 ? seed.size() - 1 : 0, std::min<size_t>(seed.size(), 30)}) {
        run(std::vector<std::uint8_t>(seed.begin(), seed.begin() + static_cast<long>(cut)));
        ++runs;
    }
    for (size_t i = 0; i < 32 && !seed.empty(); ++i) {
        std::vector<std::uint8_t> flipped = seed;
        flipped[(i * 2654435761u) % seed.size()] ^= static_cast<std::uint8_t>(1u << (i % 8));
        run(flipped);
        ++runs;
    }
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
                files.push_back(e.path());
            }
        } else {
            files.emplace_back(argv[i]);
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
            runs += replay(seed);
        }
    }
    if (runs == 0) {
        std::fprintf(stderr, "no corpus given\n");
        return 1;
    }
    std::printf("%zu inputs replayed\n", runs);
    return 0;
}
