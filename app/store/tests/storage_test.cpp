#include "app/store/storage.h"

#include <stdexcept>

#include "engine/paths.h"
#include "testing/store_fixture.h"

using namespace store_test;

TEST(FileName, IsTheLastSegmentOfTheEscapedPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/files/cover.png", "cover.png"},
        {"http://h/files/my cover.png", "my%20cover.png"},    // a literal space is escaped
        {"http://h/files/my%20cover.png", "my%20cover.png"},  // an escaped one is not escaped twice
        {"http://h/a/b/cover.png?time=1234", "cover.png"},    // no query
        {"https://h:8080/cover.png#top", "cover.png"},        // no fragment
        {"http://h/other/place/cover.png", "cover.png"},      // same name from another folder
        {"http://h/files/", ""},
        {"http://h", ""},
        {"http://h/book_1_1", "book_1_1"},
        // One name per address however it is spelled: raw bytes and escapes of either case.
        {"http://h/files/\xc3\xa4.png", "%C3%A4.png"},
        {"http://h/files/%C3%A4.png", "%C3%A4.png"},
        {"http://h/files/%c3%a4.png", "%C3%A4.png"},
        {"http://h/files/%zz.png", "%zz.png"},  // not an escape: left as written
        {"file:///x.png", "x.png"},             // an address without a host
        {"file:///data/book/x.png", "x.png"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(fileNameExtractor::GetFileName(url), name) << url;
    }
    for (const char* bad : {"", "cover.png", "/files/cover.png", "files/cover.png"}) {
        EXPECT_THROW(fileNameExtractor::GetFileName(bad), std::invalid_argument) << bad;
    }
    // No address names a file the start-up sweep takes for a temporary one.
    for (const char* url : {"http://h/#x.png", "http://h/files/%23x.png", "http://h/files/#",
                            "http://h/%20#a", "http://h/files/x.png.tmp-1-2", "http://h/.x.png.1-2.part"}) {
        EXPECT_FALSE(engine::is_temp_name(fileNameExtractor::GetFileName(url))) << url;
    }
}

class Saves : public StoreTest {};

TEST_F(Saves, EachKindGoesToItsPlace) {
    fs::create_directories(data() / "Vellix_3");
    const engine::Bytes png{0x89, 'P', 'N', 'G'};
    store::saveAsset(ARFileType::image, png, "cover.png", store::book_folder_name("3"));
    store::saveAsset(ARFileType::audio, engine::Bytes{'m'}, "fish.mp3", "Vellix_3");
    store::saveAsset(ARFileType::dat, engine::Bytes{'d'}, "book_3_1", "ignored");
    store::saveAsset(ARFileType::xml, engine::Bytes{'x'}, "book_3_1", "ignored");
    EXPECT_EQ(read_text(data() / "Vellix_3/cover.png"), "\x89PNG");
    EXPECT_EQ(read_text(data() / "Vellix_3/fish.mp3"), "m");
    EXPECT_EQ(read_text(data() / "book_3_1.dat"), "d");
    EXPECT_EQ(read_text(data() / "book_3_1.xml"), "x");

    // A save replaces the whole file and leaves no temporary file.
    store::saveBookImageAsset(engine::Bytes{'2'}, "cover.png", "Vellix_3");
    EXPECT_EQ(read_text(data() / "Vellix_3/cover.png"), "2");
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "Vellix_3"), fs::directory_iterator()), 2);

    // Absent data writes nothing.
    store::saveDatAsset(std::nullopt, "nothing");
    EXPECT_FALSE(fs::exists(data() / "nothing.dat"));
    EXPECT_EQ(store::book_folder_path("3"), data().string() + "/Vellix_3");
}

TEST_F(Saves, AMissingFolderIsAFileError) {
    EXPECT_THROW(store::saveBookAudioAsset(engine::Bytes{'a'}, "a.mp3", "Vellix_404"), fs::filesystem_error);
}

TEST_F(Saves, NamesThatLeaveTheirFolderAreRefused) {
    fs::create_directories(data() / "Vellix_1");
    const engine::Bytes b{'x'};
    for (const char* name : {"", ".", "..", "a/b", "../up"}) {
        EXPECT_THROW(store::saveBookImageAsset(b, name, "Vellix_1"), std::invalid_argument) << name;
        EXPECT_THROW(store::saveDatAsset(b, name), std::invalid_argument) << name;
    }
    for (const char* folder : {"", ".", "..", "../x", "/abs", "Vellix_1/../..", "a\\b"}) {
        EXPECT_THROW(store::saveBookAudioAsset(b, "a.mp3", folder), std::invalid_argument) << folder;
    }
    for (const Text& id : {Text(), Text(""), Text("."), Text(".."), Text("1/2"), Text("..\\x")}) {
        EXPECT_THROW(store::book_folder_name(id), std::invalid_argument) << id.value_or("(absent)");
    }
    EXPECT_EQ(store::book_folder_name("12"), "Vellix_12");
    EXPECT_EQ(store::book_folder_name("..."), "Vellix_...");  // an odd id, but one safe name
}
