/*
 * Pins the two promises of the content records that other code leans on: a new record has absent
 * texts and zero integers, and the to_string() overloads give the same characters every time. The
 * second test compares whole strings for both blank and filled records, so a change to a
 * separator, a column's place or a bracket fails it.
 */
#include "app/core/records.h"

#include <gtest/gtest.h>

TEST(Records, NewRecordsHaveEveryTextAbsent) {
    books b;
    EXPECT_FALSE(b.id);
    EXPECT_FALSE(b.isDownloadedAllData);
    EXPECT_EQ(b.booksIndex, 0);
    words w;
    EXPECT_FALSE(w.isSoundPlay);
    EXPECT_EQ(w.version, 0);
    // Absent is not empty: an absent id equals no id, not even "".
    EXPECT_NE(b.id, Text(""));
}

TEST(Records, TextFormsKeepTheirExactShape) {
    EXPECT_EQ(
        to_string(books{}),
        "[books: id=, name=,  img=, api=, recog=, version=, isDownloadedAllData=, booksDataFolderPath=, "
        "isNeedUpdate=, info=, download_size=]");

    books b;
    b.id = "7";
    b.name = "Birds";
    b.img = "http://h/c.png";
    // Present but empty, yet it prints just like the absent api of the blank record above: the
    // text form does not tell the two apart.
    b.api = "";
    b.recog = "http://h/b7";
    b.version = "3";
    b.isDownloadedAllData = "1";
    b.booksDataFolderPath = "/d/Vellix_7";
    b.isNeedUpdate = "0";
    b.info = "http://h/i.png";
    b.download_size = "12 MB";
    EXPECT_EQ(to_string(b),
              "[books: id=7, name=Birds,  img=http://h/c.png, api=, recog=http://h/b7, version=3, "
              "isDownloadedAllData=1, booksDataFolderPath=/d/Vellix_7, isNeedUpdate=0, info=http://h/i.png, "
              "download_size=12 MB]");

    // Filled by position, so the order of the fields in the struct matters here. The index 4 and
    // the version 9 are set to show that neither reaches the text.
    units u{4, "2", "2", "Kv", "Fish", "7", "http://h/u2", 9};
    EXPECT_EQ(to_string(u), "[units: id=2, num=2,  kv_name=Kv, eng_name=Fish, booksId=7, recog=http://h/u2");

    // The nullopt is isSoundPlay, the last printed column, so the expected text stops right after
    // its equals sign.
    words w{1, "5", "kw", "fish", "http://h/f.png", "http://h/f.mp3", "7", "2", "0", "t5", std::nullopt, 2};
    EXPECT_EQ(to_string(w),
              "[words: id=5, kv_word=kw,  en_word=fish, img=http://h/f.png, sound=http://h/f.mp3, booksId=7, "
              "unitsId=2, ar_only=0, target=t5, isSoundPlay=");

    EXPECT_EQ(to_string(appinfo{1, "0.1.0"}), "[appinfo: app_version=0.1.0]");
    EXPECT_EQ(to_string(appinfo{}), "[appinfo: app_version=]");
}
