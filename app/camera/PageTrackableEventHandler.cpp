#include "app/camera/PageTrackableEventHandler.h"

#include "app/camera/cameraManager.h"
#include "app/camera/unit_number.h"
#include "app/core/vellixConstants.h"
#include "engine/log.h"
#include "engine/settings.h"

using VC = vellixConstants;

PageTrackableEventHandler::PageTrackableEventHandler(cameraManager& manager,
                                                     std::shared_ptr<ar::TrackingComponent> target, Kind kind)
    : m_manager(manager), mTargetElement(std::move(target)), m_kind(kind) {}

PageTrackableEventHandler::~PageTrackableEventHandler() {
    if (mTargetElement && m_registered)
        mTargetElement->unregister_handler(this);
}

void PageTrackableEventHandler::start() {
    if (!mTargetElement)
        return;
    m_registered = true;
    mTargetElement->register_handler(this);
}

void PageTrackableEventHandler::OnTrackableStateChanged(ar::Status previousStatus, ar::Status newStatus) {
    m_PreviousStatus = previousStatus;
    m_NewStatus = newStatus;
    engine::log::write("Trackable " + mTargetElement->target_name() + " " +
                       std::string(ar::to_string(mTargetElement->status())) + " -- " +
                       std::string(ar::to_string(mTargetElement->status_detail())));
    if (ar::is_found(newStatus))
        OnTrackingFound();
    else
        OnTrackingLost();
}

void PageTrackableEventHandler::show(bool on) {
    engine::Element* e = m_manager.m_elements->element(mTargetElement->element());
    if (!e)
        return;
    struct Walk {
        static void set(engine::Element& x, bool v) {
            x.active = v;
            for (auto& c : x.children())
                set(*c, v);
        }
    };
    Walk::set(*e, on);
}

void PageTrackableEventHandler::OnTrackingFound() {
    // Shown before the tint, so that the speaker of this target is among the active ones: the
    // last word found on a page would keep its untinted box otherwise.
    show(true);
    // The app's colour at the background's own opacity, so the word picture shows through.
    for (auto* b : m_manager.screen().root().find_by_tag("audioBtnBackground"))
        if (b->active_in_tree() && b->picture) {
            auto alpha = b->picture->tint.a;
            b->picture->tint = VC::UI_COLOR;
            b->picture->tint.a = alpha;
        }
    // With a page of the selected unit still in view, the screen decides once one of them has
    // been clearly dominant for a while, so that two pages in view do not flip the unit; a unit
    // chosen with a button is not undone by the page that was in view when it was chosen.
    if (m_kind == Kind::page && m_manager.page_found(*this) && !m_manager.another_unit_in_view(*this))
        select_its_unit();
}

void PageTrackableEventHandler::select_its_unit() {
    try {
        getTrackableUnit(mTargetElement->target_name());
    } catch (const std::exception& e) {
        engine::log::error("Exception on trackable : " + std::string(e.what()));
    }
}

void PageTrackableEventHandler::OnTrackingLost() {
    show(false);
}

// The page's unit is looked up among the book's units the screen holds: no query per sighting.
void PageTrackableEventHandler::getTrackableUnit(const std::string& trackable) {
    auto n = camera::unit_number_of(trackable);
    if (!n)
        return;
    std::string id = std::to_string(*n);
    for (const auto& u : m_manager.allUnits) {
        if (u->id != id || u->booksId != VC::SELECTED_BOOK->id)
            continue;
        VC::PREVIOUS_SELECTED_UNITS = VC::SELECTED_UNITS;
        VC::SELECTED_UNITS = u;
        engine::settings().set_string(VC::SELECTED_UNITID_KEY, id);
    }
    m_manager.setCameraTopHeaderInformation_LoadSelectedUnit();
}
