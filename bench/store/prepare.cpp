// What `kavuni --prepare` does, without the rest of the program: installs or refreshes a data
// folder from a package folder and exits. The install benchmark times it when build/kavuni
// is not there yet.
//   kavuni-bench-store-prepare [--prepare] --data-dir D --package-dir P
#include "app/store/prepare.h"

#include <cstdio>
#include <cstring>

#include "engine/log.h"
#include "engine/paths.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
            engine::paths().data_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--package-dir") == 0 && i + 1 < argc) {
            engine::paths().package_dir = argv[++i];
        }
    }
    if (engine::paths().data_dir.empty() || engine::paths().package_dir.empty()) {
        std::fprintf(stderr, "usage: %s [--prepare] --data-dir D --package-dir P\n", argv[0]);
        return 2;
    }
    engine::log::set_stderr(false);
    if (auto error = store::prepare_database()) {
        std::fprintf(stderr, "prepare failed: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
