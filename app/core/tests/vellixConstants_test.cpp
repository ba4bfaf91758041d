/*
 * Checks the app's shared state as it stands at process start, how configure() rebuilds the
 * content addresses, and that the button labels differ. The state is static and shared by every
 * test in the process, so the first test holds only while nothing has changed those fields, and
 * the second puts the build's server back when it is done.
 */
#include "app/core/vellixConstants.h"

#include <gtest/gtest.h>

#include "build_info.h"

TEST(VellixConstants, StartValues) {
    using C = vellixConstants;
    EXPECT_EQ(C::DATABASE_AR, "vellixDatabase.db");
    EXPECT_EQ(C::FOLDER_BOOK_PREFIX, "Vellix_");
    EXPECT_EQ(C::SELECTED_BOOKID_KEY, "AR-SelectedBookIdKey");
    EXPECT_EQ(C::SELECTED_UNITID_KEY, "AR-SelectedUnitIdKey");
    EXPECT_EQ(C::BOOK_COUNT, "Number_Of_Vellix");
    EXPECT_EQ(C::IS_USER_FIRST_TIME_ON_CAMERA, "IsUserFirstTimeOnCamera");
    EXPECT_EQ(C::SCENE_ABOUT, "AboutScene");
    EXPECT_EQ(C::SCENE_CAMERA, "CameraScene");
    EXPECT_EQ(C::SCENE_AUDIOGUIDE, "AudioGuideScene");
    EXPECT_EQ(C::SCENE_AUDIOWORD, "AudioWordsScene");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(C::UI_COLOR, (Color32{167, 31, 35, 255}));
    EXPECT_EQ(C::UI_COLOR_LIGHT, (Color32{235, 114, 106, 255}));
    EXPECT_EQ(C::UI_COLOR_DARK, (Color32{193, 89, 97, 255}));
    EXPECT_EQ(C::UI_COLOR_CONTRAST, (Color32{241, 231, 64, 255}));
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, -1);
    EXPECT_EQ(C::TOTAL_UNITS, 0);
    // Holds only until the first database access object of the process clears the flag.
    EXPECT_TRUE(C::isAppStart);
    EXPECT_FALSE(C::isFromCameraScene);
    EXPECT_TRUE(C::WORD_UPDATE_IDS.empty());
    EXPECT_EQ(static_cast<int>(ARFileType::xml), 3);

    // A blank selection: not downloaded, so the camera and audio guide stay closed.
    ASSERT_TRUE(C::SELECTED_BOOK);
    // The blank record's flag is absent rather than "0"; an absent text also compares unequal to
    // "1", so it counts as not downloaded.
    EXPECT_NE(C::SELECTED_BOOK->isDownloadedAllData, Text("1"));
    ASSERT_TRUE(C::SELECTED_UNITS);
    EXPECT_FALSE(C::SELECTED_UNITS->id);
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
