#include "app/library/aboutPageManagerScript.h"

#include "app/core/vellixConstants.h"
#include "app/store/prepare.h"

void aboutPageManagerScript::start() {
    loadingPanelObj = &element("loadingPanelObj");
    loadingText = &element("loadingText");
    screen().tasks().spawn(checkForSavedItemAndReload());
}

engine::Task aboutPageManagerScript::checkForSavedItemAndReload() {
    if (vellixConstants::isAppStart) {
        loadingText->set_text("Preparing Books...Please wait");
        loadingPanelObj->active = true;
        co_await engine::next_frame();  // let the panel show before the bootstrap blocks
        if (auto error = store::prepare_database()) {
            loadingText->set_text("Could not prepare the books: " + *error);
            co_return;
        }
    }
    loadingPanelObj->active = false;
}
