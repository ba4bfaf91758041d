/*
 * Compares two RGBA pictures pixel by pixel and turns the result into a verdict a test can print.
 * The comparison yields a size flag, a count of pixels beyond the tolerance and the worst channel
 * distance. The check decodes the expected picture, weighs those numbers against its allowance and
 * writes pictures beside it when they fail.
 */
#include "testing/image_compare.h"

#include <algorithm>
#include <cstdlib>

#include "engine/sdl/picture_codec.h"

namespace testkit {

std::string ImageDifference::describe() const {
    if (!same_size) {
        return "sizes differ";
    }
    return std::to_string(differing) + " pixels differ (worst channel by " + std::to_string(worst) + ")";
}

ImageDifference compare_images(const engine::PixelImage& a, const engine::PixelImage& b, int tolerance) {
    ImageDifference d;
    // Buffer lengths are compared too, since the loop below indexes both buffers by the length of
    // the first.
    d.same_size = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size();
    if (!d.same_size) {
        return d;
    }
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        // A pixel counts once however many channels are off: at tolerance 24, distances of 3, 30,
        // 40 and 0 add 1 to the count and raise the worst to 40.
        int worst = 0;
        for (size_t c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        }
        d.worst = std::max(d.worst, worst);
        d.differing += worst > tolerance;
    }
    return d;
}

std::string check_against(const engine::PixelImage& actual, const std::filesystem::path& expected,
                          int tolerance, long allowed_pixels) {
    auto stem = expected.parent_path() / expected.stem();
    // The pictures written beside a failed comparison are for the reader; the message is the verdict.
    auto write_actual = [&] { (void)engine::encode_png(actual, stem.string() + ".actual.png"); };
    auto golden = engine::decode_image(expected);
    if (!golden) {
        write_actual();
        return "no expected picture " + expected.string() + "; the actual one is in " + stem.string() +
               ".actual.png";
    }
    ImageDifference d = compare_images(actual, *golden, tolerance);
    // With different sizes the count stays 0, so without the size test a frame of the wrong size
    // would pass.
    if (d.same_size && d.differing <= allowed_pixels) {
        return {};
    }
    write_actual();
    if (d.same_size) {
        engine::PixelImage diff = actual;
        for (size_t i = 0; i < diff.rgba.size(); i += 4) {
            int worst = 0;
            for (size_t c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(int(actual.rgba[i + c]) - int(golden->rgba[i + c])));
            }
            if (worst > tolerance) {
                diff.rgba[i] = 255, diff.rgba[i + 1] = 0, diff.rgba[i + 2] = 0;
            } else {
                for (size_t c = 0; c < 3; ++c) {
                    // Maps 0..255 to 191..254, pale and within a byte: 100 becomes 191 + 25 = 216.
                    diff.rgba[i + c] = static_cast<std::uint8_t>(191 + diff.rgba[i + c] / 4);
                }
            }
            diff.rgba[i + 3] = 255;
        }
        (void)engine::encode_png(diff, stem.string() + ".diff.png");
    }
    return expected.string() + ": " + d.describe() + "; see " + stem.string() + ".actual.png and .diff.png";
}

}  // namespace testkit
