/*
 * Checks how answers of the web service are turned into values and rows. The first tests call pure
 * helpers: parsing an answer, reading a JSON value as text or as a version, and building request
 * addresses. The last one sends whole detail answers through the merge into a real database and
 * reads the stored rows back. Its table rows share one database path and the static update lists,
 * so each row begins by installing a new database.
 */
#include "app/content/answers.h"

#include <gtest/gtest.h>

#include "app/content/webServiceScript.h"
#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/log.h"
#include "testing/store_fixture.h"

using nlohmann::json;
namespace fs = std::filesystem;

TEST(Answers, ParseRefusesWhatIsNoAnswer) {
    EXPECT_TRUE(content::parse_answer(R"({"books": [{"id": "1"}]})"));
    // The brackets balance, so only the depth of 100,000 arrays can get this refused; a parser
    // that recurses once per level could run out of stack on it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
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
        // No value means the JSON cannot be read as text, which differs from the empty text that
        // null gives.
        std::optional<std::string> text;
        std::optional<int> version;
    };
    // Text and version are judged apart: 99999999999 keeps its digits as text but is too large for
    // an int version, while 3.9 has no text yet gives version 3. A leading space spoils a version,
    // a leading plus does not.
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
    // The separators "&", "=" and "/" are escaped, so an id cannot add a parameter or a path
    // segment of its own; dots stay as they are.
    EXPECT_EQ(content::percent_encode("1&book=2/../x y"), "1%26book%3D2%2F..%2Fx%20y");
    EXPECT_EQ(content::with_time_suffix("http://h/api.php", 1.5), "http://h/api.php?time=1500");
    EXPECT_EQ(content::with_time_suffix("http://h/api.php?book=1", 2), "http://h/api.php?book=1&time=2000");
}

// Up to seven significant digits, never in exponent form, however long the app has run.
TEST(Answers, TheTimeSuffixIsPlainDigits) {
    // Seconds become milliseconds, rounded to seven digits and filled up with zeros: 12345.678 is
    // 12345678 ms, which rounds to 12345680.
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

namespace {

// The detail merge on a real database: an unreadable optional value is merged with a default
// and a log line, a list that is no list is skipped, and only what cannot be read at all (no
// JSON, no object, null units) is refused.
class DetailMerge : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The setting is global to the process, so TearDown has to turn it back on for the tests
        // that follow.
        engine::log::set_stderr(false);
        make_package(KAVUNI_VERSION);
        // Both lists are static and would otherwise still hold ids left by an earlier test.
        vellixConstants::UNIT_UPDATE_IDS.clear();
        vellixConstants::WORD_UPDATE_IDS.clear();
    }
    void TearDown() override {
        engine::log::set_stderr(true);
        StoreTest::TearDown();
    }
};

// A valid unit whose top-level keys `extra` replaces. A null in `extra` stays in the entry as null
// and does not remove the key. The book carries a "?time=12" tail, yet the row is expected under
// book 5.
json unit(json extra = json::object()) {
    json u = {{"id", "1"},       {"book", "5?time=12"}, {"num", "1"},
              {"kv_name", "kv"}, {"eng_name", "en"},    {"recog", "http://h/b5_words_1"},
              {"version", 2}};
    u.update(extra);
    return u;
}
json word(json extra = json::object()) {
    json w = {{"id", "1"},
              {"book", "5"},
              {"kv", "kv"},
              {"en", "dog"},
              {"img", "http://h/dog.png"},
              {"sound", "http://h/dog.mp3"},
              {"target", ""},
              {"version", 2},
              {"unit", "1"},
              {"ar_only", "0"}};
    w.update(extra);
    return w;
}

}  // namespace

TEST_F(DetailMerge, FollowsTheFailureTable) {
    struct Case {
        std::string name;
        std::string answer;
        bool ok;
        size_t units, words;  // rows stored for book 5
        int version;          // of the stored unit, when there is one
        bool exception_line;
    };
    auto answer = [](json units, json words) { return json{{"units", units}, {"words", words}}.dump(); };
    // The row counts show when a refusal comes. Null words are refused after the unit was written,
    // so one unit stays; a missing id, book or unit is refused before any write, so even the valid
    // entries beside it are not stored. 8589934592 is 2^33, past an int, and becomes version 0
    // with a log line.
    const Case cases[] = {
        {"whole", answer({unit()}, {word()}), true, 1, 1, 2, false},
        {"unreadable title", answer({unit({{"kv_name", true}})}, {word()}), true, 1, 1, 2, true},
        {"missing title", answer({unit()}, {word({{"en", nullptr}})}), true, 1, 1, 2, false},
        {"fractional picture address", answer({unit()}, {word({{"img", 12.5}})}), true, 1, 1, 2, true},
        {"boolean version", answer({unit({{"version", true}})}, {word()}), true, 1, 1, 0, true},
        {"33-bit version", answer({unit({{"version", 8589934592LL}})}, {word()}), true, 1, 1, 0, true},
        {"version in quotes", answer({unit({{"version", "3"}})}, {word()}), true, 1, 1, 0, true},
        {"fractional version", answer({unit({{"version", 3.9}})}, {word()}), true, 1, 1, 3, false},
        {"units not a list", answer(json::object(), {word()}), true, 0, 1, 0, true},
        {"words not a list", answer({unit()}, "x"), true, 1, 0, 2, true},
        {"null words", answer({unit()}, nullptr), false, 1, 0, 2, false},
        {"null units", answer(nullptr, {word()}), false, 0, 0, 0, false},
        {"no words", json{{"units", {unit()}}}.dump(), false, 0, 0, 0, false},
        {"not an object", "[1, 2]", false, 0, 0, 0, false},
        {"not JSON", "<html>busy</html>", false, 0, 0, 0, false},
        {"a unit without its id", answer({unit({{"id", nullptr}})}, {word()}), false, 0, 0, 0, false},
        {"a word of no book", answer({unit()}, {word({{"book", nullptr}})}), false, 0, 0, 0, false},
        {"a word without its unit",
         answer({unit()}, {word({{"unit", "1"}}), json{{"id", "2"}, {"book", "5"}}}), false, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of the previous case would otherwise be counted in this one, and the refused cases
        // expect none.
        fs::remove(database());
        DataService(vellixConstants::DATABASE_AR);  // installs the shipped database afresh
        // Starts after the install, so that only what is logged from the merge onwards counts.
        engine::log::Capture log;
        auto merged = webServiceScript::parseBookDetailData(c.answer, "5", false);
        EXPECT_EQ(bool(merged), c.ok) << (merged ? "" : merged.error());
        DataService db(vellixConstants::DATABASE_AR);
        auto stored_units = db.GetUnitsByBookId("5");
        EXPECT_EQ(stored_units.size(), c.units);
        EXPECT_EQ(db.getWordsExist("1", "5").size(), c.words);
        // A failed EXPECT does not end the test, and refused cases store no unit, so the first
        // element may not exist.
        if (!stored_units.empty()) {
            EXPECT_EQ(stored_units[0]->version, c.version);
        }
        EXPECT_EQ(log.contains("Exception : "), c.exception_line);
    }
}
