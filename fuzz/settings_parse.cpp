// Fuzz target: the stored-settings file reader. Any text either parses or is refused, and what
// parsed, written back, reads as the same values with nothing dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto values = engine::Settings::parse(text);
    if (!values) {
        return 0;
    }
    auto again = engine::Settings::parse(engine::Settings::serialize(values->values));
    if (!again || again->dropped != 0 || again->values.texts != values->values.texts ||
        again->values.integers != values->values.integers) {
        std::fprintf(stderr, "settings do not survive a save and reload\n");
        std::abort();
    }
    return 0;
}
