#pragma once
// The content records: one type per table of the content database, with the table's column
// names as field names so that the database mapping reads and writes them by name.
//
// Plain data, no invariants. A text field may be absent, which is not the empty text: a new
// record has every text absent and every integer 0, and an absent text is NULL in SQL. Records
// are shared by reference between screens (std::shared_ptr), so that a selection handed from
// one holder to another names the same record.
#include <optional>
#include <string>

// A text column: absent (SQL NULL) or a text, possibly empty.
using Text = std::optional<std::string>;

// The text of a column for display and paths, where absent and empty are alike.
inline std::string text_of(const Text& t) {
    return t.value_or("");
}

struct books {
    int booksIndex = 0;
    Text id;
    Text name;
    Text img;
    Text api;
    Text recog;
    Text version;
    Text isDownloadedAllData;
    Text booksDataFolderPath;
    Text isNeedUpdate;
    Text info;
    Text download_size;
};

// Every file of the book is on this machine.
inline bool downloaded(const books& b) {
    return b.isDownloadedAllData == Text("1");
}

struct units {
    int unitsIndex = 0;
    Text id;
    Text num;
    Text kv_name;
    Text eng_name;
    Text booksId;
    Text recog;
    int version = 0;
};

struct words {
    int wordsIndex = 0;
    Text id;
    Text kv_word;
    Text en_word;
    Text img;
    Text sound;
    Text booksId;
    Text unitsId;
    Text ar_only;
    Text target;
    Text isSoundPlay;
    int version = 0;
};

struct appinfo {
    int appIndex = 0;
    Text app_version;
};

// The text forms, for debug log lines only; an absent value prints as nothing. The units and
// words forms have no closing bracket and leave out the version: log readers rely on the
// exact shape, so keep it.
std::string to_string(const books& b);
std::string to_string(const units& u);
std::string to_string(const words& w);
std::string to_string(const appinfo& a);
