/*
 * Two small producers, one giving a number and one giving only success or failure, feed
 * half_of_digit, where TRY hands the first error on as the function's own result. The tests
 * compare truth value, error text and fallback value, then check moving a value out and the abort
 * on reading one that is missing.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

base::Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') {
        return base::Error(std::string("not a digit: ") + c);
    }
    return c - '0';
}

base::Result<void> check_even(int n) {
    if (n % 2 != 0) {
        return base::Error("odd: " + std::to_string(n));
    }
    return base::ok();
}

TEST(Result, HoldsTheValueOrTheErrorText) {
    struct Case {
        char input;
        bool ok;
        int value;
        std::string error;
    };
    const Case cases[] = {{'7', true, 7, ""}, {'0', true, 0, ""}, {'x', false, 0, "not a digit: x"}};
    for (const auto& c : cases) {
        auto r = parse_digit(c.input);
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.input;
        // error() is read on successes too and has to be empty there.
        EXPECT_EQ(r.error(), c.error) << c.input;
        EXPECT_EQ(r.value_or(-1), c.ok ? c.value : -1) << c.input;
        if (r) {
            EXPECT_EQ(*r, c.value);
        }
    }
}

base::Result<int> half_of_digit(char c) {
    // '3' parses to 3 and stops at the even check with "odd: 3"; 'x' fails here and is not checked
    // at all.
    const int digit = TRY(parse_digit(c));
    TRY(check_even(digit));
    return digit / 2;
}

TEST(Result, TryHandsTheFirstFailureOnAndOtherwiseYieldsTheValue) {
    const struct {
        char input;
        int value;
        std::string error;
    } cases[] = {{'8', 4, ""}, {'x', -1, "not a digit: x"}, {'3', -1, "odd: 3"}};
    for (const auto& c : cases) {
        auto r = half_of_digit(c.input);
        EXPECT_EQ(r.value_or(-1), c.value) << c.input;
        EXPECT_EQ(r.error(), c.error) << c.input;
    }
}

TEST(Result, VoidResultsSayOnlyWhetherAndWhy) {
    EXPECT_TRUE(check_even(4)) << check_even(4).error();
    auto odd = check_even(3);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "odd: 3");
}

TEST(Result, MovesItsValueOut) {
    auto make = []() -> base::Result<std::unique_ptr<std::vector<int>>> {
        return std::make_unique<std::vector<int>>(3, 1);
    };
    // A unique_ptr cannot be copied, so this compiles only if value() on a temporary moves.
    auto owned = make().value();
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->size(), 3u);

    base::Result<std::string> text = "converted from a literal";
    EXPECT_EQ(text->size(), 24u);
}

TEST(ResultDeathTest, ReadingTheValueOfAFailureStopsTheProgram) {
    // The text is matched against what the dying child process writes to stderr.
    EXPECT_DEATH((void)parse_digit('q').value(), "not a digit: q");
    EXPECT_DEATH(check_even(5).value(), "odd: 5");
}

}  // namespace
