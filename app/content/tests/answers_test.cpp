#include "app/content/answers.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(Answers, ParseRefusesWhatIsNoAnswer) {
    EXPECT_TRUE(content::parse_answer(R"({"books": [{"id": "1"}]})"));
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string not_utf8 = "{\"books\": \"\xC3\x28\"}";
    for (const std::string& bad :
         {std::string("<html>error</html>"), std::string("{\"books\": ["), deep, not_utf8, std::string("")}) {
        auto answer = content::parse_answer(bad);
        EXPECT_FALSE(answer) << bad.substr(0, 40);
        EXPECT_FALSE(answer.error().empty());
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
