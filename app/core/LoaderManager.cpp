#include "app/core/LoaderManager.h"

#include <cassert>

#include "app/core/vellixConstants.h"
#include "engine/log.h"
#include "engine/worker.h"

using engine::log::write;

LoaderManager::LoaderManager(LoaderBootstrap bootstrap) : m_bootstrap(std::move(bootstrap)) {
    assert(m_bootstrap.install && m_bootstrap.progress && m_bootstrap.take_notice);
}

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

engine::Task<> LoaderManager::loading() {
    engine::Engine& engine = engine::Engine::current();
    co_await engine::seconds(3);

    op = engine.load_screen_async(vellixConstants::SCENE_ABOUT, /*additive=*/true);
    op->allow_activation = false;
    datasetup = false;
    progresscounter = 0;
    progincrement = 0.1f;
    bool hold_message = false;  // a failure or notice is shown that "Loading UI" must not cover
    float shown = 0;            // where the bar stood when the install ended: it never moves back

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
                // The copy and unpack run on a worker so the frames go on; the bar follows the
                // unpacking from where the load stands to where the library is held. The
                // library cannot start meanwhile (its activation waits), so nothing else
                // touches the store or the settings while the install runs.
                // The job gets a copy: it runs to its end even when this screen closes first.
                auto install = engine::run_job([run = m_bootstrap.install] { return run(); });
                const float from = p;
                while (!install.done()) {
                    contentLoadingProgress->set_fill(from + (0.9f - from) * m_bootstrap.progress());
                    co_await engine::next_frame();
                }
                shown = contentLoadingProgress->picture->fill_fraction;
                p = op->progress();
                if (auto installed = co_await install; !installed) {
                    hold_message = true;
                    set_status("Could not prepare the books: " + installed.error());
                } else if (auto notice = m_bootstrap.take_notice()) {
                    hold_message = true;
                    set_status(*notice);
                } else {
                    // The load went on during the install and may be past its band already.
                    set_status("Loading UI");
                }
                datasetup = true;
            }
            if (p > 0.1f) {
                contentLoadingProgress->set_fill(std::max(p, shown));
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
    if (!op->outcome()) {
        set_status("Could not open the library: " + op->outcome().error());
    }
}
