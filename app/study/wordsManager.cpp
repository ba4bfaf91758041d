/*
 * Builds a scrolling list of word cards for the selected unit and reacts to taps on them. A
 * rebuild wipes the old cards and the state tied to them, reads the unit's words from the
 * database, stacks one card under another and closes the list with a cell that leads to the next
 * unit. Stepping to another unit first updates the shared selection in `C` and the settings, then
 * runs the same rebuild. Taps play a word, reveal its gloss for a few seconds, or drive the
 * recorder, which reports back through callbacks that repaint the card it works for. Delayed tasks
 * carry a number and do nothing on waking if a newer number has replaced theirs.
 */
#include "app/study/wordsManager.h"

#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/study/audio_aids.h"
#include "app/study/recordings.h"
#include "engine/log.h"
#include "engine/settings.h"

using C = vellixConstants;
using engine::log::write;

namespace {
// The unavailable look of the last cell's button.
constexpr engine::Color kUnavailable{224, 224, 224, 255};
constexpr engine::Color kUnavailableText{110, 110, 110, 255};
// A word picture is drawn as it is; the template's frame stays clear until one is put in.
constexpr engine::Color kPictureShown{255, 255, 255, 255};
// "Show English" sits on a pill that asks to be tapped; the gloss itself reads as plain text.
constexpr engine::Color kGlossHidden{251, 227, 224, 255};
// Alpha 0 makes the pill invisible while its button stays active, so the gloss reads as plain text
// on the card.
constexpr engine::Color kGlossShown{255, 255, 255, 0};
constexpr engine::Color kGlossText{74, 74, 74, 255};
// The record and play-recording buttons at rest (the card's pale red).
constexpr engine::Color kControlIdle{255, 241, 238, 255};
}  // namespace

// Looks up the fixed elements, works out where the unit stands in its book, colours and binds the
// controls, and builds the list last. The order matters: the rebuild writes into these elements,
// and add_next_cell compares CURRENT_UNIT_INDEX with TOTAL_UNITS, so both must be set by then.
void wordsManager::start() {
    buttonWordsCamera = &element("buttonWordsCamera");
    buttonWordsAbout = &element("buttonWordsAbout");
    buttonWordsAudioGuide = &element("buttonWordsAudioGuide");
    scrollWordsContent = &element("scrollWordsContent");
    unitNumberText = &element("unitNumberText");
    nativeLanguageText = &element("nativeLanguageText");
    englishLanguageText = &element("englishLanguageText");
    scrollHandle = &element("scrollHandle");
    topHeader = &element("topHeader");
    listView = &element("wordListScroll");
    objAudioPlay = &engine::Engine::current().audio();

    {
        // The block ends this DataService before the rebuild opens its own.
        DataService db(C::DATABASE_AR);
        C::TOTAL_UNITS = static_cast<std::int32_t>(db.GetUnitsByBookId(C::SELECTED_BOOK->id).size());
    }
    // A unit id that does not parse becomes -1. previousWordFunction then returns at once, and a
    // step forward looks for unit 0.
    C::CURRENT_UNIT_INDEX = study::parse_unit_index(C::SELECTED_UNITS->id).value_or(-1);

    scrollHandle->picture->tint = C::UI_COLOR;
    topHeader->picture->tint = C::UI_COLOR_LIGHT;
    unitNumberText->label->color = C::UI_COLOR_DARK;
    buttonWordsAudioGuide->picture->tint = C::UI_COLOR;

    study::bind(*buttonWordsAbout, [this] { HandleAboutClick(); });
    study::bind(*buttonWordsCamera, [this] { HandleCameraClick(); });
    study::bind(*buttonWordsAudioGuide, [this] { HandleAudioGuideClick(); });
    study::restore_speed();
    study::bind_speed_button(element("btnSpeed"));
    study::RecordAndCompare::check_microphone();

    getAllWordsAndReloadWordsUI();
}

void wordsManager::update() {
    study::follow_scroll(*scrollHandle, *listView);
    // Polled on each update, so the play button goes back to rest when the pair runs out by
    // itself.
    follow_pair();
    m_recorder.update();
}

void wordsManager::on_destroy() {
    m_recorder.cancel();  // the microphone is never left open behind the screen
}

// The headings come from C::SELECTED_UNITS but the words are fetched by the ids in the settings,
// so both must name the same unit before this is called; step_to_unit sets the two together.
void wordsManager::getAllWordsAndReloadWordsUI() {
    const units& unit = *C::SELECTED_UNITS;
    const std::string num = unit.num.value_or("");
    unitNumberText->set_text(num);
    nativeLanguageText->set_text(num.empty() ? unit.kv_name.value_or("")
                                             : num + ". " + unit.kv_name.value_or(""));
    englishLanguageText->set_text(unit.eng_name.value_or(""));

    for (const auto& child : scrollWordsContent->children()) {
        child->destroy();
    }
    m_recorder.cancel();  // the card being recorded goes with the list
    m_cards.clear();
    m_recorder_card.reset();
    m_pair_card.reset();
    m_reveals.clear();             // the labels of pending reveals go with their cards
    listView->scroll->offset = 0;  // a new unit starts at its first word

    engine::Settings& settings = engine::settings();
    DataService db(C::DATABASE_AR);
    auto rows = db.getWordsByBookUnit(settings.get_string(C::SELECTED_BOOKID_KEY),
                                      settings.get_string(C::SELECTED_UNITID_KEY));

    // `y` is where the next card goes and `total` the height of the content so far. Both start at
    // 0 and place_card moves them by the same amount.
    float y = 0;
    float total = 0;
    for (const auto& word : rows) {
        // A skipped row takes no space and no entry in m_cards, so a card's index can be lower
        // than its row's.
        if (word->ar_only == "1") {
            write("This is AR Object");
            continue;
        }
        add_card(*word, y, total);
    }
    add_next_cell(y, total);
    // Looks at the rows and not the cards: a unit whose words were all skipped above still counts
    // as visited, while one without rows does not.
    if (!rows.empty()) {
        progress::count_visit(settings.get_string(C::SELECTED_BOOKID_KEY),
                              settings.get_string(C::SELECTED_UNITID_KEY));
    }
}

// Fills one card from the template, records its ids in m_cards and binds its buttons. The entry
// has to be in m_cards before show_recording_controls, which reads the card back by index.
void wordsManager::add_card(const words& word, float& y, float& total) {
    engine::Element& card = screen().instantiate("wordCardTemplate", *scrollWordsContent);
    engine::Element& native = *card.find("txtNativeText");
    engine::Element& english = *card.find("txtEnglishText");
    engine::Element& picture = *card.find("imageWord");
    engine::Element& wordTap = *card.find("wordTap");
    engine::Element& showButton = *card.find("btnShowEnglish");

    native.label->color = C::UI_COLOR_DARK;
    card.find("imgSeperatorLine")->picture->tint = C::UI_COLOR_LIGHT;
    // The tap handler outlives the rows this word came from, so it shares a copy of its own.
    auto record = std::make_shared<words>(word);
    m_cards.push_back({.wordTap = {.objID = word.id.value_or(""),
                                   .soundFile = word.sound.value_or(""),
                                   .objBookId = word.booksId.value_or(""),
                                   .currentObj = &card},
                       .btnShowEnglish = {.objID = word.id.value_or(""),
                                          .objBookId = word.booksId.value_or(""),
                                          .objWordGlobal = record,
                                          .currentObj = &card}});
    // This reference holds only until the next push_back, which may move the vector's storage. The
    // handlers below therefore copy the ids or keep an index, and never a reference into m_cards.
    const Card& ids = m_cards.back();
    native.set_text(word.kv_word.value_or(""));
    english.set_text(word.en_word.value_or(""));

    show_word_picture(card, picture, word);
    // The word counts as heard even when its sound fails, because playWordSound catches and logs
    // standard exceptions instead of passing them on.
    study::bind(wordTap,
                [this, sound = ids.wordTap.soundFile, book = ids.wordTap.objBookId, id = ids.wordTap.objID] {
                    playWordSound("", sound, book);
                    progress::count_heard(book, id);
                });
    study::bind(showButton, [this, id = ids.btnShowEnglish] {
        showEnglish(id.objID, id.objBookId, id.objWordGlobal, id.currentObj);
    });
    const size_t index = m_cards.size() - 1;
    if (engine::Element* recordButton = card.find("btnRecord")) {
        study::bind(*recordButton, [this, index] { recordWord(index); });
    }
    if (engine::Element* again = card.find("btnPlayRecording")) {
        study::bind(*again, [this, index] { playRecordingPair(index); });
    }
    show_recording_controls(index);

    // Has to come before show_gloss, which may swap the gloss for the much shorter "Show English"
    // and so make the card too low for the text it later reveals.
    place_card(card, y, total);
    // These words keep their gloss open from the start. With the button inactive, no reveal is
    // started that would hide it again after four seconds.
    if (word.isSoundPlay == "1") {
        show_gloss(english, word.en_word.value_or(""));
        showButton.active = false;
    } else {
        show_gloss(english, std::nullopt);
        showButton.active = true;
    }
}

// A picture that is missing or does not decode leaves the template's picture.
void wordsManager::show_word_picture(engine::Element& card, engine::Element& picture, const words& word) {
    engine::Engine& engine = engine::Engine::current();
    auto path = study::word_picture_path(word);
    if (!path) {
        return;
    }
    const engine::Vec2 size = engine.images().size(engine.images().file(*path));
    if (size.x > 0 && size.y > 0) {
        // Resized about its centre, as the picture's pivot is its centre.
        const engine::Vec2 fitted = engine::fit_picture(size, picture.size);
        // Half of the space left over goes on each side: a picture fitted to a height of 60 in a
        // box 100 high moves down by 20.
        picture.position.x += (picture.size.x - fitted.x) / 2;
        picture.position.y += (picture.size.y - fitted.y) / 2;
        picture.size = fitted;
        if (engine::Element* frame = card.find("imageFrame")) {
            frame->active = false;  // the frame and its placeholder stand in for a picture
        }
        picture.picture->image = *path;
        picture.picture->tint = kPictureShown;
    }
}

// Puts the card at `y`, grown to its texts when they need more than a card's height, and
// moves `y` and `total` past it.
void wordsManager::place_card(engine::Element& card, float& y, float& total) {
    engine::Element& native = *card.find("txtNativeText");
    engine::Element& english = *card.find("txtEnglishText");
    engine::Element& showButton = *card.find("btnShowEnglish");
    engine::Engine& engine = engine::Engine::current();
    card.position = {0, y};
    // The default height must be set before grow_card, which takes card.size.y as the height it
    // grows from.
    card.size = {CARD_WIDTH, CARD_HEIGHT};
    card.scale = {1, 1};

    // The English label still holds the whole gloss here, so a long gloss counts in full.
    const float native_height = engine.layout_label(native);
    const float english_height = engine.layout_label(english);
    const float needed = native_height + english_height;
    // Texts needing exactly 160 keep the default card. At 200 the card becomes 200 + 50 = 250
    // high, and the next one starts 250 further down.
    if (needed > CARD_HEIGHT) {
        const float height = needed + CARD_TEXT_MARGIN;
        grow_card(card, height);
        // Set after grow_card, whose edge rule may have stretched or moved these elements too, so
        // that the measured values win. The button covers the English line exactly, wherever that
        // line ends up.
        native.size.y = native_height;
        english.size.y = english_height;
        english.position.y = native.position.y + native_height;
        showButton.position.y = english.position.y;
        showButton.size.y = english_height;
        y += height;
        total += height;
    } else {
        y += CARD_HEIGHT;
        total += CARD_HEIGHT;
    }
    scrollWordsContent->size = {CARD_WIDTH, total};
}

// No value and an empty string differ: nullopt puts "Show English" back, while a word with an
// empty gloss shows an empty line in the revealed style.
void wordsManager::show_gloss(engine::Element& label, const std::optional<std::string>& gloss) {
    label.set_text(gloss ? *gloss : SHOW_ENGLISH);
    label.label->color = gloss ? kGlossText : C::UI_COLOR_DARK;
    if (engine::Element* pill = label.parent() ? label.parent()->find("btnShowEnglish") : nullptr) {
        pill->picture->tint = gloss ? kGlossShown : kGlossHidden;
    }
}

void wordsManager::grow_card(engine::Element& card, float height) {
    // What spans the card (its background, its tap) grows with it; what sits on its bottom
    // edge (the separator) moves down with it; the rest keeps its place from the top.
    constexpr float kEdge = 12;
    const float before = card.size.y;
    for (const auto& child : card.children()) {
        const float top = child->position.y;
        const float bottom = top + child->size.y;
        // Growing from 160 to 250 adds 90. A background from 0 to 160 becomes 250 high, a
        // separator at 158 moves to 248, and a text from 20 to 140 stays put. The spanning case is
        // tested first, and the limits here are 12 and 148.
        if (top <= kEdge && bottom >= before - kEdge) {
            child->size.y += height - before;
        } else if (top >= before - kEdge) {
            child->position.y += height - before;
        }
    }
    card.size = {CARD_WIDTH, height};
}

bool wordsManager::unit_exists(std::int32_t index) const {
    DataService db(C::DATABASE_AR);
    return !db.getUnitExist(std::to_string(index), C::SELECTED_BOOK->id).empty();
}

void wordsManager::add_next_cell(float y, float total) {
    engine::Element& cell = screen().instantiate("nextCellTemplate", *scrollWordsContent);
    cell.position = {0, y};
    cell.size = {CARD_WIDTH, CARD_HEIGHT};
    cell.scale = {1, 1};
    scrollWordsContent->size = {CARD_WIDTH, total + CARD_HEIGHT};
    if (cell.children().empty()) {
        return;
    }
    engine::Element& button = *cell.children().front();
    // Bound even when there is no next unit: a tap then changes nothing, as nextWordFunction and
    // step_to_unit check again for themselves.
    study::bind(button, [this] { nextWordFunction(); });

    // The last unit's Next cannot go anywhere: say so instead of a button that does nothing.
    const bool available =
        C::CURRENT_UNIT_INDEX <= C::TOTAL_UNITS - 1 && unit_exists(C::CURRENT_UNIT_INDEX + 1);
    if (button.picture) {
        button.picture->tint = available ? C::UI_COLOR : kUnavailable;
    }
    if (engine::Element* text = cell.find("txtNextUnit")) {
        text->set_text(available ? NEXT_UNIT : LAST_UNIT);
        if (!available) {  // no arrow: the text takes the whole button
            text->position.x = 0;
            text->size.x = button.size.x;
            text->label->color = kUnavailableText;
        }
    }
    if (engine::Element* icon = cell.find("iconNextUnit")) {
        icon->active = available;
    }
}

void wordsManager::nextWordFunction() {
    write("Next");
    // The same limit as in add_next_cell. With 10 units, index 9 may still step to 10, and index
    // 10 stops here. Whether the unit really exists is left to step_to_unit.
    if (C::CURRENT_UNIT_INDEX > C::TOTAL_UNITS - 1) {
        return;  // the last unit has no next
    }
    step_to_unit(C::CURRENT_UNIT_INDEX + 1, "Exception on Next : ");
}

void wordsManager::previousWordFunction() {
    write("Previous");
    if (C::CURRENT_UNIT_INDEX <= 1) {
        return;  // the first unit has no previous
    }
    step_to_unit(C::CURRENT_UNIT_INDEX - 1, "Exception on previous : ");
}

// Finds the unit before changing anything, so a missing unit or a failed lookup leaves the
// selection and the list as they were. The index, the unit and the stored id then change together,
// ahead of the rebuild that reads them.
void wordsManager::step_to_unit(std::int32_t index, const char* failure_prefix) {
    const std::string id = std::to_string(index);
    try {
        write("Selected Book Id :" + engine::settings().get_string(C::SELECTED_BOOKID_KEY));
        DataService db(C::DATABASE_AR);
        auto rows = db.getUnitExist(id, C::SELECTED_BOOK->id);
        if (rows.empty()) {
            return;  // no such unit: stay where we are
        }
        C::CURRENT_UNIT_INDEX = index;
        // Should several rows match, the last one is used.
        C::SELECTED_UNITS = rows.back();
        engine::settings().set_string(C::SELECTED_UNITID_KEY, id);
        getAllWordsAndReloadWordsUI();
    } catch (const std::exception& e) {
        engine::log::error(failure_prefix + std::string(e.what()));
    }
}

void wordsManager::playWordSound(const std::string& /*wordSound*/, const std::string& soundFile,
                                 const std::string& bookId) {
    try {
        std::string soundPath = study::word_sound_url(soundFile, bookId);
        audioClipPlay(soundPath);
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception on Sound Play : ") + e.what());
    }
}

void wordsManager::audioClipPlay(const std::string& soundPath) {
    if (m_pair_card) {  // the pair is replaced: its button rests
        m_recorder.stop_pair();
        follow_pair();
    }
    if (objAudioPlay->is_playing()) {
        objAudioPlay->stop();
    }
    // A true result here is the failure case, not success.
    if (study::play_word(soundPath)) {
        show_message(study::NO_SOUND);
    }
}

void wordsManager::showEnglish(const std::string& /*wordId*/, const std::string& /*bookId*/,
                               std::shared_ptr<words> objWords, engine::Element* obj) {
    engine::Element* label = obj ? obj->find("txtEnglishText") : nullptr;
    if (!label || !objWords) {
        return;
    }
    // The gloss is read before objWords is moved from on the next line, which leaves the pointer
    // empty.
    show_gloss(*label, objWords->en_word.value_or(""));
    C::SELECTED_WORD = std::move(objWords);
    // Numbers are never reused, not even after a rebuild. A new label that happens to get an old
    // one's address therefore cannot be mistaken for it by a reveal still waiting.
    const std::uint64_t reveal = ++m_last_reveal;
    m_reveals[label] = reveal;
    screen().tasks().spawn(showNativeAfterFourSeconds(label, REVEAL_SECONDS, reveal));
}

// With taps on one card at 0 s and 3 s, the first task wakes at 4 s, finds the second's number and
// leaves; the second restores the label at 7 s.
engine::Task<> wordsManager::showNativeAfterFourSeconds(engine::Element* txtRef, double delayTime,
                                                        std::uint64_t reveal) {
    co_await engine::seconds(delayTime);
    // `txtRef` may point to a destroyed label by now, so it serves only as a key until its entry
    // is found to be current.
    auto it = m_reveals.find(txtRef);
    if (it == m_reveals.end() || it->second != reveal) {
        co_return;  // the list was rebuilt, or a later tap restarted the reveal
    }
    m_reveals.erase(it);
    show_gloss(*txtRef, std::nullopt);
}

void wordsManager::HandleAboutClick() {
    study::leave_for(C::SCENE_ABOUT);
}

void wordsManager::HandleCameraClick() {
    study::leave_for(C::SCENE_CAMERA);
}

void wordsManager::HandleAudioGuideClick() {
    study::leave_for(C::SCENE_AUDIOGUIDE);
}

// If the sound's URL cannot be built, the failure is logged and the word is still returned with
// its ids and an empty soundUrl.
study::RecordedWord wordsManager::recorded_word(size_t index) const {
    const ObjectID& id = m_cards[index].wordTap;
    study::RecordedWord word{.bookId = id.objBookId, .wordId = id.objID, .soundUrl = ""};
    try {
        word.soundUrl = study::word_sound_url(id.soundFile, id.objBookId);
    } catch (const std::exception& e) {
        write(std::string("Exception on Sound Play : ") + e.what());
    }
    return word;
}

void wordsManager::recording_changed() {
    if (!m_recorder_card || *m_recorder_card >= m_cards.size()) {
        return;
    }
    show_recording_controls(*m_recorder_card);
    // The one place where m_pair_card is set: follow_pair lights a play button only after the
    // recorder has reported that its pair is playing.
    if (m_recorder.pair_playing()) {
        m_pair_card = m_recorder_card;
    }
    follow_pair();
}

void wordsManager::show_recording_controls(size_t index) {
    const ObjectID& id = m_cards[index].wordTap;
    engine::Element& card = *id.currentObj;
    const study::RecordedWord word{.bookId = id.objBookId, .wordId = id.objID, .soundUrl = ""};
    const bool recordable = study::RecordAndCompare::can_record(word);
    // An empty m_recorder_card equals no index, so without a card in work every card is drawn at
    // rest.
    const bool recording = m_recorder.recording() && m_recorder_card == index;
    if (engine::Element* record = card.find("btnRecord")) {
        record->active = recordable;
        if (record->picture) {  // solid while it listens, so the child sees it is on
            record->picture->tint = recording ? C::UI_COLOR : kControlIdle;
        }
    }
    // This only hides and empties the meter. While a take runs the meter is left alone, as
    // recordWord has handed it to the recorder.
    if (engine::Element* meter = card.find("recordLevel"); meter && !recording) {
        meter->active = false;
        meter->set_fill(0);
    }
    if (engine::Element* icon = card.find("recordIcon")) {
        icon->set_text(recording ? "\ue047" : "\ue029");  // stop while it records, else a microphone
        if (icon->label) {
            icon->label->color = recording ? kControlIdle : C::UI_COLOR;
        }
    }
    if (engine::Element* again = card.find("btnPlayRecording")) {
        again->active = recordable && !recording && study::has_recording(id.objBookId, id.objID);
    }
}

void wordsManager::recordWord(size_t index) {
    if (!study::RecordAndCompare::mic() || index >= m_cards.size()) {
        return;
    }
    // Checked before the card is noted, so a tap on another card's button also just ends the
    // running take, and m_recorder_card still names the card that was being recorded.
    if (m_recorder.recording()) {
        m_recorder.finish();  // a second tap ends the take now
        return;
    }
    // Noted before start, so that a state change reported from within it finds the right card.
    m_recorder_card = index;
    if (!m_recorder.start(recorded_word(index), m_cards[index].wordTap.currentObj->find("recordLevel"))) {
        return;
    }
    if (engine::Element* box = screen().find("recordMessage")) {
        box->active = false;  // "try again" is being done
        // Moving the count on makes the pending hide task stale, as its message is already gone.
        ++m_messages;
    }
}

void wordsManager::playRecordingPair(size_t index) {
    if (index >= m_cards.size()) {
        return;
    }
    m_recorder_card = index;
    m_recorder.play_pair(recorded_word(index));
}

void wordsManager::follow_pair() {
    if (!m_pair_card) {
        return;
    }
    // An index past the end counts as not playing, so a stale m_pair_card is dropped below without
    // touching a card.
    const bool playing = m_recorder.pair_playing() && *m_pair_card < m_cards.size();
    if (*m_pair_card < m_cards.size()) {
        engine::Element& card = *m_cards[*m_pair_card].wordTap.currentObj;
        if (engine::Element* again = card.find("btnPlayRecording"); again && again->picture) {
            again->picture->tint = playing ? C::UI_COLOR : kControlIdle;
        }
        if (engine::Element* icon = card.find("playRecordingIcon"); icon && icon->label) {
            icon->label->color = playing ? kControlIdle : C::UI_COLOR;
        }
    }
    // Cleared only after the button is back in its resting colours, since the index is what tells
    // which card to repaint.
    if (!playing) {
        m_pair_card.reset();
    }
}

void wordsManager::show_message(const std::string& text) {
    engine::Element* box = screen().find("recordMessage");
    if (!box) {
        return;
    }
    box->active = true;
    if (engine::Element* label = box->find("txtRecordMessage")) {
        label->set_text(text);
    }
    // Each message takes a new number. With messages at 0 s and 2 s, the task waking at 3 s sees a
    // newer number and leaves the box open, and the second closes it at 5 s.
    screen().tasks().spawn(hide_message_later(++m_messages));
}

engine::Task<> wordsManager::hide_message_later(std::uint64_t shown) {
    co_await engine::seconds(MESSAGE_SECONDS);
    if (shown == m_messages) {  // a newer message keeps its own time
        // Looked up afresh after the wait instead of holding a pointer across it.
        if (engine::Element* box = screen().find("recordMessage")) {
            box->active = false;
        }
    }
}
