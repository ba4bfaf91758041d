/*
 * Turns the text of one fault into a FaultSpec, or into a reason for refusing it. The text is
 * split into kind and value, the kind is looked up in a table, and the value is then checked as a
 * file path for body or as a number for the rest. Each refusal sets `error` and returns at once;
 * success leaves `error` as it was.
 */
#include "tools/content/fault.h"

#include <charconv>
#include <filesystem>
#include <utility>

namespace content {

std::optional<FaultSpec> parse_fault_spec(std::string_view spec, std::string& error) {
    // Only the first colon splits, so a path may hold more: "body:a:b.html" names the file
    // "a:b.html".
    size_t colon = spec.find(':');
    if (colon == std::string_view::npos) {
        error = "a fault's SPEC is KIND:VALUE";
        return std::nullopt;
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
        error = "unknown fault kind " + kind;
        return std::nullopt;
    }
    if (f.kind == FaultSpec::Kind::Body) {
        std::error_code ec;
        // With `ec` passed, a missing or unreachable path gives false here instead of throwing.
        if (value.empty() || !std::filesystem::is_regular_file(value, ec)) {
            error = "fault body needs a readable file, not \"" + value + "\"";
            return std::nullopt;
        }
        auto size = std::filesystem::file_size(value, ec);
        if (ec || size > kLongestFaultBody) {
            error = "fault body file " + value + " is larger than " + std::to_string(kLongestFaultBody) +
                    " bytes";
            return std::nullopt;
        }
        f.file = value;
        return f;
    }
    // Digits only: no sign, no spaces, nothing after the number, and no overflow.
    const char* end = value.data() + value.size();
    auto [at, ec] = std::from_chars(value.data(), end, f.value);
    // from_chars accepts a leading minus for a signed type, so "-5" must be refused by hand.
    // "12ms" parses as 12 but stops at the "m", short of `end`.
    if (value.empty() || value[0] == '-' || value[0] == '+' || ec != std::errc() || at != end) {
        error = "fault " + kind + " needs a whole number, not \"" + value + "\"";
        return std::nullopt;
    }
    if (f.kind == FaultSpec::Kind::Status && (f.value < 100 || f.value > 599)) {
        error = "status faults take 100..599";
        return std::nullopt;
    }
    // The limit itself passes: 600000 is accepted, 600001 refused. Byte counts have no such cap
    // beyond what a long holds.
    if (f.kind == FaultSpec::Kind::Delay && f.value > kLongestDelay.count()) {
        error = "delay faults take 0.." + std::to_string(kLongestDelay.count()) + " ms";
        return std::nullopt;
    }
    return f;
}

}  // namespace content
