/*
 * Turns a KIND:VALUE text into a checked FaultSpec, or an error that says what was wrong. The kind
 * is settled first, since it decides how the value is read: as a file path for a body fault, as a
 * whole number for the others, with range checks for status and delay.
 */
#include "tools/content/fault.h"

#include <charconv>
#include <filesystem>
#include <utility>

namespace content {

base::Result<FaultSpec> parse_fault_spec(std::string_view spec) {
    // The first colon splits, so a body path may hold further colons.
    size_t colon = spec.find(':');
    if (colon == std::string_view::npos) {
        return base::Error("a fault's SPEC is KIND:VALUE");
    }
    const std::string kind(spec.substr(0, colon));
    const std::string value(spec.substr(colon + 1));
    static const std::pair<const char*, FaultSpec::Kind> kinds[] = {
        {"status", FaultSpec::Kind::Status},     {"delay", FaultSpec::Kind::Delay},
        {"stall", FaultSpec::Kind::Stall},       {"drop", FaultSpec::Kind::Drop},
        {"truncate", FaultSpec::Kind::Truncate}, {"body", FaultSpec::Kind::Body}};
    FaultSpec f;
    bool known = false;
    for (const auto& [name, k] : kinds) {
        if (kind == name) {
            f.kind = k;
            known = true;
        }
    }
    if (!known) {
        return base::Error("unknown fault kind " + kind);
    }
    if (f.kind == FaultSpec::Kind::Body) {
        std::error_code ec;
        if (value.empty() || !std::filesystem::is_regular_file(value, ec)) {
            return base::Error("fault body needs a readable file, not \"" + value + "\"");
        }
        auto size = std::filesystem::file_size(value, ec);
        if (ec || size > kLongestFaultBody) {
            return base::Error("fault body file " + value + " is larger than " +
                               std::to_string(kLongestFaultBody) + " bytes");
        }
        f.file = value;
        // Returns before the number parsing, which would refuse a path; `value` stays 0.
        return f;
    }
    // Digits only: no sign, no spaces, nothing after the number, and no overflow.
    const char* end = value.data() + value.size();
    auto [at, ec] = std::from_chars(value.data(), end, f.value);
    // from_chars accepts a leading minus, so "-0" needs the explicit test. It also stops quietly
    // at the first non-digit: "12x" yields 12 with `at` on the "x", short of `end`. A number too
    // large for long sets `ec`.
    if (value.empty() || value[0] == '-' || value[0] == '+' || ec != std::errc() || at != end) {
        return base::Error("fault " + kind + " needs a whole number, not \"" + value + "\"");
    }
    if (f.kind == FaultSpec::Kind::Status && (f.value < 100 || f.value > 599)) {
        return base::Error("status faults take 100..599");
    }
    if (f.kind == FaultSpec::Kind::Delay && f.value > kLongestDelay.count()) {
        return base::Error("delay faults take 0.." + std::to_string(kLongestDelay.count()) + " ms");
    }
    return f;
}

}  // namespace content
