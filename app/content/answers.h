#pragma once
// Reading the content server's JSON answers (catalogue and book details) without trusting
// them: a text that is not JSON, nests deeper than any answer does, or is not UTF-8 is
// refused before anything reads it, and values are taken by the few shapes the answers use.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace content {

// Deeper nesting than this is no answer of ours (they nest three levels), and refusing it
// keeps a hostile answer from costing stack or time.
inline constexpr int kMaxAnswerDepth = 32;

// The parsed answer, or why it is none.
base::Result<nlohmann::json> parse_answer(std::string_view text);

// A value in its text form: a string as it is, a whole number in decimal, JSON null as "".
// Nothing for any other shape (objects, arrays, booleans, fractions, numbers past 64 bits).
std::optional<std::string> text_of(const nlohmann::json& value);

// A version: a whole number in the 32-bit range, a fraction cut toward zero, or a string of
// decimal digits (with an optional sign) that is such a number. Nothing otherwise.
std::optional<int> version_of(const nlohmann::json& value);

// The detail address of a book: the id percent-encoded, so that no id can add a parameter or
// a path to the request.
std::string percent_encode(std::string_view text);

// The cache-busting suffix of every request: "?time=" and the milliseconds since the app
// started, or "&time=" when the address has a query already (a second "?" inside a query is
// refused by some servers).
std::string with_time_suffix(const std::string& url, double seconds_since_start);
// The suffix's milliseconds: plain digits, at most seven of them significant ("1234568",
// "12345680", "12.3").
std::string milliseconds_text(double seconds_since_start);

}  // namespace content
