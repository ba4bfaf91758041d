#include "app/core/vellixConstants.h"

#include <gtest/gtest.h>

#include "build_info.h"

// The names under which a data folder of an earlier run holds its content: renaming one would
// lose a user's database, books or settings at the next start. (Colours, screen names and
// counters are the code's own and are checked where they show: the golden images, the screens.)
TEST(VellixConstants, StoredNamesStayAsTheDataFolderHasThem) {
    using C = vellixConstants;
    EXPECT_EQ(C::DATABASE_AR, "vellixDatabase.db");
    EXPECT_EQ(C::FOLDER_BOOK_PREFIX, "Vellix_");
    EXPECT_EQ(C::SELECTED_BOOKID_KEY, "AR-SelectedBookIdKey");
    EXPECT_EQ(C::SELECTED_UNITID_KEY, "AR-SelectedUnitIdKey");
    EXPECT_EQ(C::BOOK_COUNT, "Number_Of_Vellix");
    EXPECT_EQ(C::IS_USER_FIRST_TIME_ON_CAMERA, "IsUserFirstTimeOnCamera");
}

// A process starts with nothing selected and nothing queued: the camera and the audio guide
// stay closed until a downloaded book is chosen, and the first database access still checks.
TEST(VellixConstants, AProcessStartsWithNothingSelected) {
    using C = vellixConstants;
    ASSERT_TRUE(C::SELECTED_BOOK);
    EXPECT_NE(C::SELECTED_BOOK->isDownloadedAllData, Text("1"));
    ASSERT_TRUE(C::SELECTED_UNITS);
    EXPECT_FALSE(C::SELECTED_UNITS->id);
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, -1);
    EXPECT_TRUE(C::WORD_UPDATE_IDS.empty());
    EXPECT_TRUE(C::isAppStart);
}

TEST(VellixConstants, ConfigureSetsBothApiAddresses) {
    EXPECT_EQ(vellixConstants::API_GET_ALL_BOOK,
              std::string(KAVUNI_SERVER_URL) + "/KavuniMediaPlayer/api.php");
    // The trailing slash is deliberate: if it were kept, the address would read
    // "9000//KavuniMediaPlayer" and the next check would fail.
    vellixConstants::configure("http://127.0.0.1:9000/");
    EXPECT_EQ(vellixConstants::API_GET_ALL_BOOK, "http://127.0.0.1:9000/KavuniMediaPlayer/api.php");
    EXPECT_EQ(vellixConstants::API_GET_BOOK_DETAILS, "http://127.0.0.1:9000/KavuniMediaPlayer/api.php?book=");
    // Restores the build's server, since the addresses outlive this test.
    vellixConstants::configure(KAVUNI_SERVER_URL);
}

// Compares all three pairs, because a button's label is also read as its state and two equal
// labels would make two states one.
TEST(VellixConstants, OptionLabelsAreDistinct) {
    EXPECT_NE(vellixMessages::DOWNLOAD_TEXT, vellixMessages::SELECTBOOK_TEXT);
    EXPECT_NE(vellixMessages::DOWNLOAD_TEXT, vellixMessages::EnterCAMERA_TEXT);
    EXPECT_NE(vellixMessages::SELECTBOOK_TEXT, vellixMessages::EnterCAMERA_TEXT);
}
