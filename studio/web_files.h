#pragma once
// The studio's page, built into the program from studio/web/ (embed.cmake), so that it works
// with no internet and without an install folder.
#include <string_view>

namespace studio {

// The file's text; empty when there is no such file.
std::string_view web_file(std::string_view name);

}  // namespace studio
