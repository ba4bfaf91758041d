/*
 * Ties each screen name to a factory that makes a new controller when called. The loader's factory
 * also passes in functions for installing the database, reading the install's progress and
 * fetching the repair notice, so the loader reaches the store only through them. The caller's
 * overrides are registered after the built-in set.
 */
#include "app/screens.h"

#include "app/camera/cameraManager.h"
#include "app/core/LoaderManager.h"
#include "app/core/vellixConstants.h"
#include "app/library/aboutPageManagerScript.h"
#include "app/progress/adult_view.h"
#include "app/progress/child_picker.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/store/prepare.h"
#include "app/study/audioGuideManager.h"
#include "app/study/wordsManager.h"

namespace app {

namespace {

// The progress function loads the fraction that unpacking the starter archive updates, bytes done
// over total, while the install is still running.
LoaderBootstrap store_bootstrap() {
    return {
        .install = [] { return store::prepare_database(); },
        .progress = [] { return store::install_progress().load(); },
        .take_notice = [] { return DataService::take_repair_notice(); },
    };
}

}  // namespace

void register_screens(engine::Engine& engine, const ScreenOverrides& overrides) {
    engine.register_screen(LoaderManager::SCREEN,
                           [] { return std::make_unique<LoaderManager>(store_bootstrap()); });
    engine.register_screen(vellixConstants::SCENE_ABOUT,
                           [] { return std::make_unique<aboutPageManagerScript>(); });
    engine.register_screen(vellixConstants::SCENE_CAMERA, [] { return std::make_unique<cameraManager>(); });
    engine.register_screen(vellixConstants::SCENE_AUDIOGUIDE,
                           [] { return std::make_unique<audioGuideManager>(); });
    engine.register_screen(vellixConstants::SCENE_AUDIOWORD, [] { return std::make_unique<wordsManager>(); });
    engine.register_screen(progress::SCENE_PICKER, [] { return std::make_unique<childPickerManager>(); });
    engine.register_screen(progress::SCENE_ADULT, [] { return std::make_unique<adultViewManager>(); });
    // Must stay after the registrations above, or the app's own screens would replace the
    // overrides.
    for (const auto& [name, factory] : overrides) {
        engine.register_screen(name, factory);
    }
}

}  // namespace app
