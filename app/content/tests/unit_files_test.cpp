/*
 * Checks the download jobs that filesOfUnit plans for one unit of a book, without network or disk:
 * rows are built in memory and a callback says which paths are missing. Jobs are flattened by
 * describe into strings joined with "|", so one comparison covers kind, address, destination and
 * order. A second test gives names from which no target file can be formed.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/content/book_flows.h"

namespace {

std::shared_ptr<words> word(const std::string& id, const std::string& img, const std::string& sound,
                            const std::string& target = "") {
    auto w = std::make_shared<words>();
    w->id = id;
    w->img = img;
    w->sound = sound;
    w->target = target;
    return w;
}

// What a job is, in one line: its kind, its address and where it lands.
std::string describe(const FileJob& j) {
    // Indexed by the numeric value of ARFileType, so the order here must match the enum; a kind
    // beyond the fourth would read past the array.
    const char* kinds[] = {"image", "audio", "dat", "xml"};
    return std::string(kinds[int(j.kind)]) + " " + j.url + " -> " + j.folderName + "/" + j.fileName;
}

std::vector<std::string> describe(const std::vector<FileJob>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) {
        out.push_back(describe(j));
    }
    return out;
}

}  // namespace

// The walk asks for a unit's files by the queues and, for a book not yet downloaded, by what
// is missing on disk; the answer is the whole list in fetch order, word targets apart.
TEST(UnitFiles, DueFilesFollowTheQueuesAndWhatIsMissing) {
    books book;
    book.id = "7";
    book.recog = "http://h/b7";
    units unit;
    unit.id = "2";
    unit.num = "2";
    unit.recog = "http://h/b7_words_2";
    const Rows<words> unitWords = {word("w1", "http://h/f/dog.png", "http://h/f/dog.mp3", "http://h/t/dog"),
                                   word("w2", "not an address", "", "")};
    const std::string pair =
        "dat http://h/b7_2.dat -> /b7_2|dat http://h/b7_words_2.dat -> /b7_words_2|"
        "xml http://h/b7_2.xml -> /b7_2|xml http://h/b7_words_2.xml -> /b7_words_2";
    const std::string dog =
        "image http://h/f/dog.png -> Vellix_7/dog.png|audio http://h/f/dog.mp3 -> Vellix_7/dog.mp3";
    // The address comes from the word's own target, but the landing name is the unit's b7_words_2,
    // the same one the unit's pair uses.
    const std::string targets = "dat http://h/t/dog.dat -> /b7_words_2|xml http://h/t/dog.xml -> /b7_words_2";
    struct Case {
        const char* name;
        std::vector<std::string> unitQueue, wordQueue;
        bool fetchMissing;
        std::set<std::string> missing;  // file names absent on disk
        std::string files, wordTargets;
    };
    const Case cases[] = {
        {"nothing queued, downloaded book", {}, {}, false, {"dog.png", "b7_2.dat"}, "", ""},
        {"unit queued", {"2"}, {}, false, {}, pair, ""},
        {"word queued", {}, {"w1"}, false, {}, dog, targets},
        {"both queued", {"2"}, {"w1"}, false, {}, pair + "|" + dog, targets},
        {"other ids queued", {"3"}, {"w9"}, false, {}, "", ""},
        {"not downloaded: what is missing",
         {},
         {},
         true,
         {"b7_2.xml", "dog.mp3"},
         "xml http://h/b7_2.xml -> /b7_2|audio http://h/f/dog.mp3 -> Vellix_7/dog.mp3",
         ""},
        {"not downloaded, queued: every file", {"2"}, {"w1"}, true, {}, pair + "|" + dog, targets},
    };
    for (const auto& c : cases) {
        // The path asked about carries its extension, unlike a job's fileName: "b7_2.xml" matches
        // here while the job says "b7_2". A path without a slash is compared whole, since npos + 1
        // is 0.
        auto missing = [&](const std::string& path) {
            return c.missing.count(path.substr(path.find_last_of('/') + 1)) > 0;
        };
        UnitFiles due = filesOfUnit(book, unit, unitWords, c.unitQueue, c.wordQueue, c.fetchMissing, missing);
        auto joined = [](const std::vector<std::string>& v) {
            std::string s;
            for (const auto& x : v) {
                s += (s.empty() ? "" : "|") + x;
            }
            return s;
        };
        EXPECT_EQ(joined(describe(due.files)), c.files) << c.name;
        EXPECT_EQ(joined(describe(due.wordTargets)), c.wordTargets) << c.name;
        // Reported once in each case, even when w2 is not queued; its empty sound and target are
        // not reported.
        EXPECT_EQ(due.badAddresses, std::vector<std::string>{"not an address"}) << c.name;
        EXPECT_FALSE(due.badTargetName) << c.name;
    }
}

TEST(UnitFiles, ATargetNameThatIsNoFileIsSkipped) {
    books book;
    book.id = "7";
    book.recog = "";  // the page pair would be named "_" with no address
    units unit;
    unit.id = "2";
    unit.num = "";
    unit.recog = "";
    // The unit is queued and every path counts as missing, so only the unusable names can keep the
    // list empty.
    UnitFiles due = filesOfUnit(book, unit, {}, {"2"}, {}, true, [](const std::string&) { return true; });
    EXPECT_TRUE(due.badTargetName);
    // The streamed message is evaluated only on failure, when the list has a front element.
    EXPECT_TRUE(due.files.empty()) << describe(due.files.front());
}
