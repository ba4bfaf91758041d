#include <gtest/gtest.h>

#include "app/content/webServiceScript.h"

// The first step of a detail merge reads the whole answer and refuses it with a reason before
// anything is written; entries of another book, and words without an id, are left out.
TEST(DetailAnswer, ReadRefusesWithAReasonOrKeepsTheBooksEntries) {
    const std::string unit = R"({"book": "7", "id": "1", "num": "1", "version": 2})";
    const std::string word = R"({"book": "7", "id": "w1", "unit": "1", "ar_only": "0"})";
    struct Case {
        std::string answer;
        std::string error;  // empty: read
        size_t units = 0, words = 0;
    };
    const Case cases[] = {
        {"<html>error</html>", "the answer is not JSON"},
        {R"({"units": []})", "the answer has no \"units\" and \"words\""},
        {R"({"units": 3, "words": []})", "", 0, 0},  // a list that is no list is skipped
        {R"({"units": [1], "words": []})", "a unit entry is not an object"},
        {R"({"units": [{"id": "1"}], "words": []})", "unit entry: missing \"book\""},
        {R"({"units": [{"book": "7"}], "words": []})", "unit entry: missing \"id\""},
        {R"({"units": [{"book": "7", "id": "1", "version": "x"}], "words": []})", "", 1, 0},  // version 0
        {R"({"units": [], "words": [{"book": "7", "id": "w1", "unit": "1"}]})",
         "word entry: missing \"ar_only\""},
        {R"({"units": [], "words": [{"book": "7", "id": ["w1"], "unit": "1", "ar_only": "0"}]})",
         "word entry: \"id\" has the wrong type"},
        {R"({"units": null, "words": null})", "\"units\" is null"},
        {R"({"units": [], "words": null})", "", 0, 0},  // the merge fails after the units
        {R"({"units": [{"book": "7", "id": null}], "words": []})", "unit entry: \"id\" is null"},
        {R"({"units": [)" + unit + R"(, {"book": "8?x=1", "id": "2"}], "words": [)" + word +
             R"(, {"book": "7", "id": "", "unit": "1", "ar_only": "0"}]})",
         "", 1, 1},
        {R"({"units": [{"book": "7?time=5", "id": "1"}], "words": []})", "", 1, 0},
    };
    for (const auto& c : cases) {
        auto read = webServiceScript::readDetailAnswer(c.answer, "7");
        EXPECT_EQ(read.error(), c.error) << c.answer;
        if (read) {
            EXPECT_EQ(read->units.size(), c.units) << c.answer;
            EXPECT_EQ(read->words.size(), c.words) << c.answer;
        }
    }
}

// An entry's "files" give sizes and hashes; a value that does not read as one is left out (that
// file is then placed on its kind checks alone), and entries of another book list nothing.
TEST(DetailAnswer, ListedFilesAreReadAndWhatDoesNotReadIsLeftOut) {
    const std::string good = std::string(64, 'a');
    const std::string answer = R"({"units": [{"book": "7", "id": "1", "files": {
            "http://h/u.dat": {"size": 10, "sha256": ")" +
                               good + R"("},
            "http://h/u.xml": {"size": -1, "sha256": ")" +
                               good + R"("},
            "http://h/v.xml": {"size": 3, "sha256": "abc"},
            "http://h/w.xml": {"size": 99999999999999, "sha256": ")" +
                               good + R"("},
            "http://h/x.xml": "not an object"}},
          {"book": "8", "id": "2", "files": {"http://h/other.dat": {"size": 1, "sha256": ")" +
                               good + R"("}}}],
        "words": [{"book": "7", "id": "w1", "unit": "1", "ar_only": "0", "files": [1, 2]},
                  {"book": "7", "id": "w2", "unit": "1", "ar_only": "0", "files": {
                    "http://h/w2.png": {"size": 0, "sha256": ")" +
                               std::string(64, 'F') + R"("}}}]})";
    auto read = webServiceScript::readDetailAnswer(answer, "7");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->files.size(), 2u);
    EXPECT_EQ(read->files.at("http://h/u.dat").size, 10u);
    EXPECT_EQ(read->files.at("http://h/u.dat").sha256, good);
    EXPECT_EQ(read->files.at("http://h/w2.png").size, 0u);
    EXPECT_EQ(read->units.size(), 1u);
    EXPECT_EQ(read->words.size(), 2u);
}
