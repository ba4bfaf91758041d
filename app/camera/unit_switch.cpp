// The AR configuration of a camera visit and the two-stage unit switch of cameraManager.
#include <filesystem>
#include <stdexcept>

#include "app/camera/cameraManager.h"
#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "engine/log.h"
#include "engine/settings.h"

using engine::log::write;
using VC = vellixConstants;

namespace camera {

std::map<std::string, WordSound> word_sounds(const books& book) {
    std::map<std::string, WordSound> out;
    DataService ds(VC::DATABASE_AR);
    for (auto& w : ds.GetWordsByBook(book)) {
        if (!w->target || w->target->empty())
            continue;
        out[*w->target] = {text_of(w->sound), VC::FOLDER_BOOK_PREFIX + text_of(w->booksId), w->booksId,
                           w->id};
    }
    return out;
}

std::string sound_url(const WordSound& w) {
    if (w.sound.empty())
        return "";
    return "file://" + store::root() + "/" + w.folder + "/" + fileNameExtractor::GetFileName(w.sound);
}

std::string database_path(const std::string& recog) {
    return store::root() + "/" + fileNameExtractor::GetFileName(recog) + ".xml";
}

}  // namespace camera

namespace {

// Stage 2 follows stage 1 in the next frame: every page stays in recognition throughout, so
// there is nothing to settle, and a child waits for the speakers of the page in front of them.
constexpr double kStage2Delay_s = 0;
constexpr const char* kStage2 = "loadDataSet_";

}  // namespace

// ---- the AR configuration

void cameraManager::initializeArConfiguration() {
    if (m_configured)
        return;
    m_configured = true;
    try {
        allUnitLoadOfSelectedBook();
        objectTrackerBook = m_ar->object_tracker();
        if (!objectTrackerBook)
            return;
        // Every set is loaded and activated before the tracker starts, once.
        objectTrackerBook->stop();
        for (int k = 1; k <= int(allUnits.size()); ++k)
            initArWithBookDataSetLoadSeparated(k);
        attach_handlers(nullptr);
        objectTrackerBook->start();
        prepare_printed_links();
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception : ") + e.what());
        restart_tracker();
    }
}

// A unit's words are found on its page through where they are printed there, which takes longer
// to work out than a frame: worked out now for every unit, off the main thread, so that a page
// turned to later shows its speakers with its header.
void cameraManager::prepare_printed_links() {
    std::vector<std::filesystem::path> words;
    for (const auto& u : allUnits)
        if (!text_of(u->recog).empty())
            words.push_back(camera::database_path(text_of(u->recog)));
    m_ar->prepare_printed_links(std::move(words));
}

void cameraManager::allUnitLoadOfSelectedBook() {
    DataService ds(VC::DATABASE_AR);
    for (auto& u : ds.getAllUnits(VC::SELECTED_BOOK->id))
        allUnits.push_back(u);
}

void cameraManager::initArWithBookDataSetLoadSeparated(int k) {
    objectTrackerBook = m_ar->object_tracker();
    if (!objectTrackerBook)
        return;
    ar::DataSet* set = objectTrackerBook->create_data_set();
    dataSetBooks.push_back(set);
    try {
        load_page_set(set, k);
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception : ") + e.what());
    }
}

void cameraManager::load_page_set(ar::DataSet* set, int k) {
    std::string base =
        fileNameExtractor::GetFileName(text_of(VC::SELECTED_BOOK->recog) + "_" + std::to_string(k));
    write("dataSetName:" + base);
    std::string path = store::root() + "/" + base + ".xml";
    if (!ar::DataSet::exists(path)) {
        write("Dataset does not exist");
        return;
    }
    if (!set->load(path)) {
        engine::log::warn("Dataset Could not be loaded");
        return;
    }
    objectTrackerBook->activate_data_set(set);
}

// Handles every target element that still bears the engine's default name: renames it to its
// target, gives it a handler, and a word target its hotspot. A bad element skips only itself.
void cameraManager::attach_handlers(ar::DataSet* words) {
    auto sounds =
        words ? camera::word_sounds(*VC::SELECTED_BOOK) : std::map<std::string, camera::WordSound>{};
    for (auto& t : m_ar->target_elements()) {
        try {
            write("Trackable Image name : " + t->target_name());
            if (m_elements->name(t->element()) != ar::kDefaultElementName)
                continue;
            m_elements->rename(t->element(), t->target_name());
            bool word = words && words->contains(t->target_name());
            auto kind = word ? PageTrackableEventHandler::Kind::word : PageTrackableEventHandler::Kind::page;
            auto handler = std::make_unique<PageTrackableEventHandler>(*this, t, kind);
            ar::PlaceholderRemoval(*m_elements, t->element()).start();
            if (word) {
                auto it = sounds.find(t->target_name());
                add_hotspot(t, it == sounds.end() ? nullptr : &it->second);
            }
            auto* h = handler.get();
            (word ? m_wordHandlers : m_pageHandlers).push_back(std::move(handler));
            h->start();
        } catch (const std::exception& e) {
            engine::log::error("Exception on trackable : " + std::string(e.what()));
        }
    }
}

void cameraManager::add_hotspot(const std::shared_ptr<ar::TrackingComponent>& target,
                                const camera::WordSound* word) {
    engine::Element* parent = m_elements->element(target->element());
    if (!parent)
        return;
    engine::Element& e = screen().instantiate("AudioHotspot", *parent);
    e.name = "AudioHotspot";
    camera::Hotspot h;
    h.target = target;
    h.element = &e;
    if (word) {
        h.audio.audioPath = camera::sound_url(*word);
        h.bookId = word->bookId;
        h.wordId = word->wordId;
    }
    h.size_m = target->width_mm() / 1000.0;
    m_view->add(std::move(h));
}

// ---- the unit switch

void cameraManager::setCameraTopHeaderInformation_LoadSelectedUnit() {
    const auto& unit = *VC::SELECTED_UNITS;
    if (!unit.id)
        return;
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, *unit.id);
    progress::count_visit(VC::SELECTED_BOOK->id, unit.id);
    txtUnitKv->set_text(text_of(unit.num) + ". " + text_of(unit.kv_name));
    txtUnitNumber->set_text(text_of(unit.num));
    txtUnitEngWord->set_text(text_of(unit.eng_name));
    if (selectedUnit && !unit.id->empty() && unit.id != selectedUnit->id) {
        selectedUnit = VC::SELECTED_UNITS;
        // Stage 1 destroys word target elements, maybe the one whose handler called us.
        m_stage1Pending = true;
        loadingObj->active = true;
    }
}

void cameraManager::loadARDatasetWithSelectedUnit() {
    loadingObj->active = true;
    show_hint("");
    objectTracker = m_ar->object_tracker();
    if (!objectTracker) {
        switch_failed("the AR engine has not started");
        return;
    }
    screen().timed_calls().cancel(kStage2);
    drop_word_targets();

    // The new unit's pages stay in recognition: the AR engine finds the word pictures printed
    // on a page through that page, and a page of the selected unit seen again switches nothing.
    screen().timed_calls().invoke(kStage2, kStage2Delay_s, [this] { loadDataSet_(); });
}

void cameraManager::drop_word_targets() {
    if (!dataSet)
        return;
    objectTracker->stop();
    for (auto& t : m_ar->target_elements())
        if (dataSet->contains(t->target_name()))
            m_ar->destroy_target_elements(t->target_name());
    m_wordHandlers.clear();
    m_view->clear();
    objectTracker->deactivate_data_set(dataSet);
    dataSet = nullptr;
}

// Every loaded page set is recognised again, whichever switch took it out.
void cameraManager::ActivePreviousUnit() {
    for (ar::DataSet* s : dataSetBooks)
        if (s->loaded() && !s->active()) {
            objectTracker->stop();
            objectTracker->activate_data_set(s);
        }
}

void cameraManager::loadDataSet_() {
    try {
        objectTracker = m_ar->object_tracker();
        if (!objectTracker) {
            switch_failed("the AR engine has not started");
            return;
        }
        ActivePreviousUnit();
        dataSet = objectTracker->create_data_set();
        if (!load_word_set())
            return;
        attach_handlers(dataSet);
        restart_tracker();
        LoadingStop();
    } catch (const std::exception& e) {
        switch_failed(e.what());
    }
}

bool cameraManager::load_word_set() {
    const std::string path = camera::database_path(text_of(selectedUnit->recog));
    if (!ar::DataSet::exists(path)) {
        write("Dataset does not exist");
        show_hint(camera::kHintWordsMissing);
        LoadingStop();
        restart_tracker();
        return false;
    }
    if (!dataSet->load(path)) {
        engine::log::warn("Dataset Could not be loaded");
        show_hint(camera::kHintWordsUnreadable);
        LoadingStop();
        restart_tracker();
        return false;
    }
    objectTracker->stop();
    objectTracker->activate_data_set(dataSet);
    return true;
}

void cameraManager::switch_failed(const std::string& error) {
    engine::log::error("Load Unit Dataset Exception :" + error);
    LoadingStop();
    restart_tracker();
    selectedUnit = std::make_shared<units>();
}

void cameraManager::restart_tracker() {
    if (auto* t = m_ar ? m_ar->object_tracker() : nullptr; t && !t->started())
        t->start();
}

void cameraManager::LoadingStop() {
    loadingObj->active = false;
}
