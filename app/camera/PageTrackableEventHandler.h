#pragma once
// The tracking-state handler of every target element of the camera screen: it shows the
// element's augmentation while its target is seen and hides it when the target is lost, and a
// found page names the unit in front of the camera (page targets only: a word target's name
// never switches the unit). Main thread only; unregisters itself when destroyed.
#include <memory>

#include "ar/tracker.h"

class cameraManager;

class PageTrackableEventHandler final : public ar::TrackingHandler {
public:
    enum class Kind { page, word };

    PageTrackableEventHandler(cameraManager& manager, std::shared_ptr<ar::TrackingComponent> target,
                              Kind kind);
    ~PageTrackableEventHandler() override;
    PageTrackableEventHandler(const PageTrackableEventHandler&) = delete;
    PageTrackableEventHandler& operator=(const PageTrackableEventHandler&) = delete;

    // Registers with the target, which reports its current status at once.
    void start();
    void on_status_changed(ar::Status previous, ar::Status current) override {
        OnTrackableStateChanged(previous, current);
    }
    void OnTrackableStateChanged(ar::Status previousStatus, ar::Status newStatus);

    const ar::TrackingComponent& target() const { return *mTargetElement; }
    Kind kind() const { return m_kind; }
    bool found() const { return ar::is_found(m_NewStatus); }
    // The unit of this page becomes the selected one (as when it is found), guarded.
    void select_its_unit();

private:
    void OnTrackingFound();
    void OnTrackingLost();
    void getTrackableUnit(const std::string& trackable);
    void show(bool on);

    cameraManager& m_manager;
    std::shared_ptr<ar::TrackingComponent> mTargetElement;
    Kind m_kind;
    ar::Status m_PreviousStatus = ar::Status::NoPose;
    ar::Status m_NewStatus = ar::Status::NoPose;
    bool m_registered = false;
};
