#pragma once
// Which page in view names the unit when pages of different units are in view at once: only one
// that has clearly covered more of the frame than every page of another unit, for a moment, so
// that two pages side by side do not flip the unit back and forth. A page alone in view decides
// at once. Main thread only.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/camera/PageTrackableEventHandler.h"
#include "app/core/records.h"

namespace camera {

using PageHandlers = std::vector<std::unique_ptr<PageTrackableEventHandler>>;

// The unit id that a page's target name holds, if it holds one.
std::optional<std::string> unit_id_of(const PageTrackableEventHandler& page);

// Some other found page belongs to the selected unit while `page` does not.
bool another_unit_in_view(const PageHandlers& pages, const PageTrackableEventHandler& page,
                          const std::optional<std::string>& selected);

class DominantPage {
public:
    // Two pages of different units in view: the unit changes only to a page that has covered
    // this many times the area of every page of another unit, for this long.
    static constexpr double kClearlyDominant = 1.5;
    static constexpr double kDominantFor_s = 0.3;

    // The page whose unit should now be selected, once a frame: none while no page is clearly
    // dominant long enough, or when the dominant page's unit is the selected one or not a unit
    // of the book.
    PageTrackableEventHandler* follow(const PageHandlers& pages, double now,
                                      const std::optional<std::string>& selected,
                                      const std::vector<std::shared_ptr<units>>& book_units);

private:
    PageTrackableEventHandler* m_dominant = nullptr;  // the clearly largest page in view
    double m_since_s = 0;
};

// A unit chosen with a button (previous, next, pick a unit) stays chosen while the pages in
// view are those that were in view when it was chosen: only another page coming into view ends
// the hold. Without it the page still in front of the camera would turn the unit straight back.
// A held page that leaves and comes back still holds: the tracker loses every page for a while
// at each unit switch, which cannot be told from a page taken away.
class UnitHold {
public:
    // Holds the unit against `pages` (those in view, or those a new visit of the screen has not
    // seen yet when the unit was chosen in the audio guide).
    void hold(const std::vector<std::string>& pages);
    // A page came into view (or was found again): whether it may name its unit.
    bool found(const std::string& page);
    bool holds(const std::string& page) const { return m_pages.contains(page); }

private:
    std::set<std::string> m_pages;
};

// The hold that a choice in the audio guide hands to the next visit of the camera screen, for
// the book whose pages it names. Taken (and so cleared) by that visit.
struct CarriedHold {
    std::string bookId;
    std::vector<std::string> pages;
};
CarriedHold& carried_hold();

}  // namespace camera
