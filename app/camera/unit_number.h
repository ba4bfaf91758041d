#pragma once
// The unit number in a target or database file name: the name split at every "_" must have
// three parts; the digits of the third are the number ("A_B_p07" gives 7). More than three parts
// name no unit; fewer, or a third part without digits or with a ".", is an error.
#include <optional>
#include <string_view>

namespace camera {

// Nothing for a name of more than three parts; throws std::invalid_argument for a name that
// should hold a number and does not (fewer parts, no digits, a ".", out of the 32-bit range).
std::optional<int> unit_number_of(std::string_view name);

}  // namespace camera
