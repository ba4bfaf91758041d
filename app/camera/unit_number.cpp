/*
 * Splits a name at its underscores, reduces the third piece to its digits and dots, and accepts
 * the result only if it parses whole as an int.
 */
#include "app/camera/unit_number.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

namespace camera {

std::optional<int> unit_number_of(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t at = name.find('_', from);
        parts.push_back(name.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    if (parts.size() > 3)
        return std::nullopt;
    if (parts.size() < 3)
        throw std::invalid_argument("the name \"" + std::string(name) + "\" has fewer than three parts");
    std::string rest;
    // Dots pass the filter so that they can fail the parse: for "A_B_1.5" from_chars stops at the
    // dot, short of the end, and the name is refused instead of giving 15.
    for (char c : parts[2])
        if ((c >= '0' && c <= '9') || c == '.')
            rest += c;
    int n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size())
        throw std::invalid_argument("the name \"" + std::string(name) + "\" holds no unit number");
    return n;
}

}  // namespace camera
