#include "app/core/LoaderManager.h"

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/store/prepare.h"
#include "engine/log.h"

using engine::log::write;

void LoaderManager::start() {
    contentLoadingProgress = &element("contentLoadingProgress");
    contentLoadingText = &element("contentLoadingText");
    contentLoadingProgress->set_fill(0);
    contentLoadingProgress->picture->tint = vellixConstants::UI_COLOR;
    screen().tasks().spawn(loading());
}

void LoaderManager::set_status(const std::string& text) {
    contentLoadingText->set_text(text);
}

engine::Task LoaderManager::loading() {
    engine::Engine& engine = engine::Engine::current();
    co_await engine::seconds(3);

    op = engine.load_screen_async(vellixConstants::SCENE_ABOUT, /*additive=*/true);
    op->allow_activation = false;
    datasetup = false;
    progresscounter = 0;
    progincrement = 0.1f;
    bool hold_message = false;  // a failure or notice is shown that "Loading UI" must not cover

    while (!op->done()) {
        float p = op->progress();
        if (p < 0.9f) {
            if (p < 0.25f) {
                set_status("Preparing Files");
            } else if (p < 0.65f) {
                set_status("Extracting Book Contents");
            } else if (datasetup) {
                if (!hold_message) {
                    set_status("Loading UI");
                }
            } else {
                if (auto error = store::prepare_database()) {
                    hold_message = true;
                    set_status("Could not prepare the books: " + *error);
                } else if (auto notice = DataService::take_repair_notice()) {
                    hold_message = true;
                    set_status(*notice);
                }
                datasetup = true;
            }
            if (p > 0.1f) {
                contentLoadingProgress->set_fill(p);
                write("opprogress");
            } else {
                progresscounter += progincrement;
                contentLoadingProgress->set_fill(progresscounter);
                write("progincrement");
            }
        } else {
            if (hold_message && !op->allow_activation) {
                co_await engine::seconds(FAILURE_HOLD_S);
            }
            op->allow_activation = true;
        }
        co_await engine::next_frame();
    }
    if (op->failed()) {
        set_status("Could not open the library: " + op->error());
    }
}
