#pragma once
// The one reader of picture headers: the format and size a PNG, JPEG, BMP or Netpbm file
// declares, read before anything is decoded, and the one set of limits a picture must keep to
// be decoded at all. A small file can declare a picture of gigabytes (a PNG of 40000 x 40000 of
// one colour packs into 1.6 MB), and handing it to a decoder would exhaust memory; so every
// decoder of ours (covers and word pictures in the engine, target pictures and camera folders in
// the AR engine) asks here first. Any thread.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace base {

// Far above a page scanned at 600 dpi (about 35 megapixels), far below what exhausts a modest
// machine when decoded in colour.
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;
// The largest texture the draw backends can count on; nothing we show or recognise is wider
// (a page at 600 dpi is under 10,000 pixels a side).
inline constexpr int kMaxPictureSide = 16384;

enum class PictureFormat { Png, Jpeg, Bmp, Netpbm };

struct PictureHeader {
    PictureFormat format = PictureFormat::Png;
    int width = 0;
    int height = 0;
};

// What the first bytes of a file declare. Fails for any other content, a cut-off header or a
// zero size; a size beyond the limits is still returned (check_picture_size refuses it), so that
// a caller can say how large the refused picture was.
Result<PictureHeader> parse_picture_header(std::span<const unsigned char> head);
// The same from a file; the error names the file.
Result<PictureHeader> read_picture_header(const std::filesystem::path& file);
// Fails when the picture is beyond kMaxPicturePixels or kMaxPictureSide; the error names `file`.
Result<void> check_picture_size(const PictureHeader& header, const std::filesystem::path& file);

}  // namespace base
