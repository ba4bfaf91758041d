#include "app/content/answers.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(Answers, ParseRefusesWhatIsNoAnswer) {
    std::string error;
    EXPECT_TRUE(content::parse_answer(R"({"books": [{"id": "1"}]})", error));
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string not_utf8 = "{\"books\": \"\xC3\x28\"}";
    for (const std::string& bad :
         {std::string("<html>error</html>"), std::string("{\"books\": ["), deep, not_utf8, std::string("")}) {
        error.clear();
        EXPECT_FALSE(content::parse_answer(bad, error)) << bad.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Answers, ValuesByShape) {
    struct Case {
        json value;
        std::optional<std::string> text;
        std::optional<int> version;
    };
    const Case cases[] = {
        {"7", "7", 7},
        {7, "7", 7},
        {" 7", " 7", std::nullopt},
        {"+3", "+3", 3},
        {3.9, std::nullopt, 3},
        {json(nullptr), "", std::nullopt},
        {true, std::nullopt, std::nullopt},
        {json::array(), std::nullopt, std::nullopt},
        {json::parse("1e300"), std::nullopt, std::nullopt},
        {json::parse("99999999999"), "99999999999", std::nullopt},
        {json::parse("18446744073709551615"), "18446744073709551615", std::nullopt},
        {"12345678901234567890", "12345678901234567890", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content::text_of(c.value), c.text) << c.value.dump();
        EXPECT_EQ(content::version_of(c.value), c.version) << c.value.dump();
    }
}

TEST(Answers, AddressesCarryTheIdEncodedAndOneTimeSuffix) {
    EXPECT_EQ(content::percent_encode("12"), "12");
    EXPECT_EQ(content::percent_encode("1&book=2/../x y"), "1%26book%3D2%2F..%2Fx%20y");
    EXPECT_EQ(content::with_time_suffix("http://h/api.php", 1.5), "http://h/api.php?time=1500");
    EXPECT_EQ(content::with_time_suffix("http://h/api.php?book=1", 2), "http://h/api.php?book=1&time=2000");
}

// Up to seven significant digits, never in exponent form, however long the app has run.
TEST(Answers, TheTimeSuffixIsPlainDigits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1.5, "1500"},
        {0.0000123, "0.0123"},
        {1234.5679, "1234568"},   // 20 minutes
        {10800, "10800000"},      // three hours
        {12345.678, "12345680"},  // the eighth digit is past a float's precision
        {864000, "864000000"},    // ten days
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(content::milliseconds_text(seconds), text) << seconds;
    }
    EXPECT_EQ(content::with_time_suffix("http://h/api.php", 10800), "http://h/api.php?time=10800000");
}
