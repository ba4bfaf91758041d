/*
 * Draws screens without a window and checks the current frame against a stored picture. The frame
 * is saved as a PNG and decoded again, so the comparison works on pixels read back from a file.
 * Failures come back as text, and an empty string means success.
 */
#include "testing/golden.h"

#include <cstdlib>

#include "build_info.h"
#include "engine/engine.h"
#include "engine/image.h"
#include "engine/sdl/backends.h"
#include "engine/sdl/picture_codec.h"
#include "testing/image_compare.h"
#include "testing/temp_dir.h"

namespace testkit {
namespace fs = std::filesystem;

std::unique_ptr<engine::Backend> offscreen_backend() {
    engine::sdl::Options o;
    o.sound = false;
    return engine::sdl::make_offscreen_backend(o);
}

std::string check_frame(engine::Engine& engine, const fs::path& golden) {
    TempDir tmp{"golden"};
    const fs::path shot = tmp.path() / "frame.png";
    // The frame as it looks once its pictures are decoded, not with their placeholders.
    if (engine.images().decoding() > 0) {
        engine.images().finish_decoding();
        // The step draws the frame again, now with the finished pictures; the screenshot must come
        // after it.
        engine.step();
    }
    if (auto taken = engine.backend().screenshot(shot.string()); !taken) {
        return taken.error();
    }
    auto frame = engine::decode_image(shot);
    if (!frame) {
        return "the screenshot does not decode";
    }
    // Only the exact value "1" rewrites the picture, and then nothing is compared.
    if (const char* update = std::getenv("KAVUNI_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        fs::create_directories(golden.parent_path());
        auto written = engine::encode_png(*frame, golden);
        return written ? "" : "cannot write " + golden.string() + ": " + written.error();
    }
    return check_against(*frame, golden);
}

}  // namespace testkit
