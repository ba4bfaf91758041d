/*
 * Drives the word list screen through a running engine and reads back what a user would see or
 * hear. Each test chooses a unit with select(), opens the screen, then taps by element name, by
 * screen position or through the controller itself. The results are read from the live elements,
 * the log, the settings and the shared state in C. Rows changed with sql() reach the cards when
 * the list is next built, so most edits come before open(). Clips load over time: run_until()
 * waits for one to start, and run_seconds() leaves room for one that must not.
 */
#include "app/study/wordsManager.h"

#include <fstream>

#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "engine/settings.h"
#include "study_fixture.h"

using namespace study_test;
using C = vellixConstants;

namespace {

// Shorthand for reading the screen. cards() collects the active cards afresh at each call, so an
// index refers to the list as it stands now; a pointer kept from an earlier call may belong to a
// list that has since been rebuilt.
class WordCards : public StudyTest {
protected:
    std::vector<engine::Element*> cards() { return active("wordCard"); }
    // Gives the gloss once revealed and "Show English" before that, as both use the same label.
    // at() throws if the card does not exist, so a short list fails the test instead of reading
    // past its end.
    std::string english(size_t card) { return cards().at(card)->find("txtEnglishText")->label->text; }
    // The path goes into the URL without escaping, so a "%20" in a file name must come back
    // unchanged.
    std::string sound_url(const std::string& file) { return "file://" + (book_folder() / file).string(); }
    // Counts clips started since the engine began. Clearing the log does not reset it, so later
    // checks compare with an earlier count or expect the running total.
    size_t played() { return m_engine->audio().played().size(); }
};

}  // namespace

// Covers the plain case: eight words of the standard height. Card i starts at 160 * i, the next
// cell at 1280, and the content is nine cells or 1440 high.
TEST_F(WordCards, ShowTheUnitsWordsWithTheirPicturesAndANextCell) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    EXPECT_EQ(C::TOTAL_UNITS, 3);
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, 1);
    EXPECT_EQ(active("unitNumberText")[0]->label->text, "1");
    EXPECT_EQ(active("nativeLanguageText")[0]->label->text, "1. Nyoni");
    EXPECT_EQ(active("englishLanguageText")[0]->label->text, "Birds");

    auto list = cards();
    ASSERT_EQ(list.size(), 8u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->position.y, 160.0f * static_cast<float>(i));
        EXPECT_EQ(list[i]->find("txtNativeText")->label->text, unit_words(1)[i].kv_word);
        EXPECT_EQ(list[i]->find("txtNativeText")->label->color, C::UI_COLOR_DARK);
        EXPECT_EQ(english(i), "Show English");
    }
    ASSERT_EQ(active("nextCell").size(), 1u);
    EXPECT_EQ(active("nextCell")[0]->position.y, 8 * 160.0f);
    EXPECT_EQ(active("scrollWordsContent")[0]->size.y, 9 * 160.0f);
    EXPECT_EQ(active("txtNextUnit")[0]->label->text, wordsManager::NEXT_UNIT);

    // Pictures fit the 124 x 124 frame: the hen (118 x 132) by its height, the duck
    // (199 x 169) by its width; a name with "%20" in it is found.
    engine::Element* hen = list[0]->find("imageWord");
    // The "%20" is part of the file's real name. Turning it into a space would look for a file
    // that is not there.
    EXPECT_EQ(hen->picture->image, (book_folder() / "hen%20one.png").string());
    // The height limits this one: 124 * 118 / 132 is about 110.8, so the picture moves right by
    // half of the 13.2 left over.
    EXPECT_FLOAT_EQ(hen->size.x, 124.0f * 118 / 132);
    EXPECT_FLOAT_EQ(hen->size.y, 124.0f);
    EXPECT_FLOAT_EQ(hen->position.x + hen->size.x / 2, 14 + 124 / 2.0f);  // still centred in its frame
    engine::Element* duck = list[1]->find("imageWord");
    EXPECT_FLOAT_EQ(duck->size.x, 124.0f);
    EXPECT_FLOAT_EQ(duck->size.y, 124.0f * 169 / 199);
}

// A word marked for the camera takes no card and leaves no gap: with word "2" out, the third word
// moves up to the second place at 160.
TEST_F(WordCards, WordsOnlyForTheCameraAreLeftOut) {
    sql("UPDATE words SET ar_only = '1' WHERE id = '2'");
    select("1");
    open(C::SCENE_AUDIOWORD);
    auto list = cards();
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0]->find("txtNativeText")->label->text, "tolo");
    EXPECT_EQ(list[1]->find("txtNativeText")->label->text, "kiru");
    EXPECT_EQ(list[1]->position.y, 160.0f);
    // The message is written once for each row skipped in a build, so one hidden word gives one
    // line.
    EXPECT_EQ(m_log.count("This is AR Object"), 1u);

    // A unit without shown words holds only the last cell.
    sql("UPDATE words SET ar_only = '1'");
    // Opening the screen again builds the list from the changed rows.
    open(C::SCENE_AUDIOWORD);
    EXPECT_TRUE(cards().empty());
    EXPECT_EQ(active("nextCell")[0]->position.y, 0.0f);
    EXPECT_EQ(active("scrollWordsContent")[0]->size.y, 160.0f);
}

// Long texts in word "1" push its card past the standard height, and everything below must shift
// by the same amount. The other cards keep their 160.
TEST_F(WordCards, ACardWhoseTextsNeedMoreThanItsHeightGrows) {
    sql("UPDATE words SET kv_word = 'tolo tolo tolo tolo tolo tolo', "
        "en_word = 'a hen that sits on her eggs all day long' WHERE id = '1'");
    select("1");
    open(C::SCENE_AUDIOWORD);
    auto list = cards();
    engine::Element* native = list[0]->find("txtNativeText");
    engine::Element* gloss = list[0]->find("txtEnglishText");
    EXPECT_GT(list[0]->size.y, 160.0f);
    // Both texts at their own heights, 50 to spare, and the next card right below.
    EXPECT_EQ(list[0]->size.y, native->size.y + gloss->size.y + 50);
    EXPECT_GT(native->size.y, native->label->font_size * 1.5f);  // two lines
    EXPECT_EQ(list[1]->position.y, list[0]->size.y);
    EXPECT_EQ(list[1]->size.y, 160.0f);
    // Its background and its tap cover it all, and its separator stays at its bottom.
    EXPECT_EQ(list[0]->find("wordTap")->size.y, list[0]->size.y);
    // The gap of 20 is the one a standard card has, whose background is 140 of 160 high.
    EXPECT_EQ(list[0]->find("cardBackground")->size.y, list[0]->size.y - 20);
    EXPECT_EQ(list[0]->find("imgSeperatorLine")->position.y, list[0]->size.y - 3);
    // The eight standard heights are the seven other cards and the next cell.
    EXPECT_EQ(active("scrollWordsContent")[0]->size.y, list[0]->size.y + 8 * 160.0f);
}

// The second tap comes at 3 s. The first timer would fire at 4 s, so the check at 5 s still
// expects the gloss; the second fires at 7 s, and the check at 7.5 s expects the prompt again.
TEST_F(WordCards, ShowEnglishRevealsTheGlossForFourSecondsFromTheLatestTap) {
    sql("UPDATE words SET isSoundPlay = '1' WHERE id = '3'");
    select("1");
    open(C::SCENE_AUDIOWORD);
    // A word whose gloss always shows has no control to reveal it.
    EXPECT_EQ(english(2), "owl");
    EXPECT_FALSE(cards()[2]->find("btnShowEnglish")->active_in_tree());

    tap("btnShowEnglish", 0);
    EXPECT_EQ(english(0), "hen");
    EXPECT_EQ(C::SELECTED_WORD->en_word, Text("hen"));
    run_seconds(3);
    tap("btnShowEnglish", 0);  // a second tap restarts the four seconds
    run_seconds(2);
    EXPECT_EQ(english(0), "hen");
    run_seconds(2.5);
    EXPECT_EQ(english(0), "Show English");
}

// The old reveal starts at 0 s and is due at 4 s; the new unit's starts at about 2 s and is due at
// 6 s. The checks at about 4.5 s and 6.5 s tell the two apart.
TEST_F(WordCards, ARebuiltListCancelsTheRevealsOfTheOldCards) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    tap("btnShowEnglish", 0);
    run_seconds(1);
    tap("btnNextUnit");
    m_engine->step();
    ASSERT_EQ(active("unitNumberText")[0]->label->text, "2");
    run_seconds(1);
    tap("btnShowEnglish", 0);
    EXPECT_EQ(english(0), "elephant");
    run_seconds(2.5);  // the old card's reset is due now and must touch nothing
    EXPECT_EQ(english(0), "elephant");
    run_seconds(2);
    EXPECT_EQ(english(0), "Show English");
}

TEST_F(WordCards, ATapPlaysTheWordsSoundAndOnlyTheNewestTapsSound) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    tap("wordTap", 0);
    ASSERT_TRUE(run_until([&] { return played() == 1; }));
    // Found and decoded under a data folder with a space and a name with "%20" in it.
    EXPECT_TRUE(m_log.contains("audio: play " + sound_url("hen%20one.mp3")));
    EXPECT_EQ(m_engine->audio().played().back(), sound_url("hen%20one.mp3"));
    EXPECT_TRUE(m_engine->audio().is_playing());

    // Two taps before either clip has loaded: the second one's clip is the one heard.
    m_log.clear();
    // Both targets are collected first and tapped back to back, with no engine step of the test's
    // own between them, so the second tap comes while the first clip is still on its way.
    auto taps = active("wordTap");
    ASSERT_TRUE(m_engine->tap(*taps[1]));
    ASSERT_TRUE(m_engine->tap(*taps[2]));
    ASSERT_TRUE(run_until([&] { return m_log.contains("audio: play " + sound_url("owl.mp3")); }));
    // The extra half second gives a late first clip time to show up before the counts are checked.
    run_seconds(0.5);
    EXPECT_EQ(m_log.count("audio: play "), 1u);
    EXPECT_EQ(played(), 2u);
    EXPECT_FALSE(m_log.contains("duck.mp3"));
}

// Uses tap_at() with screen coordinates, so the engine decides which element is hit. Tapping by
// name would not show whether a part of the card swallows the tap.
TEST_F(WordCards, ATapOnACardsSoundButtonReachesTheCardAndShowEnglishItsOwn) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    auto centre = [](engine::Element* e) {
        engine::Rect r = e->screen_rect();
        return engine::Vec2{r.x + r.w / 2, r.y + r.h / 2};
    };
    // The speaker and the picture only show that the card plays; the tap lands on the card.
    for (const char* part : {"soundButton", "imageWord", "txtNativeText"}) {
        // Each part plays the clip once more, so the check is for one more than before, not for a
        // fixed total.
        const size_t before = played();
        ASSERT_TRUE(m_engine->tap_at(centre(cards()[1]->find(part)))) << part;
        ASSERT_TRUE(run_until([&] { return played() == before + 1; })) << part;
        EXPECT_EQ(m_engine->audio().played().back(), sound_url("duck.mp3")) << part;
    }
    // "Show English" lies over the card and reveals without playing.
    const size_t before = played();
    ASSERT_TRUE(m_engine->tap_at(centre(cards()[1]->find("btnShowEnglish"))));
    m_engine->step();
    EXPECT_EQ(english(1), "duck");
    run_seconds(0.5);
    EXPECT_EQ(played(), before);
}

// Three ways to fail, on cards 1 to 3: a file that is gone, a blank sound field and a text that
// names no sound. All must end in the same log prefix, with the count of played clips still at
// zero.
TEST_F(WordCards, ASoundThatCannotBeReadIsLoggedAndPlaysNothing) {
    fs::remove(book_folder() / "duck.mp3");
    sql("UPDATE words SET sound = '' WHERE id = '3'");
    sql("UPDATE words SET sound = 'no address' WHERE id = '4'");
    select("1");
    open(C::SCENE_AUDIOWORD);
    for (size_t card : {1, 2, 3}) {
        m_log.clear();
        tap("wordTap", card);
        ASSERT_TRUE(run_until([&] { return m_log.contains("Exception on Sound Play : "); })) << card;
        run_seconds(0.2);
        EXPECT_EQ(played(), 0u) << card;
    }
}

TEST_F(WordCards, APictureThatDoesNotDecodeCountsAsMissing) {
    std::ofstream(book_folder() / "duck.png") << "not a picture";
    // A header that claims no width: nothing may divide by it.
    const unsigned char flat[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                  'I',  'H', 'D', 'R', 0,    0,    0,    0,    0, 0, 0, 9};
    std::ofstream(book_folder() / "owl.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(flat), sizeof flat);
    fs::remove(book_folder() / "crow.png");
    select("1");
    open(C::SCENE_AUDIOWORD);
    // Card 1 has a file that is not a picture, card 2 the bad header and card 4 no file. Each
    // keeps the template's empty image and its full 124 x 124 size.
    for (size_t card : {1, 2, 4}) {
        engine::Element* picture = cards()[card]->find("imageWord");
        EXPECT_EQ(picture->picture->image, "") << card;
        EXPECT_EQ(picture->size.x, 124.0f) << card;
        EXPECT_EQ(picture->size.y, 124.0f) << card;
    }
    // A good picture in the same list is not affected by its broken neighbours.
    EXPECT_EQ(cards()[0]->find("imageWord")->picture->image, (book_folder() / "hen%20one.png").string());
}

// A step moves three things together: the index, the selected unit and the stored unit id. The
// checks look at them after steps that succeed and after steps that must be refused.
TEST_F(WordCards, UnitStepsGoOnlyToUnitsThatExist) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    // The backward step is called on the controller directly, while the forward one goes through
    // the button.
    wordsManager& words = dynamic_cast<wordsManager&>(*screen(C::SCENE_AUDIOWORD).controller());

    words.previousWordFunction();  // the first unit has no previous
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, 1);
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("1"));

    tap("btnNextUnit");
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, 2);
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "2");
    m_engine->step();
    EXPECT_EQ(cards()[0]->find("txtNativeText")->label->text, "nabo");
    tap("btnNextUnit");
    m_engine->step();
    EXPECT_EQ(active("unitNumberText")[0]->label->text, "3");
    // The last unit says there is no next one, and its button changes nothing.
    EXPECT_EQ(active("txtNextUnit")[0]->label->text, wordsManager::LAST_UNIT);
    EXPECT_NE(active("btnNextUnit")[0]->picture->tint, C::UI_COLOR);
    m_log.clear();
    tap("btnNextUnit");
    // "Next" is logged before the range check, so this line proves that the tap arrived and the
    // refusal came from the handler.
    EXPECT_TRUE(m_log.contains("Next"));
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, 3);
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "3");

    words.previousWordFunction();
    m_engine->step();
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("2"));
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "2");

    // A step to a unit the book lacks changes nothing.
    sql("DELETE FROM units WHERE id = '1'");
    words.previousWordFunction();
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, 2);
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("2"));
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "2");
}

// The unit and its words get the same new id, so the list still loads its eight cards. Only the
// number is missing: the index becomes -1, Next looks for unit "0" and finds none, and the
// backward step stops at its range check.
TEST_F(WordCards, AUnitIdThatIsNoNumberStepsNowhere) {
    sql("UPDATE units SET id = 'x' WHERE id = '1'");
    sql("UPDATE words SET unitsId = 'x' WHERE unitsId = '1'");
    select("x");
    open(C::SCENE_AUDIOWORD);
    EXPECT_EQ(cards().size(), 8u);
    EXPECT_EQ(C::CURRENT_UNIT_INDEX, -1);
    tap("btnNextUnit");
    auto& words = dynamic_cast<wordsManager&>(*screen(C::SCENE_AUDIOWORD).controller());
    words.previousWordFunction();
    EXPECT_EQ(C::SELECTED_UNITS->id, Text("x"));
    EXPECT_EQ(engine::settings().get_string(C::SELECTED_UNITID_KEY), "x");
}

TEST_F(WordCards, TheBottomBarLeavesForTheOtherScreens) {
    const std::pair<const char*, std::string> buttons[] = {{"buttonWordsAbout", C::SCENE_ABOUT},
                                                           {"buttonWordsCamera", C::SCENE_CAMERA},
                                                           {"buttonWordsAudioGuide", C::SCENE_AUDIOGUIDE}};
    select("1");
    for (const auto& [button, target] : buttons) {
        open(C::SCENE_AUDIOWORD);
        // Set before every tap, so that finding it false afterwards shows that this button cleared
        // it.
        C::isFromCameraScene = true;
        tap(button);
        m_engine->step();
        EXPECT_FALSE(C::isFromCameraScene) << button;
        EXPECT_EQ(open_screen(), target) << button;
    }
}

// Switches children between taps, so a count kept for the wrong child or the wrong word shows up
// in the table below.
TEST_F(WordCards, TapsOnCardsCountAsHeardForTheChosenChildAndTheUnitAsVisited) {
    int ana = 0, biko = 0;
    {
        DataService db(C::DATABASE_AR);
        progress::ProgressBook book(db);
        ana = book.add_child("Ana", "dog.png")->childIndex;
        biko = book.add_child("Biko", "owl.png")->childIndex;
    }
    select("1");
    open(C::SCENE_AUDIOWORD);
    // Cards 0, 1 and 2 hold words "1", "2" and "3" of book "1".
    const struct {
        int child;
        size_t card;
    } taps[] = {{ana, 0}, {ana, 0}, {ana, 2}, {biko, 0}, {ana, 0}};
    for (const auto& t : taps) {
        // The child is chosen just before the tap, since a hear goes to whoever is chosen at that
        // moment. Ana returns after Biko to show that her count goes on from 2 to 3.
        progress::choose_child(t.child);
        tap("wordTap", t.card);
    }
    // Show English reveals a gloss; it is not a hear.
    tap("btnShowEnglish", 1);
    const struct {
        int child;
        const char* word;
        int heard;
    } expected[] = {{ana, "1", 3}, {ana, "2", 0}, {ana, "3", 1}, {biko, "1", 1}, {biko, "3", 0}};
    DataService db(C::DATABASE_AR);
    progress::ProgressBook book(db);
    for (const auto& e : expected) {
        auto w = book.word(e.child, "1", e.word);
        // A word the child never heard may have no record, which counts as 0.
        EXPECT_EQ(w ? w->heard : 0, e.heard) << e.child << " word " << e.word;
    }
    // The unit was opened while Ana was the chosen child.
    EXPECT_TRUE(book.last_visit(ana, "1", "1"));
    EXPECT_FALSE(book.last_visit(biko, "1", "1"));
}
