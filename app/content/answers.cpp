/*
 * Turns untrusted answer text into checked values and builds pieces of request addresses. An
 * answer is first scanned for its nesting and then parsed, so the parser never gets a text beyond
 * the limit. The converters each take one parsed value and return nothing for a shape they do not
 * accept, which leaves the decision to the caller. The address helpers work on plain text, and no
 * state is kept between calls.
 */
#include "app/content/answers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>

namespace content {

namespace {

// Nesting depth of a JSON text, counted outside strings; stops counting past `limit`.
bool nests_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string and brackets
                // after it are not counted.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 32, the 32nd open bracket passes and the 33rd ends the scan.
            // Brackets are not matched by kind, since the parser refuses malformed text.
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

base::Result<nlohmann::json> parse_answer(std::string_view text) {
    if (!nests_within(text, kMaxAnswerDepth)) {
        return base::Error("the answer nests too deeply");
    }
    // Without exceptions: a text that is not JSON, or holds a string that is not UTF-8,
    // comes back discarded.
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        return base::Error("the answer is not JSON");
    }
    return j;
}

std::optional<std::string> text_of(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Non-negative numbers are parsed as unsigned, so 18446744073709551615 keeps its digits. A
    // whole number past 64 bits is parsed as floating point and falls through to nothing.
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
    }
    if (value.is_null()) {
        return std::string();
    }
    return std::nullopt;
}

std::optional<int> version_of(const nlohmann::json& value) {
    constexpr auto lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<int>::max());
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::optional<int>(int(v))
                                                                                : std::nullopt;
    }
    // This test is true for unsigned values too, so the unsigned branch has to come first.
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()
                   ? std::optional<int>(int(v))
                   : std::nullopt;
    }
    if (value.is_number_float()) {
        // Cut before the range check: 2147483647.9 becomes 2147483647 and is accepted. Converting
        // a value outside the range to int would be undefined, hence the checks before the cast.
        double d = std::trunc(value.get<double>());
        return std::isfinite(d) && d >= lo && d <= hi ? std::optional<int>(int(d)) : std::nullopt;
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        int v = 0;
        // from_chars reads a minus sign but not a plus, so a leading plus is stepped over here.
        const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
        auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
        // The whole string has to be used up, so "12a" is refused; "2147483648" fails through ec
        // as out of range.
        if (ec == std::errc() && end == s.data() + s.size() && begin != end) {
            return v;
        }
    }
    return std::nullopt;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep those above 127 valid for isalnum and as indexes into hex. A slash,
    // 0x2F, comes out as "%2F".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string milliseconds_text(double seconds_since_start) {
    // Counted in 32-bit floating point, as the suffix always was, then written with up to
    // seven significant digits and never in exponent form: a server reads the digits as a
    // number, and "1.23457e+06" is none.
    const double ms = static_cast<float>(seconds_since_start * 1000.0);
    // log10 below needs a positive, finite number.
    if (!std::isfinite(ms) || ms <= 0) {
        return "0";
    }
    // For 12345678 ms the exponent is 7 and the unit 10, so 1234567.8 rounds to 1234568 and the
    // text is "12345680". For 12.3 ms the exponent is 1, which gives five decimals, "12.30000",
    // trimmed below to "12.3".
    const int exponent = static_cast<int>(std::floor(std::log10(ms)));
    const double unit = std::pow(10.0, exponent - 6);  // the last of seven significant digits
    const double rounded = std::round(ms / unit) * unit;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::max(0, 6 - exponent), rounded);
    std::string out = text;
    // Zeros are trimmed just after a decimal point; without this test "12345680" would lose its
    // last digit and be ten times too small.
    if (out.find('.') != std::string::npos) {
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') {
            out.pop_back();
        }
    }
    return out;
}

std::string with_time_suffix(const std::string& url, double seconds_since_start) {
    return url + (url.find('?') == std::string::npos ? "?time=" : "&time=") +
           milliseconds_text(seconds_since_start);
}

}  // namespace content
