#pragma once
// The word cards "AudioWordsScene": the words of the selected unit as a list of cards, each
// with its picture, native form, English gloss behind "Show English" and its sound, and a
// last cell that moves on to the next unit. Main thread only; its sound and reveal tasks
// belong to the screen and end with it.
//
// Unit steps go only to a unit that exists: "Next" on the last unit and "Previous" on the
// first change nothing, and the last cell says when there is no next unit. Rebuilding the
// list cancels every pending "Show English" reset; a second tap on a card restarts its four
// seconds.
//
// With a microphone, each card has a record button (`btnRecord`): the child says the word and
// the recording plays back beside the word's own sound (RecordAndCompare); a second tap ends
// the take at once, and `btnPlayRecording` plays the pair again. Without a microphone the
// buttons stay hidden and the log says why.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ObjectID.h"
#include "app/study/record_and_compare.h"
#include "app/study/study_media.h"
#include "engine/engine.h"

class wordsManager final : public engine::ScreenController {
public:
    static constexpr float CARD_WIDTH = 783;
    static constexpr float CARD_HEIGHT = 160;
    // Room kept around the two texts of a card that outgrows the default height.
    static constexpr float CARD_TEXT_MARGIN = 50;
    // How long a revealed English gloss stays before "Show English" comes back.
    static constexpr double REVEAL_SECONDS = 4;
    static constexpr const char* SHOW_ENGLISH = "Show English";
    static constexpr const char* NEXT_UNIT = "Next Unit";
    static constexpr const char* LAST_UNIT = "That was the last unit";
    // How long a message about a recording stays.
    static constexpr double MESSAGE_SECONDS = 3;

    void start() override;
    void update() override;
    void on_destroy() override;

    void getAllWordsAndReloadWordsUI();
    void nextWordFunction();
    void previousWordFunction();
    void playWordSound(const std::string& wordSound, const std::string& soundFile, const std::string& bookId);
    // Plays the clip at the file URL through the screen's player, replacing what plays.
    void audioClipPlay(const std::string& soundPath);
    void showEnglish(const std::string& wordId, const std::string& bookId, std::shared_ptr<words> objWords,
                     engine::Element* obj);
    void HandleAboutClick();
    void HandleCameraClick();
    void HandleAudioGuideClick();
    // Starts recording the card's word, or ends the take that runs.
    void recordWord(size_t card);
    // The card's kept recording, then its word's sound.
    void playRecordingPair(size_t card);

    engine::Element* buttonWordsCamera = nullptr;
    engine::Element* buttonWordsAbout = nullptr;
    engine::Element* buttonWordsAudioGuide = nullptr;
    engine::Element* scrollWordsContent = nullptr;
    engine::Element* unitNumberText = nullptr;
    engine::Element* nativeLanguageText = nullptr;
    engine::Element* englishLanguageText = nullptr;
    engine::Element* scrollHandle = nullptr;
    engine::Element* topHeader = nullptr;
    engine::Element* listView = nullptr;  // the scroll view around the list
    engine::AudioPlayer* objAudioPlay = nullptr;

private:
    struct Card {
        ObjectID wordTap;
        ObjectID btnShowEnglish;
    };
    // Puts "Show English" back on `txtRef` after `delayTime` seconds, unless the list was
    // rebuilt or the card tapped again since `reveal` was handed out.
    engine::Task<> showNativeAfterFourSeconds(engine::Element* txtRef, double delayTime,
                                              std::uint64_t reveal);
    void add_card(const words& word, float& y, float& total);
    void show_word_picture(engine::Element& card, engine::Element& picture, const words& word);
    void place_card(engine::Element& card, float& y, float& total);
    // The English line of a card: the gloss, or "Show English" when there is none to show.
    void show_gloss(engine::Element& label, const std::optional<std::string>& gloss);
    void add_next_cell(float y, float total);
    void grow_card(engine::Element& card, float height);
    bool unit_exists(std::int32_t index) const;
    // Shows unit `index` of the selected book when the book has it; failures are logged after
    // `failure_prefix`.
    void step_to_unit(std::int32_t index, const char* failure_prefix);
    study::RecordedWord recorded_word(size_t card) const;
    // The recorder's state changed: the card it works for shows it.
    void recording_changed();
    void show_recording_controls(size_t card);
    // The play-recording button reads as pressed while its pair plays.
    void follow_pair();
    void show_message(const std::string& text);
    engine::Task<> hide_message_later(std::uint64_t shown);

    std::vector<Card> m_cards;                                  // one per card, in list order
    std::map<const engine::Element*, std::uint64_t> m_reveals;  // label -> its newest reveal
    std::uint64_t m_last_reveal = 0;
    std::uint64_t m_messages = 0;
    std::optional<size_t> m_recorder_card;  // the card the recorder was last asked for
    std::optional<size_t> m_pair_card;      // whose recording and word play as a pair
    study::RecordAndCompare m_recorder{[this] { recording_changed(); },
                                       [this](const std::string& text) { show_message(text); }};
};
