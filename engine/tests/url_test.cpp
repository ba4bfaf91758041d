/*
 * Checks that paths turned into file URLs come back unchanged, and that text which is not a local
 * file URL yields no path.
 */
#include "engine/url.h"

#include <gtest/gtest.h>

using namespace engine;

TEST(FileUrl, PathsSurviveTheRoundTripWhateverTheirNamesHold) {
    const std::string paths[] = {"/data/Vellix_1/hen.mp3", "/my data/Vellix_1/hen%20one.mp3",
                                 "/d/ŋuri #1?.png", "/d/100%.mp3"};
    for (const auto& path : paths) {
        const std::string url = file_url(path);
        EXPECT_EQ(url.find(' '), std::string::npos) << url;
        EXPECT_EQ(file_url_path(url), path) << url;
    }
    // The percent sign is escaped itself, so %20 in a name becomes %2520 and decodes back to %20,
    // not to a space.
    EXPECT_EQ(file_url("/my data/a%20b.mp3"), "file:///my%20data/a%2520b.mp3");
    EXPECT_EQ(file_url_path("file://localhost/a/b.mp3"), std::string("/a/b.mp3"));
}

TEST(FileUrl, OnlyFileUrlsOfThisMachineNamePaths) {
    const char* refused[] = {"",
                             "/a/b.mp3",
                             "http://h/a.mp3",
                             "file://other/a.mp3",
                             "file://a.mp3",
                             "file:///a%2",
                             "file:///a%zz",
                             "file:///a%00b"};
    for (const char* url : refused) {
        EXPECT_FALSE(file_url_path(url)) << url;
    }
}
