/*
 * Carries one take from the open microphone to a kept file and on to playback. start fills m_take,
 * update feeds it what the microphone heard, and update or finish passes a finished take to
 * end_take, which closes the microphone, stores the clip and calls play_pair. cancel drops the
 * take instead, without calling m_changed. m_pair marks that the engine's shared player was given
 * a pair here, until start, update or stop_pair lowers it.
 */
#include "app/study/record_and_compare.h"

#include "app/progress/progress.h"
#include "app/study/recordings.h"
#include "engine/engine.h"
#include "engine/log.h"

using engine::log::write;

namespace study {

RecordAndCompare::RecordAndCompare(std::function<void()> changed,
                                   std::function<void(const std::string&)> message)
    : m_changed(std::move(changed)), m_message(std::move(message)) {}

RecordAndCompare::~RecordAndCompare() {
    cancel();  // the microphone is never left open behind the screen
}

engine::AudioCapture* RecordAndCompare::mic() {
    return engine::Engine::current().capture();
}

bool RecordAndCompare::check_microphone() {
    if (mic()) {
        return true;
    }
    write("audio: no microphone, recording is off: " + engine::Engine::current().capture_missing());
    return false;
}

bool RecordAndCompare::can_record(const RecordedWord& word) {
    return mic() && recording_path(word.bookId, word.wordId).has_value();
}

bool RecordAndCompare::start(RecordedWord word, engine::Element* meter) {
    if (m_take || !can_record(word)) {
        return false;
    }
    engine::AudioPlayer& player = engine::Engine::current().audio();
    player.stop();  // the word's own sound must not be recorded with the child
    m_pair = false;
    if (auto started = mic()->start(); !started) {
        write("audio: cannot record: " + started.error());
        m_message(MIC_FAILED);
        m_changed();
        return false;
    }
    // Copied first because the next line moves word into the take, and the log line below still
    // needs the id.
    const std::string id = word.wordId;
    m_take.emplace(Take{std::move(word), VoiceRecorder(mic()->rate()), meter});
    if (meter) {
        meter->active = true;
        meter->set_fill(0);
    }
    write("audio: record " + id);
    m_changed();
    return true;
}

void RecordAndCompare::finish() {
    if (!m_take) {
        return;
    }
    m_take->recorder.feed(mic()->take());  // what was said up to here counts
    m_take->recorder.finish();
    end_take();
}

void RecordAndCompare::cancel() {
    if (!m_take) {
        return;
    }
    // The destructor comes through here too, so the microphone is tested before it is stopped; the
    // take is dropped either way.
    if (engine::AudioCapture* open = mic()) {
        open->stop();
    }
    m_take.reset();
}

void RecordAndCompare::update() {
    // Lowered once the player falls silent, so a sound started later by something else is not
    // taken for the pair.
    if (m_pair && !engine::Engine::current().audio().is_playing()) {
        m_pair = false;
    }
    if (!m_take) {
        return;
    }
    m_take->recorder.feed(mic()->take());
    if (m_take->meter) {
        m_take->meter->set_fill(m_take->recorder.level());
    }
    if (m_take->recorder.done()) {
        end_take();
    }
}

void RecordAndCompare::end_take() {
    // The take is moved out and m_take emptied before any callback runs, so m_changed already sees
    // recording() as false and take_word() as null.
    Take take = std::move(*m_take);
    m_take.reset();
    mic()->take();  // what came after the end is not kept
    mic()->stop();
    if (take.meter) {
        take.meter->active = false;
        take.meter->set_fill(0);
    }
    m_changed();
    auto clip = take.recorder.result();
    if (!clip) {
        write("audio: recording refused: " + clip.error());
        m_message(clip.error());
        return;
    }
    auto kept = keep_recording(take.word.bookId, take.word.wordId, *clip);
    if (!kept) {
        write("audio: " + kept.error());
        return;
    }
    // Reached only once the file is written: a take that was refused or could not be stored does
    // not count as practice.
    progress::count_practised(take.word.bookId, take.word.wordId);
    m_changed();
    play_pair(take.word);
}

bool RecordAndCompare::play_pair(const RecordedWord& word) {
    auto path = recording_path(word.bookId, word.wordId);
    if (!path || !has_recording(word.bookId, word.wordId)) {
        return false;
    }
    // The child's recording comes first; a word without a sound of its own plays the recording
    // alone.
    std::vector<std::string> pair{"file://" + path->string()};
    if (!word.soundUrl.empty()) {
        pair.push_back(word.soundUrl);
    }
    engine::Engine::current().audio().play_sequence(std::move(pair), PAIR_GAP);
    m_pair = true;
    m_changed();
    return true;
}

bool RecordAndCompare::pair_playing() const {
    return m_pair && engine::Engine::current().audio().is_playing();
}

void RecordAndCompare::stop_pair() {
    if (m_pair) {
        engine::Engine::current().audio().stop();
        m_pair = false;
    }
}

}  // namespace study
