#pragma once
// The content server's files: the paths of requests mapped into the tree, opened only when
// they are regular files inside it however a link points, typed by their extension, and cut
// to the one byte range a request asks for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace content {

// A path below the root that stays there: no "..", no empty or "." segments, no backslash or NUL.
std::optional<std::filesystem::path> tree_file(const std::filesystem::path& root, const std::string& path);

// `file` opened for reading when it is a regular file whose real place, links resolved, is
// inside `real_root`; -1 otherwise. The descriptor is checked, not the name, so a link swapped
// in between the check and the open gains nothing.
int open_inside(const std::filesystem::path& real_root, const std::filesystem::path& file);

std::string content_type_of(const std::filesystem::path& file);

struct ByteRange {
    std::uint64_t first = 0, last = 0;
};
enum class RangeAsk { Whole, One, Unsatisfiable };
struct RangeAnswer {
    RangeAsk ask = RangeAsk::Whole;
    ByteRange range;  // with One
};

// One "bytes=" range of a body of `size` bytes. A header that does not parse, or asks for more
// than one range, is answered with the whole body: a server may ignore Range, and that bounds
// what a request for a thousand overlapping ranges costs.
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

}  // namespace content
